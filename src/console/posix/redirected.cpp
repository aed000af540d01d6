#include "console/posix/redirected.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A row's bytes without the trailing cells that show as blanks.
std::string_view trimmedRow(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
  return bytes.substr(0, end);
}

int lastNonEmptyRow(const Screen& screen) {
  for (int r = ScreenRows; r >= 1; --r) {
    if (!trimmedRow(screen.rowView(r)).empty()) return r;
  }
  return 0;
}

// Bytes 32 to 126 are their own glyphs.
bool isOwnGlyph(char c) { return c >= ' ' && c <= '~'; }

}  // namespace

void TranscriptDisplay::writeRow(const Screen& screen, int row) {
  if (separatorDue_) {
    pending_ += "\f\n";
    separatorDue_ = false;
  }
  const std::string_view cells = trimmedRow(screen.rowView(row));
  // Runs of bytes that are their own glyphs go in whole.
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t end = i;
    while (end < cells.size() && isOwnGlyph(cells[end])) ++end;
    pending_.append(cells.substr(i, end - i));
    if (end < cells.size()) pending_ += cp437Utf8(static_cast<unsigned char>(cells[end++]));
    i = end;
  }
  pending_ += '\n';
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
