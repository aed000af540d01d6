// A small terminal for the benchmarks: it obeys the sequences the renderer
// sends (and stops the benchmark on any other), so what the renderer's
// bytes did can be compared with the screen model.  Cells hold the code
// page 437 byte of the glyph shown, or -1 where nothing is known.
#pragma once

#include <array>
#include <string_view>

#include "console/posix/renderer.h"
#include "console/screen.h"

namespace qb::bench {

// The byte whose glyph the terminal shows for `byte` (0 shows as a blank;
// in ASCII many bytes show as '?').
int shownAs(unsigned char byte, GlyphSet glyphs);

class Vt {
 public:
  static constexpr int Unknown = -1;
  Vt() { cells.fill(Unknown); }

  void feed(std::string_view bytes);
  int cell(int r, int c) const { return cells[static_cast<std::size_t>(at(r, c))]; }
  static int at(int r, int c) { return (r - 1) * ScreenColumns + (c - 1); }
  // Whether the terminal shows the model: its own cells, and the cursor.
  bool shows(const Screen& screen, GlyphSet glyphs) const;

  std::array<short, ScreenRows * ScreenColumns> cells;
  int row = 1, column = 1;
  bool pending = false;  // a glyph went into column 80: the next one wraps
  int top = 1, bottom = ScreenRows;

 private:
  std::size_t escape(std::string_view s, std::size_t i);
  void lineFeed();
  int savedRow_ = 1, savedColumn_ = 1;
};

}  // namespace qb::bench
