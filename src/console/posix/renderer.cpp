#include "console/posix/renderer.h"

#include <algorithm>

#include "console/posix/cp437.h"

namespace qb {

namespace {

constexpr std::string_view Region24 = "\x1b[1;24r";
constexpr std::string_view RegionReset = "\x1b[r";
constexpr std::string_view EraseAll = "\x1b[2J";
constexpr std::string_view EraseToCursor = "\x1b[1J";
constexpr std::string_view EraseLine = "\x1b[K";
constexpr std::string_view SaveCursor =
    "\x1b"
    "7";
constexpr std::string_view RestoreCursor =
    "\x1b"
    "8";
constexpr std::string_view Notice = "Please make the terminal at least 80 columns by 24 rows.";
// What another program may have left set; see the list in renderer.h.
constexpr std::string_view ResetKeepingCursor =
    "\x1b[m\x1b(B\x0f\x1b[4l\x1b[?9;1000;1002;1003;2004l\x1b[?7;25h\x1b[?1l\x1b>";
constexpr std::string_view ResetOriginMode = "\x1b[?6l";  // homes the cursor
// Entered and left: left where another program left it in use; the cursor
// may move (see renderer.h).
constexpr std::string_view LeaveAlternateScreen = "\x1b[?1049h\x1b[?1049l";

// CUP, with the parameters left out where they default to 1.
std::string cursorTo(int row, int column) {
  if (row == 1 && column == 1) return "\x1b[H";
  std::string s = "\x1b[" + std::to_string(row);
  if (column != 1) s += ";" + std::to_string(column);
  return s + "H";
}

// CUF or CUB by `n` columns ("ESC [ C" for one).
std::string relative(int n, char direction) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  return s + direction;
}
int digits(int n) { return n >= 10 ? 2 : 1; }
// The bytes of CUF or CUB by n (none for 0).
int relativeCost(int n) { return n == 0 ? 0 : n == 1 ? 3 : 3 + digits(n); }

// Where the terminal shows the model's cursor: column 81 shows on 80.
int visibleColumn(const Screen& screen) { return std::min(screen.column(), ScreenColumns); }

// The scroll region of a hand-over on a terminal of `rows` (24 or more):
// the model's rows the terminal has.
std::string handOverRegion(int rows) {
  return "\x1b[1;" + std::to_string(std::min(rows, ScreenRows)) + "r";
}

}  // namespace

Renderer::Renderer(GlyphSet glyphs) : glyphs_(glyphs) { shadow_.fill(Unknown); }

void Renderer::setTerminalSize(int rows, int columns) {
  rows_ = std::clamp(rows, SmallestTerminalRows, ScreenRows);
  wide_ = columns > ScreenColumns;
}

int Renderer::visibleRow(const Screen& screen) const { return std::min(screen.row(), rows_); }

std::string_view Renderer::glyph(unsigned char byte) const { return glyphOf(byte, glyphs_); }

void Renderer::invalidate() {
  valid_ = false;
  shadow_.fill(Unknown);
  row_ = column_ = 0;
}

std::string Renderer::render(const Screen& screen, int scrolls, bool cleared) {
  if (!valid_) {
    out_.clear();
    if (resetDue_) {
      out_ += LeaveAlternateScreen;
      out_ += ResetOriginMode;
      out_ += ResetKeepingCursor;
      resetDue_ = false;
    }
    out_ += Region24;  // homes the cursor
    out_ += EraseAll;
    shadow_.fill(' ');
    row_ = column_ = 1;
    valid_ = true;
    draw(screen);
    return out_;
  }
  // A few ways to begin, each followed by the same drawing of what differs;
  // the shortest is sent.  Even after a clear the cells the terminal shows
  // are worth comparing with: a listing page repeats most of the last one.
  const Shown start = shown();
  std::string best;
  Shown bestShown = start;
  bool tried = false;
  const auto attempt = [&](auto&& begin) {
    restore(start);
    out_.clear();
    begin();
    draw(screen);
    if (!tried || out_.size() < best.size()) {
      best = out_;
      bestShown = shown();
      tried = true;
    }
  };
  const bool scrolled = !cleared && scrolls > 0;
  // Foreign cells stand for what the terminal shows where the model has
  // them: once the model has scrolled them, the terminal must scroll too.
  // And an erase would blank them.
  const bool foreignAbove = anyForeign(screen, ScrollRows);
  const bool foreignBelow = foreignAbove || anyForeign(screen, rows_);
  if (!scrolled || !foreignAbove) attempt([] {});
  if (scrolled && scrolls < ScrollRows) attempt([&] { scroll(screen, scrolls); });
  if (!foreignAbove) attempt([&] { eraseScrollArea(screen); });
  if (!foreignBelow) attempt([&] { eraseAll(); });
  if (!tried) attempt([] {});  // 24 scrolls leave no foreign cell above: not reached
  restore(bestShown);
  out_ = std::move(best);
  return out_;
}

