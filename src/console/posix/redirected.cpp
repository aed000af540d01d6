#include "console/posix/redirected.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/failure.h"
#include "console/posix/cp437.h"
#include "console/posix/tty.h"

namespace qb {

// ---------------------------------------------------------------- redirected input

Key LineKeySource::readKey() {
  unsigned char byte = 0;
  for (;;) {
    if (!readByte(byte)) {
      afterReturn_ = false;
      if (!inLine_) raiseFailure(FailureCode::InputPastEndOfFile);
      inLine_ = false;
      return Key::typed(13);  // the last line, without a line end
    }
    const bool lineFeedOfReturn = afterReturn_ && byte == '\n';
    afterReturn_ = byte == '\r';
    if (!lineFeedOfReturn) break;
  }
  if (byte == '\n' || byte == '\r') {
    inLine_ = false;
    return Key::typed(13);
  }
  inLine_ = true;
  return byte == 0x7F ? Key::of(Key::Kind::Backspace) : Key::typed(byte);
}

bool LineKeySource::readByte(unsigned char& byte) {
  for (;;) {
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// ---------------------------------------------------------------- transcript

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101ULL;
constexpr std::uint64_t TopBits = Ones * 0x80;

// The eight bytes at p as one word, the first byte lowest.
std::uint64_t wordAt(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Whether every byte of `word` is from 32 to 126, its own glyph: no byte
// below 32 (whose subtraction of 32 borrows into a clear top bit) and none
// above 126 (whose addition of 1 sets the top bit, or that has it set).
bool allOwnGlyphs(std::uint64_t word) {
  const std::uint64_t below = (word - Ones * 32) & ~word & TopBits;
  const std::uint64_t above = ((word + Ones) | word) & TopBits;
  return (below | above) == 0;
}

// Bytes 32 to 126 are their own glyphs.
bool isOwnGlyph(char c) { return c >= ' ' && c <= '~'; }

// A row's bytes without the trailing cells that show as blanks: whole
// words of blanks at a time, then byte by byte.  Measured, with the
// word-at-a-time scan of appendTranscriptRow(), against plain byte loops
// (a byte appended at a time): those made the whole scripted worst-case
// run 1.7% to 1.9% slower (median of per-round ratios, 2001 paired rounds,
// twice) and the in-process session benchmark (transcriptSession) 11%
// slower.
std::string_view trimmedRow(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end >= 8 && wordAt(bytes.data() + end - 8) == Ones * ' ') end -= 8;
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
  return bytes.substr(0, end);
}

int lastNonEmptyRow(const Screen& screen) {
  for (int r = ScreenRows; r >= 1; --r) {
    if (!trimmedRow(screen.rowView(r)).empty()) return r;
  }
  return 0;
}

}  // namespace

void appendTranscriptRow(std::string& out, std::string_view row) {
  const std::string_view cells = trimmedRow(row);
  // Runs of bytes that are their own glyphs go in whole; such a run is
  // found eight bytes at a time while a word of them holds no other.
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t end = i;
    while (end + 8 <= cells.size() && allOwnGlyphs(wordAt(cells.data() + end))) end += 8;
    while (end < cells.size() && isOwnGlyph(cells[end])) ++end;
    out.append(cells.substr(i, end - i));
    if (end < cells.size()) out += cp437Utf8(static_cast<unsigned char>(cells[end++]));
    i = end;
  }
  out += '\n';
}

void TranscriptDisplay::writeRow(const Screen& screen, int row) {
  if (separatorDue_) {
    pending_ += "\f\n";
    separatorDue_ = false;
  }
  appendTranscriptRow(pending_, screen.rowView(row));
  screenHasLines_ = true;
}

void TranscriptDisplay::writeRows(const Screen& screen, int last) {
  for (int r = written_ + 1; r <= last; ++r) writeRow(screen, r);
  written_ = std::max(written_, last);
}

void TranscriptDisplay::beforeScroll(const Screen& screen) {
  if (written_ > 0) {
    --written_;  // row 1 is in the transcript already
  } else {
    writeRow(screen, 1);
  }
}

void TranscriptDisplay::beforeClear(const Screen& screen) {
  writeRows(screen, lastNonEmptyRow(screen));
  written_ = 0;
  if (screenHasLines_) separatorDue_ = true;
  screenHasLines_ = false;
}

void TranscriptDisplay::present(const Screen&) { flush(); }

void TranscriptDisplay::handOver(const Screen& screen) {
  writeRows(screen, screen.column() > 1 ? screen.row() : screen.row() - 1);
  flush();
}

void TranscriptDisplay::takeBack(Screen&, int& row, int& column) { row = column = 0; }

void TranscriptDisplay::finish(const Screen& screen) {
  writeRows(screen, lastNonEmptyRow(screen));
  flush();
}

void TranscriptDisplay::flush() {
  writeAll(fd_, pending_);  // a failed write has nowhere to be reported
  pending_.clear();
}

}  // namespace qb
