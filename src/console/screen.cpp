#include "console/screen.h"

#include <algorithm>

namespace qb {

Screen::Screen() {
  cells_.fill(' ');
  foreign_.fill(false);
}

void Screen::writeByte(unsigned char byte) {
  if (byte == 13) {
    newLine();
    return;
  }
  // The wrap waits for the next byte, so a full row followed by a carriage return moves down one
  // row, not two.
  if (column_ == RowFullColumn) newLine();
  const int i = index(row_, column_);
  cells_[i] = byte;
  foreign_[i] = false;
  ++column_;
}

// A row's worth at a time, and foreign cells unmarked only when some are.
// Measured against a loop of writeByte(): the loop made the whole scripted
// worst-case run 0.7% to 0.9% slower (median of per-round ratios, 2001 and
// 3001 paired rounds, five batches) and the in-process session benchmark
// (transcriptSession) 4.5% slower.  Under the usual bar for such code, but
// the whole run holds its goal against the minimal program only with it:
// 1.234 to 1.250 with it, 1.243 to 1.262 without (the goal is 1.25).
void Screen::writeBytes(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    if (*p == '\r') {
      newLine();
      ++p;
      continue;
    }
    if (column_ == RowFullColumn) newLine();
    // The bytes up to the next carriage return that still fit in the row.
    const int at = index(row_, column_);
    // At least 1 here, and p[0] is no carriage return, so each pass makes progress.
    const auto most = std::min<std::ptrdiff_t>(RowFullColumn - column_, end - p);
    std::ptrdiff_t n = 0;
    for (; n < most && p[n] != '\r'; ++n) cells_[at + n] = static_cast<unsigned char>(p[n]);
    // Skipped while no cell can be foreign; only clear() resets someForeign_.
    if (someForeign_) std::fill_n(foreign_.begin() + at, n, false);
    p += n;
    column_ += static_cast<int>(n);
  }
}

void Screen::newLine() {
  column_ = 1;
  // A cursor placed below the scrolling rows by setCursor() is pulled back to the last of them.
  if (row_ >= ScrollRows) {
    row_ = ScrollRows;
    scroll();
  } else {
    ++row_;
  }
}

void Screen::scroll() {
  if (listener_ != nullptr) listener_->beforeScroll(*this);
  ++scrolls_;
  const int rowLength = ScreenColumns;
  std::copy(cells_.begin() + rowLength, cells_.begin() + ScrollRows * rowLength, cells_.begin());
  std::copy(foreign_.begin() + rowLength, foreign_.begin() + ScrollRows * rowLength,
            foreign_.begin());
  std::fill(cells_.begin() + (ScrollRows - 1) * rowLength, cells_.begin() + ScrollRows * rowLength,
            ' ');
  std::fill(foreign_.begin() + (ScrollRows - 1) * rowLength,
            foreign_.begin() + ScrollRows * rowLength, false);
}

void Screen::clear() {
  if (listener_ != nullptr) listener_->beforeClear(*this);
  cells_.fill(' ');
  foreign_.fill(false);
  someForeign_ = false;
  row_ = 1;
  column_ = 1;
}

void Screen::setCursor(int row, int column) {
  row_ = std::clamp(row, 1, ScreenRows);
  // RowFullColumn is allowed: it means the row is full and a wrap is due.
  column_ = std::clamp(column, 1, RowFullColumn);
}

void Screen::putCell(int row, int column, unsigned char byte) {
  const int i = index(row, column);
  cells_[i] = byte;
  foreign_[i] = false;
}

void Screen::markAllForeign() {
  cells_.fill(' ');
  foreign_.fill(true);
  someForeign_ = true;
}

std::string Screen::rowBytes(int row) const { return std::string(rowView(row)); }

std::string Screen::rowTrimmed(int row) const {
  std::string text = rowBytes(row);
  const auto end = text.find_last_not_of(' ');
  // A row of spaces only gives an empty string.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace qb
