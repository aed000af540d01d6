/*
 * Interprets the byte stream meant for a terminal and keeps the resulting cells and cursor, so
 * they can be compared with a Screen. feed() takes glyphs and control bytes itself and hands each
 * ESC to escape(), which returns where reading goes on. Both work on the same cursor, scroll
 * region and pending flag. Input outside the modelled set ends the process through refuse(), so a
 * mismatch found by shows() isn't due to skipped bytes.
 */
#include "vt.h"

#include <cstdio>
#include <cstdlib>

#include "console/posix/cp437.h"

namespace qb::bench {

namespace {

[[noreturn]] void refuse(const char* what) {
  std::fprintf(stderr, "terminal model: %s\n", what);
  std::abort();
}

}  // namespace

int shownAs(unsigned char byte, GlyphSet glyphs) {
  if (glyphs == GlyphSet::Ascii) return static_cast<unsigned char>(asciiGlyph(byte));
  // Going to the code point and back gives bytes with the same glyph one value, the same form
  // feed() stores.
  return *cp437FromCodePoint(cp437CodePoint(byte));
}

void Vt::lineFeed() {
  pending = false;
  // Only the region's bottom row scrolls, and the cursor stays on it; below the region the cursor
  // moves down until the last screen row.
  if (row == bottom) {
    for (int r = top; r < bottom; ++r) {
      for (int c = 1; c <= ScreenColumns; ++c) cells[at(r, c)] = cells[at(r + 1, c)];
    }
    for (int c = 1; c <= ScreenColumns; ++c) cells[at(bottom, c)] = ' ';
  } else if (row < ScreenRows) {
    ++row;
  }
}

void Vt::feed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B) {
      i = escape(s, i);
      continue;
    }
    ++i;
    if (b == '\r') {
      if (pending) refuse("CR in the row-full state");
      column = 1;
    } else if (b == '\n') {
      if (pending) refuse("LF in the row-full state");
      lineFeed();
    } else if (b == '\b') {
      if (pending || column == 1) refuse("BS in the row-full state or at column 1");
      --column;
    } else if (b == 0x07 || b == 0x18 || b == 0x0F) {
      // bell, cancel, shift in (the G0 set, already ASCII here)
    } else if (b < 0x20 || b == 0x7F) {
      refuse("a raw control byte");
    } else {
      // The lead byte gives the length and its payload bits: for C3 A9 the length is 2, C3 & 1F is
      // 3, and (3 << 6) | 29 gives E9.
      const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = length == 1 ? b : b & (0x7F >> length);
      for (int k = 1; k < length; ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
      const auto byte = cp437FromCodePoint(cp);
      if (!byte) refuse("not a glyph");
      // The wrap waits for the next glyph, so filling the bottom right cell doesn't scroll by
      // itself.
      if (pending) {
        column = 1;
        lineFeed();
      }
      cells[at(row, column)] = *byte;
      if (column == ScreenColumns) {
        pending = true;
      } else {
        ++column;
      }
    }
  }
}

// No partial sequence is kept between calls, so each one must lie whole within a single feed().
std::size_t Vt::escape(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) refuse("ESC at the end");
  if (s[i + 1] == '7') {
    savedRow_ = row;
    savedColumn_ = column;
    return i + 2;
  }
  if (s[i + 1] == '8') {
    row = savedRow_;
    column = savedColumn_;
    pending = false;
    return i + 2;
  }
  if (s[i + 1] == '(') {
    if (i + 2 >= s.size() || s[i + 2] != 'B') refuse("a character set other than ASCII");
    return i + 3;  // G0 = ASCII: glyphs go on as they are
  }
  if (s[i + 1] != '[') refuse("unknown escape sequence");
  std::size_t j = i + 2;
  // A private mode set or reset (ESC [ ? n ... h / l): of them only origin
  // mode moves the cursor (off: home).
  const bool privateMode = j < s.size() && s[j] == '?';
  if (privateMode) ++j;
  int params[2] = {0, 0};
  int count = 0;
  for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
    if (s[j] == ';') {
      ++count;
    } else if (count < 2) {
      params[count] = params[count] * 10 + (s[j] - '0');
    }
  }
  if (j >= s.size()) refuse("unfinished sequence");
  // Omitted and zero parameters count as 1, so ESC [ H goes to row 1, column 1. K, J and r read
  // params directly because 0 has its own meaning there.
  const auto p = [&](int k) { return params[k] == 0 ? 1 : params[k]; };
  if (privateMode) {
    if (s[j] != 'h' && s[j] != 'l') refuse("unknown private sequence");
    if (params[0] == 6) {
      row = column = 1;
      pending = false;
    }
    return j + 1;
  }
  switch (s[j]) {
    case 'H':
      row = p(0);
      column = p(1);
      pending = false;
      break;
    case 'C':
    case 'D':
      if (pending) refuse("CUF or CUB in the row-full state");
      column += s[j] == 'C' ? p(0) : -p(0);
      if (column < 1 || column > ScreenColumns) refuse("a relative move off the row");
      break;
    case 'K':
      if (pending || params[0] != 0) refuse("EL other than from an ordinary cursor");
      for (int c = column; c <= ScreenColumns; ++c) cells[at(row, c)] = ' ';
      break;
    case 'J':
      if (params[0] == 2) {
        cells.fill(' ');
      } else if (params[0] == 1) {
        // The cursor's own cell is cleared too: at row 2, column 3, indexes 0 to 82 go blank.
        for (int k = 0; k <= at(row, column); ++k) cells[static_cast<std::size_t>(k)] = ' ';
      } else {
        refuse("ED other than 1 or 2");
      }
      break;
    case 'r':
      top = params[0] == 0 ? 1 : params[0];
      bottom = params[1] == 0 ? ScreenRows : params[1];
      row = column = 1;
      pending = false;
      break;
    case 'n': break;
    case 'm': break;  // attributes: the model shows none
    case 'l':
      if (params[0] != 4) refuse("a mode other than insert reset");
      break;
    default: refuse("unknown control sequence");
  }
  return j + 1;
}

bool Vt::shows(const Screen& screen, GlyphSet glyphs) const {
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      // An Unknown cell equals no byte, so every cell that isn't foreign must have been written or
      // erased.
      if (!screen.foreign(r, c) && cell(r, c) != shownAs(screen.cell(r, c), glyphs)) return false;
    }
  }
  // The model's column may pass the last one, while here it stays there with pending set.
  return row == screen.row() && column == std::min(screen.column(), ScreenColumns);
}

}  // namespace qb::bench
