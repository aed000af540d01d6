#include "console/posix/renderer.h"

#include <algorithm>

#include "console/posix/cp437.h"

namespace qb {

namespace {

constexpr std::string_view Region24 = "\x1b[1;24r";
constexpr std::string_view Region25 = "\x1b[1;25r";
constexpr std::string_view RegionReset = "\x1b[r";
constexpr std::string_view EraseAll = "\x1b[2J";
constexpr std::string_view EraseToCursor = "\x1b[1J";
constexpr std::string_view SaveCursor =
    "\x1b"
    "7";
constexpr std::string_view RestoreCursor =
    "\x1b"
    "8";
constexpr std::string_view Notice = "Please make the terminal at least 80 columns by 25 rows.";
// What another program may have left set; see the list in renderer.h.
constexpr std::string_view ResetKeepingCursor =
    "\x1b[m\x1b(B\x0f\x1b[4l\x1b[?9;1000;1002;1003;2004l\x1b[?7;25h";
constexpr std::string_view ResetOriginMode = "\x1b[?6l";  // homes the cursor

// CUP, with the parameters left out where they default to 1.
std::string cursorTo(int row, int column) {
  if (row == 1 && column == 1) return "\x1b[H";
  std::string s = "\x1b[" + std::to_string(row);
  if (column != 1) s += ";" + std::to_string(column);
  return s + "H";
}

// Where the terminal shows the model's cursor: column 81 shows on 80.
int visibleColumn(const Screen& screen) { return std::min(screen.column(), ScreenColumns); }

}  // namespace

Renderer::Renderer(GlyphSet glyphs) : glyphs_(glyphs) { shadow_.fill(Unknown); }

std::string_view Renderer::glyph(unsigned char byte) const {
  if (glyphs_ == GlyphSet::Utf8) return cp437Utf8(byte);
  static const std::array<char, 256> ascii = [] {
    std::array<char, 256> table{};
    for (int b = 0; b < 256; ++b)
      table[static_cast<std::size_t>(b)] = asciiGlyph(static_cast<unsigned char>(b));
    return table;
  }();
  return {&ascii[byte], 1};
}

void Renderer::invalidate() {
  valid_ = false;
  shadow_.fill(Unknown);
  row_ = column_ = 0;
}

std::string Renderer::render(const Screen& screen, int scrolls, bool cleared) {
  out_.clear();
  if (!valid_) {
    if (resetDue_) {
      out_ += ResetOriginMode;
      out_ += ResetKeepingCursor;
      resetDue_ = false;
    }
    out_ += Region24;  // homes the cursor
    out_ += EraseAll;
    shadow_.fill(' ');
    row_ = column_ = 1;
    valid_ = true;
  } else if (cleared) {
    out_ += EraseAll;
    shadow_.fill(' ');
  } else if (scrolls >= ScrollRows) {
    moveTo(screen, ScrollRows, ScreenColumns);
    out_ += EraseToCursor;
    std::fill(shadow_.begin(), shadow_.begin() + ScrollRows * ScreenColumns, ' ');
  } else if (scrolls > 0) {
    scroll(screen, scrolls);
  }
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      if (screen.foreign(r, c) || shadow_[at(r, c)] == screen.cell(r, c)) continue;
      moveTo(screen, r, c);
      put(screen.cell(r, c));
    }
  }
  if (row_ != screen.row() || std::min(column_, ScreenColumns) != visibleColumn(screen)) {
    moveTo(screen, screen.row(), visibleColumn(screen));
  }
  return out_;
}

void Renderer::scroll(const Screen& screen, int count) {
  moveTo(screen, ScrollRows, 1);
  out_.append(static_cast<std::size_t>(count), '\n');
  const auto rows = shadow_.begin();
  for (int i = 0; i < count; ++i) {
    std::copy(rows + ScreenColumns, rows + ScrollRows * ScreenColumns, rows);
    std::fill(rows + (ScrollRows - 1) * ScreenColumns, rows + ScrollRows * ScreenColumns, ' ');
  }
}

