// The 80 x 25 screen model.
//
// Cells hold bytes; rows and columns count from 1.  The cursor's column runs
// to 81, the row-full state: the last byte went into column 80 and the next
// one starts a new line first.  Only rows 1 to 24 scroll; row 25 is never
// scrolled and the program's own output never reaches it.
//
// A cell may also be "foreign": its content was put on the real terminal by
// another program (a directory listing) and is unknown to the model, which
// holds a blank there.  Writing a cell makes it the model's own again.
// Renderers leave foreign cells alone, so the other program's output stays
// visible and scrolls with the rest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

inline constexpr int ScreenRows = 25;
inline constexpr int ScreenColumns = 80;
inline constexpr int ScrollRows = 24;  // rows 1 to 24 scroll
inline constexpr int RowFullColumn = 81;

class Screen;

// Told about changes that a renderer cannot learn from the cells alone.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  // Rows 1 to 24 are about to move up by one (row 1 is lost).
  virtual void beforeScroll(const Screen& screen) = 0;
  // Every cell is about to become a blank.
  virtual void beforeClear(const Screen& screen) = 0;
};

class Screen {
 public:
  Screen();

  void setListener(ScreenListener* listener) { listener_ = listener; }

  unsigned char cell(int row, int column) const { return cells_[index(row, column)]; }
  bool foreign(int row, int column) const { return foreign_[index(row, column)]; }
  int row() const { return row_; }
  int column() const { return column_; }
  // How often rows 1 to 24 have scrolled since the screen was made.
  std::uint64_t scrollCount() const { return scrolls_; }

  // The character writer: byte 13 ends the line; any other byte is written
  // at the cursor (ending the line first in the row-full state).
  void writeByte(unsigned char byte);
  // Each byte through the character writer, in order, the same as
  // writeByte() one at a time, but a row's worth at once.
  void writeBytes(std::string_view bytes);
  // Ends the line: column 1 of the next row, scrolling rows 1-24 at row 24
  // (and at row 25, which moves the cursor back to row 24).
  void newLine();
  // Blanks every cell; cursor to 1,1.
  void clear();
  // Puts the cursor anywhere from 1,1 to 25,81 (no checks beyond that).
  void setCursor(int row, int column);
  // Writes a cell without moving the cursor.
  void putCell(int row, int column, unsigned char byte);
  // Marks every cell foreign (another program has drawn on the terminal).
  void markAllForeign();

  // A row as 80 bytes (a view into the model, valid until it changes), as
  // a copy, and without its trailing blanks.
  std::string_view rowView(int row) const {
    return {reinterpret_cast<const char*>(cells_.data() + index(row, 1)), ScreenColumns};
  }
  std::string rowBytes(int row) const;
  std::string rowTrimmed(int row) const;

 private:
  static int index(int row, int column) { return (row - 1) * ScreenColumns + (column - 1); }
  void scroll();

  std::array<unsigned char, ScreenRows * ScreenColumns> cells_{};
  std::array<bool, ScreenRows * ScreenColumns> foreign_{};
  bool someForeign_ = false;  // false: no cell is foreign (writes need not unmark any)
  int row_ = 1;
  int column_ = 1;
  std::uint64_t scrolls_ = 0;
  ScreenListener* listener_ = nullptr;
};

}  // namespace qb
