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
  if (column_ == RowFullColumn) newLine();
  const int i = index(row_, column_);
  cells_[i] = byte;
  foreign_[i] = false;
  ++column_;
}

void Screen::writeBytes(std::string_view bytes) {
  for (const char c : bytes) writeByte(static_cast<unsigned char>(c));
}

void Screen::newLine() {
  column_ = 1;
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
  row_ = 1;
  column_ = 1;
}

void Screen::setCursor(int row, int column) {
  row_ = std::clamp(row, 1, ScreenRows);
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
}

std::string Screen::rowBytes(int row) const { return std::string(rowView(row)); }

std::string Screen::rowTrimmed(int row) const {
  std::string text = rowBytes(row);
  const auto end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace qb