bool Renderer::anyForeign(const Screen& screen, int rows) {
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      if (screen.foreign(r, c)) return true;
    }
  }
  return false;
}

Renderer::Shown Renderer::shown() const { return Shown{shadow_, row_, column_}; }

void Renderer::restore(const Shown& shown) {
  shadow_ = shown.cells;
  row_ = shown.row;
  column_ = shown.column;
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

void Renderer::eraseScrollArea(const Screen& screen) {
  moveTo(screen, ScrollRows, ScreenColumns);
  out_ += EraseToCursor;
  std::fill(shadow_.begin(), shadow_.begin() + ScrollRows * ScreenColumns, ' ');
}

void Renderer::eraseAll() {
  out_ += EraseAll;
  shadow_.fill(' ');
}

bool Renderer::differs(const Screen& screen, int row, int column) const {
  return !screen.foreign(row, column) && shadow_[at(row, column)] != screen.cell(row, column);
}

// Sends the cells that differ in the rows the terminal has, row by row
// from the left, and places the cursor where the model has it.  After a
// glyph in column 80 the terminal's cursor shows on column 80 of a
// terminal 80 columns wide, but stands in column 81 of a wider one.
void Renderer::draw(const Screen& screen) {
  for (int r = 1; r <= rows_; ++r) drawRow(screen, r);
  const int shownColumn = wide_ ? column_ : std::min(column_, ScreenColumns);
  if (row_ != visibleRow(screen) || shownColumn != visibleColumn(screen)) {
    moveTo(screen, visibleRow(screen), visibleColumn(screen));
  }
}

void Renderer::drawRow(const Screen& screen, int row) {
  // Where the row's blank end begins, foreign cells not included: EL may
  // blank it all at once.
  int tail = ScreenColumns + 1;
  while (tail > 1 && !screen.foreign(row, tail - 1) && screen.cell(row, tail - 1) == ' ') --tail;
  for (int c = 1; c <= ScreenColumns; ++c) {
    if (!differs(screen, row, c)) continue;
    if (c >= tail && blanksCost(screen, row, c) > static_cast<int>(EraseLine.size())) {
      moveTo(screen, row, c);
      out_ += EraseLine;
      std::fill(shadow_.begin() + at(row, c), shadow_.begin() + at(row, ScreenColumns) + 1, ' ');
      return;
    }
    moveTo(screen, row, c);
    put(screen.cell(row, c));
  }
}

// The bytes that blank the differing cells from `column` to the end of the
// row one by one, starting with the cursor on `column`: every cell there
// is the model's own and blank.
int Renderer::blanksCost(const Screen& screen, int row, int column) const {
  int cost = 0;
  int cursor = column;
  for (int c = column; c <= ScreenColumns && cost <= static_cast<int>(EraseLine.size()); ++c) {
    if (!differs(screen, row, c)) continue;
    cost += std::min(c - cursor, relativeCost(c - cursor)) + 1;
    cursor = c + 1;
  }
  return cost;
}

// Moves the terminal's cursor by the shortest way.  Within one row: BS,
// CUB, CUF, CR, or the glyphs the terminal already shows between here and
// there; to column 1 of the next row, CR LF (never from row 24, where LF
// would scroll); otherwise, and always from the row-full state or an
// unknown position, CUP.
void Renderer::moveTo(const Screen& screen, int row, int column) {
  if (row_ == row && column_ == column) return;
  enum class Way { Address, Back, Left, Right, Rewrite, Return, NextRow };
  Way way = Way::Address;
  int cost = static_cast<int>(cursorTo(row, column).size());
  Way then = Way::Right;  // after CR or CR LF: from column 1 onwards
  const auto consider = [&](Way w, int c, Way after = Way::Right) {
    if (c < cost) {
      way = w;
      cost = c;
      then = after;
    }
  };
  // From column 1 of `row` to `column`: nothing, CUF, or the glyphs.
  int fromStart = 0;
  Way fromStartWay = Way::Right;
  if (column > 1) {
    fromStart = relativeCost(column - 1);
    const int glyphs = rewriteCost(screen, row, 1, column);
    if (glyphs < fromStart) {
      fromStart = glyphs;
      fromStartWay = Way::Rewrite;
    }
  }
  const bool placed = row_ >= 1 && column_ >= 1 && column_ <= ScreenColumns;
  if (placed && row_ == row) {
    if (column < column_) {
      consider(Way::Back, column_ - column);
      consider(Way::Left, relativeCost(column_ - column));
    } else {
      consider(Way::Right, relativeCost(column - column_));
      consider(Way::Rewrite, rewriteCost(screen, row, column_, column));
    }
    consider(Way::Return, 1 + fromStart, fromStartWay);
  } else if (placed && row == row_ + 1 && row_ < ScrollRows) {
    consider(Way::NextRow, 2 + fromStart, fromStartWay);
  }
  switch (way) {
    case Way::Address: out_ += cursorTo(row, column); break;
    case Way::Back: out_.append(static_cast<std::size_t>(column_ - column), '\b'); break;
    case Way::Left: out_ += relative(column_ - column, 'D'); break;
    case Way::Right: out_ += relative(column - column_, 'C'); break;
    case Way::Rewrite: rewrite(screen, column); break;
    case Way::Return:
    case Way::NextRow:
      out_ += way == Way::Return ? "\r" : "\r\n";
      row_ = row;
      column_ = 1;
      if (then == Way::Rewrite) {
        rewrite(screen, column);
      } else if (column > 1) {
        out_ += relative(column - 1, 'C');
      }
      break;
  }
  row_ = row;
  column_ = column;
}

// The glyphs of columns `from` to `to` - 1 of a row, or more than any move
// costs when one of them is foreign.
int Renderer::rewriteCost(const Screen& screen, int row, int from, int to) const {
  int cost = 0;
  for (int c = from; c < to; ++c) {
    if (screen.foreign(row, c)) return 1 << 20;
    cost += static_cast<int>(glyph(screen.cell(row, c)).size());
  }
  return cost;
}

// Writes the model's cells from the cursor up to `column`, which moves the
// cursor there.
void Renderer::rewrite(const Screen& screen, int column) {
  while (column_ < column) put(screen.cell(row_, column_));
}

void Renderer::put(unsigned char byte) {
  out_ += glyph(byte);
  shadow_[at(row_, column_)] = byte;
  ++column_;  // 81 after column 80: the terminal's pending wrap
}

std::string Renderer::handOver(const Screen& screen) {
  invalidate();  // until takeBack(), nothing is known
  return handOverRegion(rows_) + cursorTo(visibleRow(screen), visibleColumn(screen));
}

std::string Renderer::leaveAlternateScreen() { return std::string(LeaveAlternateScreen); }

std::string Renderer::cursorReportRequest() { return "\x1b[6n"; }

std::string Renderer::takeBack(int& row, int& column) {
  std::string s;
  if (row <= 0) {
    s = cursorTo(rows_, 1);  // the last row of the hand-over's region
    s += '\n';
    row = ScrollRows;
    column = 1;
  }
  row = std::min(row, rows_);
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
  s += LeaveAlternateScreen;
  s += SaveCursor;
  s += RegionReset;
  s += RestoreCursor;
  s += ResetKeepingCursor;
  return s + "\r\n";
}

std::string Renderer::regionWhileStopped() {
  return std::string(SaveCursor) + std::string(RegionReset) + std::string(RestoreCursor);
}

std::string Renderer::regionForHandOver(int terminalRows) {
  return std::string(SaveCursor) + handOverRegion(std::max(terminalRows, 1)) +
         std::string(RestoreCursor);
}

std::string Renderer::finish(const Screen& screen) {
  invalidate();
  return std::string(RegionReset) + cursorTo(visibleRow(screen), visibleColumn(screen));
}

std::string Renderer::emergencyRestore(const Screen& screen) const {
  std::string s = "\x18";
  s += RegionReset;
  s += cursorTo(visibleRow(screen), visibleColumn(screen));
  if (screen.column() > 1) s += "\r\n";
  return s;
}

std::string Renderer::smallTerminalNotice(int columns) {
  invalidate();
  std::string s;
  if (resetDue_) {
    s += LeaveAlternateScreen;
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