// Moves the terminal's cursor by the shortest way: CR, CR LF, the glyphs the
// terminal already shows between here and there, or CUP.
void Renderer::moveTo(const Screen& screen, int row, int column) {
  if (row_ == row && column_ == column) return;
  std::string best = cursorTo(row, column);
  if (row_ == row && column == 1) {
    best = "\r";
  } else if (row_ >= 1 && row_ < ScrollRows && row == row_ + 1 && column == 1) {
    best = "\r\n";  // never at the bottom margin, where LF would scroll
  } else if (row_ == row && column_ >= 1 && column_ < column) {
    std::string fill;
    int c = column_;
    for (; c < column && fill.size() < best.size(); ++c) {
      if (screen.foreign(row, c) || shadow_[at(row, c)] != screen.cell(row, c)) break;
      fill += glyph(screen.cell(row, c));
    }
    if (c == column && fill.size() < best.size()) best = fill;
  }
  out_ += best;
  row_ = row;
  column_ = column;
}

void Renderer::put(unsigned char byte) {
  out_ += glyph(byte);
  shadow_[at(row_, column_)] = byte;
  ++column_;  // 81 after column 80: the terminal's pending wrap
}

std::string Renderer::handOver(const Screen& screen) {
  invalidate();  // until takeBack(), nothing is known
  return std::string(Region25) + cursorTo(screen.row(), visibleColumn(screen));
}

std::string Renderer::cursorReportRequest() { return "\x1b[6n"; }

std::string Renderer::takeBack(int& row, int& column) {
  std::string s;
  if (row <= 0) {
    s = cursorTo(ScreenRows, 1);  // still inside the hand-over's region 1-25
    s += '\n';
    row = ScrollRows;
    column = 1;
  }
  row = std::min(row, ScreenRows);
  column = std::clamp(column, 1, ScreenColumns);
  s += ResetOriginMode;
  s += ResetKeepingCursor;
  s += Region24;
  // The CUP also ends a pending wrap the other program may have left.
  s += cursorTo(row, column);
  shadow_.fill(Unknown);
  row_ = row;
  column_ = column;
  valid_ = true;
  resetDue_ = false;
  return s;
}

std::string Renderer::restoreWhileHandedOver() {
  std::string s = "\x18";
  s += SaveCursor;
  s += RegionReset;
  s += RestoreCursor;
  s += ResetKeepingCursor;
  return s + "\r\n";
}

std::string Renderer::regionWhileStopped() {
  return std::string(SaveCursor) + std::string(RegionReset) + std::string(RestoreCursor);
}

std::string Renderer::regionForHandOver() {
  return std::string(SaveCursor) + std::string(Region25) + std::string(RestoreCursor);
}

std::string Renderer::finish(const Screen& screen) {
  invalidate();
  return std::string(RegionReset) + cursorTo(screen.row(), visibleColumn(screen));
}

std::string Renderer::emergencyRestore(const Screen& screen) {
  std::string s = "\x18";
  s += RegionReset;
  s += cursorTo(screen.row(), visibleColumn(screen));
  if (screen.column() > 1) s += "\r\n";
  return s;
}

std::string Renderer::smallTerminalNotice(int columns) {
  invalidate();
  std::string s;
  if (resetDue_) {
    s += ResetKeepingCursor;
    resetDue_ = false;
  }
  s += RegionReset;
  s += EraseAll;
  s += "\x1b[H";
  // Word by word; a word longer than a row is broken.
  const std::size_t width = static_cast<std::size_t>(std::max(columns, 1));
  std::size_t used = 0;
  std::string_view rest = Notice;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    while (!word.empty()) {
      if (used > 0 && used + 1 + word.size() > width) {
        s += "\r\n";
        used = 0;
      }
      if (used > 0) {
        s += ' ';
        ++used;
      }
      const std::size_t part = std::min(word.size(), width - used);
      s += word.substr(0, part);
      used += part;
      word.remove_prefix(part);
    }
  }
  return s;
}

std::string Renderer::finishSmall(const Screen& screen) {
  invalidate();
  std::string s(RegionReset);
  s += EraseAll;
  s += "\x1b[H";
  int last = ScreenRows;
  while (last > 0 && screen.rowTrimmed(last).empty()) --last;
  for (int r = 1; r <= last; ++r) {
    for (char c : screen.rowTrimmed(r)) s += glyph(static_cast<unsigned char>(c));
    s += "\r\n";
  }
  return s;
}

std::string Renderer::bell() { return "\a"; }

}  // namespace qb
