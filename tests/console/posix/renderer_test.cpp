#include "console/posix/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/posix/cp437.h"
#include "entry/driver.h"
#include "support/run_harness.h"

namespace qb {
namespace {

// A small VT100 that obeys exactly the sequences the renderer may send and
// fails the test on anything else.  Cells hold code page 437 bytes (decoded
// back from the glyphs) or marks of other programs' output (1000 and up).
// It has 24 rows or more and 80 columns or more; a glyph or a cursor
// address beyond column 80, or a row it lacks, fails the test.
class FakeTerminal {
 public:
  explicit FakeTerminal(int rows = 25, int columns = 80)
      : cells_(static_cast<std::size_t>(rows * 80), ' '),
        rows_(rows),
        columns_(columns),
        bottom_(rows) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = step(bytes, i);
  }
  int cell(int row, int column) const { return cells_[at(row, column)]; }
  void setCell(int row, int column, int value) { cells_[at(row, column)] = value; }
  int rows() const { return rows_; }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  static std::size_t at(int row, int column) {
    return static_cast<std::size_t>((row - 1) * 80 + (column - 1));
  }

  // Terminals differ in what a move does right after a glyph in column 80,
  // so the renderer must not rely on it: only CUP may follow there.
  void expectNotRowFull(const char* what) {
    EXPECT_FALSE(pending_) << what << " sent in the row-full state";
  }

  std::size_t step(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\r') {
      expectNotRowFull("CR");
      column_ = 1;
      pending_ = false;
    } else if (b == '\n') {
      expectNotRowFull("LF");
      lineFeed();
    } else if (b == '\b') {
      expectNotRowFull("BS");
      EXPECT_GT(column_, 1) << "BS at column 1";  // some terminals wrap back
      if (column_ > 1) --column_;
    } else if (b == 0x07 || b == 0x18 || b == 0x0F) {
      // bell, cancel, shift in (G0): nothing to show
    } else if (b == 0x1B) {
      return escape(s, i);
    } else if (b < 0x20 || b == 0x7F) {
      ADD_FAILURE() << "raw control byte " << int(b) << " sent";
    } else {
      return glyph(s, i);
    }
    return i + 1;
  }

  std::size_t glyph(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    const auto byte = cp437FromCodePoint(cp);
    EXPECT_TRUE(byte.has_value()) << "not a glyph: U+" << std::hex << int(cp);
    if (pending_) {
      column_ = 1;
      pending_ = false;
      lineFeed();
    }
    if (column_ > 80) {
      ADD_FAILURE() << "glyph in column " << column_;
      return i + static_cast<std::size_t>(length);
    }
    cells_[at(row_, column_)] = byte.value_or('?');
    if (column_ == columns_) {
      pending_ = true;
    } else {
      ++column_;  // 81 after column 80 of a wider terminal
    }
    return i + static_cast<std::size_t>(length);
  }

  std::size_t escape(const std::string& s, std::size_t i) {
    if (i + 1 >= s.size()) {
      ADD_FAILURE() << "ESC at the end";
      return s.size();
    }
    if (s[i + 1] == '7' || s[i + 1] == '8') {
      if (s[i + 1] == '7') {
        savedRow_ = row_;
        savedColumn_ = column_;
      } else {
        row_ = savedRow_;
        column_ = savedColumn_;
        pending_ = false;
      }
      return i + 2;
    }
    if (s[i + 1] == '(') {  // G0 designation: only US-ASCII is ever sent
      EXPECT_EQ(i + 2 < s.size() ? s[i + 2] : '\0', 'B');
      return i + 3;
    }
    if (s[i + 1] == '>') return i + 2;  // the keypad's normal mode: nothing to show
    EXPECT_EQ(s[i + 1], '[') << "unexpected escape sequence";
    std::size_t j = i + 2;
    const bool privateMode = j < s.size() && s[j] == '?';
    if (privateMode) ++j;
    int params[2] = {0, 0};
    int count = 0;
    bool inParam = false;
    for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
      if (s[j] == ';') {
        ++count;
        inParam = false;
      } else {
        if (count < 2) params[count] = params[count] * 10 + (s[j] - '0');
        inParam = true;
      }
    }
    (void)inParam;
    const char final = j < s.size() ? s[j] : '\0';
    const auto p = [&](int k) { return params[k] == 0 ? 1 : params[k]; };
    switch (final) {
      case 'H':
        EXPECT_LE(p(0), rows_) << "CUP to a row the terminal lacks";
        EXPECT_LE(p(1), 80) << "CUP beyond the model";
        row_ = std::min(p(0), rows_);  // terminals clamp it
        column_ = p(1);
        pending_ = false;
        break;
      case 'r':
        top_ = params[0] == 0 ? 1 : params[0];
        bottom_ = params[1] == 0 ? rows_ : params[1];
        EXPECT_LE(bottom_, rows_) << "scroll region below the last row";
        bottom_ = std::min(bottom_, rows_);
        row_ = column_ = 1;
        pending_ = false;
        break;
      case 'C':
      case 'D': {
        expectNotRowFull("CUF/CUB");
        const int n = p(0);
        const int to = final == 'C' ? column_ + n : column_ - n;
        EXPECT_TRUE(to >= 1 && to <= 80 && column_ <= 80) << "relative move off the model's row";
        column_ = std::clamp(to, 1, 80);
        break;
      }
      case 'K':
        expectNotRowFull("EL");
        EXPECT_EQ(params[0], 0) << "EL " << params[0];
        for (int c = std::min(column_, 81); c <= 80; ++c) cells_[at(row_, c)] = ' ';
        break;
      case 'J':
        if (params[0] == 2) {
          std::fill(cells_.begin(), cells_.end(), ' ');
        } else if (params[0] == 1) {
          const std::size_t last = at(row_, std::min(column_, 80));
          for (std::size_t k = 0; k <= last; ++k) cells_[k] = ' ';
        } else {
          ADD_FAILURE() << "ED " << params[0];
        }
        break;
      case 'n': break;  // cursor position request
      case 'm':         // SGR 0, IRM off, DEC modes: the resets, nothing to show
      case 'l':
      case 'h':
        EXPECT_TRUE(final == 'm' ? !privateMode && params[0] == 0
                                 : privateMode || (final == 'l' && params[0] == 4))
            << "unexpected mode sequence";
        if (privateMode && params[0] == 6) {
          row_ = column_ = 1;  // DECOM homes the cursor
          pending_ = false;
        }
        break;
      default: ADD_FAILURE() << "unexpected sequence ending in '" << final << "'";
    }
    return j + 1;
  }

  void lineFeed() {
    pending_ = false;
    if (row_ == bottom_) {
      for (int r = top_; r < bottom_; ++r) {
        for (int c = 1; c <= 80; ++c) cells_[at(r, c)] = cells_[at(r + 1, c)];
      }
      for (int c = 1; c <= 80; ++c) cells_[at(bottom_, c)] = ' ';
    } else if (row_ < rows_) {
      ++row_;
    }
  }

  std::vector<int> cells_;
  int rows_, columns_;
  int row_ = 1, column_ = 1;
  bool pending_ = false;
  int top_ = 1, bottom_;
  int savedRow_ = 1, savedColumn_ = 1;
};

// Collects what a display hears from the model, and keeps the marks of
// foreign cells moving with the model's scrolls.
struct Listener : ScreenListener {
  void beforeScroll(const Screen&) override {
    ++scrolls;
    for (int i = 0; i < 23 * 80; ++i)
      marks[static_cast<std::size_t>(i)] = marks[static_cast<std::size_t>(i + 80)];
    for (int i = 23 * 80; i < 24 * 80; ++i) marks[static_cast<std::size_t>(i)] = 0;
  }
  void beforeClear(const Screen&) override {
    cleared = true;
    scrolls = 0;
    marks.fill(0);
  }
  int scrolls = 0;
  bool cleared = false;
  std::array<int, 2000> marks{};
};

// What the first update and a take-back reset: another program's modes,
// after the alternate screen (which a take-back leaves before it asks
// where the cursor is).
const std::string LeaveAlternateScreen = "\x1b[?1049h\x1b[?1049l";
const std::string TakeBackReset =
    "\x1b[?6l\x1b[m\x1b(B\x0f\x1b[4l\x1b[?9;1000;1002;1003;2004l\x1b[?7;25h\x1b[?1l\x1b>";
const std::string Reset = LeaveAlternateScreen + TakeBackReset;

class RendererTest : public ::testing::Test {
 public:
  RendererTest() { screen.setListener(&listener); }

  // A terminal of another size from the start.
  void useSize(int rows, int columns) {
    terminal = FakeTerminal(rows, columns);
    renderer.setTerminalSize(rows, columns);
  }
  // The model's rows the terminal has.
  int shownRows() const { return std::min(terminal.rows(), 25); }

  // Renders what changed since the last call and shows it on the terminal.
  std::string render() {
    const std::string out = renderer.render(screen, listener.scrolls, listener.cleared);
    listener.scrolls = 0;
    listener.cleared = false;
    terminal.feed(out);
    return out;
  }
  void write(std::string_view text) {
    for (char c : text) screen.writeByte(static_cast<unsigned char>(c));
  }
  void put(int row, int column, std::string_view text) {
    for (char c : text) screen.putCell(row, column++, static_cast<unsigned char>(c));
  }
  // Another program fills the terminal; the model becomes foreign.
  void otherProgramDraws() {
    render();  // handing over presents the model first
    terminal.feed(renderer.handOver(screen));
    for (int r = 1; r <= shownRows(); ++r) {
      for (int c = 1; c <= 80; ++c) {
        const int mark = 1000 + (r - 1) * 80 + (c - 1);
        terminal.setCell(r, c, mark);
        listener.marks[static_cast<std::size_t>((r - 1) * 80 + (c - 1))] = mark;
      }
    }
    int row = std::min(screen.row(), shownRows());
    int column = screen.column();
    terminal.feed(renderer.takeBack(row, column));
    screen.markAllForeign();
  }
  // The terminal shows the model: its own cells as glyphs, foreign cells
  // as the other program left them, the cursor where the model has it.
  void expectTerminalShowsModel() { expectTerminalShows(screen); }
  void expectTerminalShows(const Screen& shown) {
    for (int r = shownRows() + 1; r <= terminal.rows(); ++r) {
      for (int c = 1; c <= 80; ++c) ASSERT_EQ(terminal.cell(r, c), ' ') << "row " << r;
    }
    for (int r = 1; r <= shownRows(); ++r) {
      for (int c = 1; c <= 80; ++c) {
        const std::size_t i = static_cast<std::size_t>((r - 1) * 80 + (c - 1));
        const int expected = shown.foreign(r, c)     ? listener.marks[i]
                             : shown.cell(r, c) == 0 ? ' '
                                                     : shown.cell(r, c);
        ASSERT_EQ(terminal.cell(r, c), expected) << "row " << r << ", column " << c;
      }
    }
    EXPECT_EQ(terminal.row(), std::min(shown.row(), shownRows()));
    EXPECT_EQ(terminal.column(), std::min(shown.column(), 80));
  }

  Screen screen;
  Listener listener;
  Renderer renderer;
  FakeTerminal terminal;
};

TEST_F(RendererTest, FirstUpdateSetsTheScrollRegionAndErases) {
  EXPECT_EQ(render(), Reset + "\x1b[1;24r\x1b[2J");
  EXPECT_EQ(render(), "");  // nothing changed
}

TEST_F(RendererTest, SendsOnlyChangedCellsAndTheCursor) {
  write("Name? ");
  EXPECT_EQ(render(), Reset + "\x1b[1;24r\x1b[2JName? ");
  write("A");  // one typed key: the cursor's natural advance does the move
  EXPECT_EQ(render(), "A");
  put(5, 10, "Hi");
  EXPECT_EQ(render(), "\x1b[5;10HHi\x1b[1;8H");
  screen.putCell(1, 1, 'N');  // unchanged content is not sent again
  EXPECT_EQ(render(), "");
  expectTerminalShowsModel();
}

// One change to a row that shows "abcdefghij" with the cursor behind it,
// and the bytes that make it: the shortest move or erase for each.
struct ChangeCase {
  const char* name;
  int row, column;  // where the cursor goes
  int putRow;       // 0: no cell changes
  int putColumn;
  const char* cells;  // written at putRow, putColumn
  const char* bytes;  // what the renderer sends
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class RendererChange : public RendererTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RendererChange, SendsTheShortestBytes) {
  const ChangeCase& c = GetParam();
  render();
  put(3, 1, "abcdefghij");
  screen.setCursor(3, 11);
  render();
  if (c.putRow > 0) put(c.putRow, c.putColumn, c.cells);
  screen.setCursor(c.row, c.column);
  EXPECT_EQ(render(), c.bytes);
  expectTerminalShowsModel();
}

INSTANTIATE_TEST_SUITE_P(Moves, RendererChange,
                         ::testing::Values(
                             // Left within the row: BS, then CR and glyphs, CUB or CR alone.
                             ChangeCase{"leftOne", 3, 10, 0, 0, "", "\b"},
                             ChangeCase{"leftThree", 3, 8, 0, 0, "", "\b\b\b"},
                             ChangeCase{"leftToColumnThree", 3, 3, 0, 0, "", "\rab"},
                             ChangeCase{"leftToColumnOne", 3, 1, 0, 0, "", "\r"},
                             ChangeCase{"leftFarFromColumnOne", 3, 6, 0, 0, "", "\x1b[5D"},
                             // Right: the glyphs shown, CUF, or CUP where that is no longer.
                             ChangeCase{"rightOverBlanks", 3, 13, 0, 0, "", "  "},
                             ChangeCase{"rightFar", 3, 40, 0, 0, "", "\x1b[29C"},
                             // Other rows: CR LF to the start of the next, otherwise CUP.
                             ChangeCase{"nextRowStart", 4, 1, 0, 0, "", "\r\n"},
                             ChangeCase{"nextRowFurther", 4, 9, 0, 0, "", "\x1b[4;9H"},
                             ChangeCase{"rowAbove", 2, 1, 0, 0, "", "\x1b[2H"},
                             // Changed cells: the unchanged ones between are sent again where
                             // that is shorter than a move.
                             ChangeCase{"overwriteInPlace", 3, 5, 3, 1, "X", "\rXbcd"},
                             ChangeCase{"twoCellsApart", 3, 5, 3, 1, "XbcY", "\rXbcY"},
                             // Backspace at the end of a reply: the cell blanked, the cursor on it.
                             ChangeCase{"rubOut", 3, 10, 3, 10, " ", "\b \b"},
                             // A row cut short: EL instead of eight blanks.
                             ChangeCase{"cutShort", 3, 3, 3, 3, "        ", "\rab\x1b[K"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RendererTest, NeverUsesLineFeedToLeaveTheBottomMargin) {
  render();
  put(24, 80, "E");
  put(25, 1, "F");
  screen.setCursor(25, 2);
  EXPECT_EQ(render(), "\x1b[24;80HE\x1b[25HF");
  expectTerminalShowsModel();
}

// The row-full cursor shows on column 80.  An 80-column terminal shows it
// there by itself; on a wider one the cursor has gone on to column 81, and
// a CUP, counted in the update, puts it back.
struct RowFullCase {
  const char* name;
  int columns;
  const char* fill;     // the update that fills row 1
  const char* rewrite;  // a new glyph for column 80
  const char* nextRow;  // then "x" at the start of row 2
  const char* oneLeft;  // then row 2 filled too, and the cursor to column 79
};

void PrintTo(const RowFullCase& c, std::ostream* os) { *os << c.name; }

class RendererRowFull : public RendererTest, public ::testing::WithParamInterface<RowFullCase> {};

TEST_P(RendererRowFull, CursorShowsOnColumnEighty) {
  const RowFullCase& c = GetParam();
  useSize(25, c.columns);
  render();
  write(std::string(80, 'w'));
  EXPECT_EQ(screen.column(), RowFullColumn);
  EXPECT_EQ(render(), c.fill);
  expectTerminalShowsModel();
  // A new glyph for column 80 needs a CUP first where the terminal is about
  // to wrap, or it would land on the next row.
  screen.putCell(1, 80, 'X');
  screen.setCursor(1, 80);
  EXPECT_EQ(render(), c.rewrite);
  expectTerminalShowsModel();
  // From the row-full state only CUP moves, even to the next row or one
  // column left.
  screen.setCursor(1, 81);
  render();
  write("x");  // the model starts a new line first
  EXPECT_EQ(render(), c.nextRow);
  expectTerminalShowsModel();
  write(std::string(79, 'y'));
  render();
  expectTerminalShowsModel();
  screen.setCursor(2, 79);
  EXPECT_EQ(render(), c.oneLeft);
  expectTerminalShowsModel();
}

INSTANTIATE_TEST_SUITE_P(
    Widths, RendererRowFull,
    ::testing::Values(
        // No move after the last glyph, and none may follow it but CUP.
        RowFullCase{
            "eightyColumns", 80,
            "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
            "\x1b[1;80HX", "\x1b[2Hx", "\x1b[2;79H"},
        // Back to column 80 after the last glyph; from there a glyph for
        // column 80 needs no move, and the next row or column 79 is near.
        RowFullCase{
            "wider", 120,
            "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"
            "\x1b[1;80H",
            "X\x1b[1;80H", "\r\nx", "\b"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RendererTest, ScrollsRowsOneToTwentyFourOnTheTerminal) {
  for (int r = 1; r <= 24; ++r) put(r, 1, "row " + std::to_string(r));
  put(25, 1, "bottom");
  screen.setCursor(24, 1);
  render();
  screen.newLine();
  write("new");
  EXPECT_EQ(render(), "\nnew");
  expectTerminalShowsModel();
  EXPECT_EQ(screen.rowTrimmed(25), "bottom");
  screen.newLine();
  screen.newLine();
  screen.newLine();
  EXPECT_EQ(render(), "\r\n\n\n");
  expectTerminalShowsModel();
}

TEST_F(RendererTest, ManyScrollsEraseInsteadOfScrolling) {
  for (int r = 1; r <= 24; ++r) put(r, 1, std::string(80, static_cast<char>('a' + r)));
  put(25, 1, "bottom");
  screen.setCursor(24, 1);
  render();
  for (int i = 0; i < 30; ++i) {
    write("line " + std::to_string(i));
    screen.newLine();
  }
  const std::string out = render();
  // To column 80 of row 24, where ED 1 blanks rows 1-24.
  EXPECT_EQ(out.rfind("\x1b[79C\x1b[1J", 0), 0u) << out;
  expectTerminalShowsModel();
  EXPECT_EQ(terminal.cell(25, 1), 'b');
}

// After a clear the terminal's cells are still known: a screen that repeats
// much of the last one is sent as its differences, with no erase.
TEST_F(RendererTest, ClearSendsOnlyWhatDiffersFromTheLastScreen) {
  const auto page = [&](const std::string& number) {
    screen.clear();
    write("Listing            page " + number);
    screen.newLine();
    for (int r = 0; r < 20; ++r) {
      write(number + std::to_string(r) + " NAME.ZIP");
      screen.newLine();
    }
  };
  page("1");
  render();
  page("2");
  const std::string out = render();
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << out;
  EXPECT_LT(out.size(), 150u) << out;
  expectTerminalShowsModel();
}

TEST_F(RendererTest, ClearOfAFullScreenErases) {
  for (int r = 1; r <= 25; ++r) put(r, 1, std::string(80, 'x'));
  render();
  screen.clear();
  write("X");
  EXPECT_EQ(render(), "\x1b[2JX");  // the cursor is home already
  expectTerminalShowsModel();
}

// Cells another program drew are not known: a clear must still blank them.
TEST_F(RendererTest, ClearAfterAnotherProgramErasesForReal) {
  write("before");
  otherProgramDraws();
  screen.clear();
  write("after");
  const std::string out = render();
  EXPECT_EQ(out.rfind("\x1b[2J", 0), 0u) << out;
  expectTerminalShowsModel();
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) ASSERT_LT(terminal.cell(r, c), 1000) << r << "," << c;
  }
}

// A row that the other program may have written on is blanked cell by
// cell or by EL, never left as it was, once the model writes there.
TEST_F(RendererTest, UnknownCellsOfAnOwnRowAreWritten) {
  otherProgramDraws();
  screen.setCursor(5, 1);
  write(std::string(80, ' '));  // the model's own blanks over the other output
  screen.setCursor(5, 1);
  const std::string out = render();
  EXPECT_EQ(out, "\x1b[5H\x1b[K") << out;
  expectTerminalShowsModel();
}

TEST_F(RendererTest, LeavesForeignCellsAlone) {
  write("before");
  render();
  otherProgramDraws();
  screen.setCursor(3, 1);
  write("abc");
  EXPECT_EQ(render(), "\x1b[3Habc");  // only the model's own cells
  expectTerminalShowsModel();
  screen.setCursor(24, 1);
  screen.newLine();  // the other program's output scrolls with the model
  write("z");
  render();
  expectTerminalShowsModel();
  EXPECT_GE(terminal.cell(1, 1), 1000);
}

// Redrawing the few own cells in place would be shorter than scrolling,
// but the other program's output must move up with the model.
TEST_F(RendererTest, ForeignCellsScrollWithTheModel) {
  otherProgramDraws();
  screen.setCursor(24, 1);
  for (int i = 0; i < 3; ++i) screen.newLine();
  for (int r = 22; r <= 24; ++r) put(r, 1, std::string(80, 'z'));
  const std::string out = render();
  EXPECT_EQ(out.rfind("\x1b[24H\n\n\n", 0), 0u) << out;
  expectTerminalShowsModel();
}

// The terminal sizes the renderer meets: the model's own, one row less, and
// taller and wider than the model.
struct TerminalSize {
  const char* name;
  int rows;
  int columns;
};

void PrintTo(const TerminalSize& c, std::ostream* os) { *os << c.name; }

class RendererSized : public RendererTest, public ::testing::WithParamInterface<TerminalSize> {
 protected:
  void SetUp() override { useSize(GetParam().rows, GetParam().columns); }
};

INSTANTIATE_TEST_SUITE_P(Sizes, RendererSized,
                         ::testing::Values(TerminalSize{"model", 25, 80},
                                           TerminalSize{"oneRowLess", 24, 80},
                                           TerminalSize{"largerThanTheModel", 40, 120}),
                         [](const auto& p) { return std::string(p.param.name); });

// Whatever the model does, the terminal ends up showing it, and nothing is
// sent to a row or column beyond the model or the terminal.
TEST_P(RendererSized, TerminalAlwaysShowsTheModel) {
  std::mt19937 random(7);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 3000; ++step) {
    switch (pick(20)) {
      case 0: screen.newLine(); break;
      case 1: screen.setCursor(1 + pick(25), 1 + pick(81)); break;
      case 2:
        if (pick(10) == 0) screen.clear();
        break;
      case 3:
        if (pick(8) == 0) otherProgramDraws();
        break;
      case 4:
        screen.putCell(1 + pick(25), 1 + pick(80), static_cast<unsigned char>(pick(256)));
        break;
      case 5:
        for (int i = pick(200); i > 0; --i)
          screen.writeByte(static_cast<unsigned char>(32 + pick(224)));
        break;
      default: screen.writeByte(static_cast<unsigned char>(pick(256)));
    }
    if (pick(3) == 0) {
      render();
      ASSERT_NO_FATAL_FAILURE(expectTerminalShowsModel()) << "step " << step;
    }
  }
}

TEST_F(RendererTest, ModelBytesNeverReachTheTerminalRaw) {
  render();
  // A name that tries to clear the screen, ring the bell and move the cursor.
  const std::string name =
      "\x1b[2J\x07\x1b[1;1H\x9b"
      "31m\x0d\x0a\x08\x00";
  put(2, 1, std::string(name.data(), name.size() + 1));
  screen.setCursor(3, 1);
  std::string glyphs;
  for (char c : std::string(name.data(), name.size() + 1))
    glyphs += cp437Utf8(static_cast<unsigned char>(c));
  for (char c : glyphs) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control byte in a glyph";
  EXPECT_NE(glyphs.find("\xe2\x86\x90"), std::string::npos);  // ESC shows as its arrow glyph
  EXPECT_NE(glyphs.find("\xe2\x80\xa2"), std::string::npos);  // BEL shows as its bullet glyph
  // The row's glyphs between the renderer's own two moves, and nothing else.
  EXPECT_EQ(render(), "\r\n" + glyphs + "\r\n");
  expectTerminalShowsModel();

  Screen other;
  Renderer ascii(GlyphSet::Ascii);
  ascii.render(other, 0, false);
  other.putCell(2, 1, 0x1B);
  other.putCell(2, 2, 130);
  other.putCell(2, 3, 0);
  other.setCursor(3, 1);
  EXPECT_EQ(ascii.render(other, 0, false), "\r\n?? \r\n");
}

TEST_F(RendererTest, HandOverTakeBackAndFinish) {
  write("Name? ");
  render();
  EXPECT_EQ(renderer.handOver(screen), "\x1b[1;25r\x1b[1;7H");
  EXPECT_EQ(Renderer::cursorReportRequest(), "\x1b[6n");
  // Back where the other program left the cursor, with its modes reset.
  int row = 7;
  int column = 12;
  EXPECT_EQ(renderer.takeBack(row, column), TakeBackReset + "\x1b[1;24r\x1b[7;12H");
  EXPECT_EQ(std::make_pair(row, column), std::make_pair(7, 12));
  screen.markAllForeign();
  screen.setCursor(1, 7);
  EXPECT_EQ(render(), "\x1b[1;7H");
  EXPECT_EQ(renderer.finish(screen), "\x1b[r\x1b[1;7H");
  EXPECT_EQ(renderer.emergencyRestore(screen), "\x18\x1b[r\x1b[1;7H\r\n");
  screen.setCursor(4, 1);
  EXPECT_EQ(renderer.emergencyRestore(screen), "\x18\x1b[r\x1b[4H");
  // A signal's handler sends no more than the first 96 bytes of a restore.
  EXPECT_LE(Renderer::restoreWhileHandedOver().size(), 96u);
  EXPECT_EQ(renderer.smallTerminalNotice(20),
            "\x1b[r\x1b[2J\x1b[HPlease make the\r\nterminal at least 80\r\ncolumns by 24 rows.");
  EXPECT_EQ(renderer.smallTerminalNotice(6),
            "\x1b[r\x1b[2J\x1b[HPlease\r\nmake\r\nthe\r\ntermin\r\nal at\r\nleast\r\n80\r\n"
            "column\r\ns by\r\n24\r\nrows.");
  EXPECT_EQ(render().rfind("\x1b[1;24r\x1b[2J", 0), 0u);  // everything afresh after the notice
}

// Another program's output scrolls in the model's rows the terminal has,
// and no cursor address goes below them: terminals clamp it onto their last
// row, where it would mean another place than the renderer thinks.
TEST_P(RendererSized, HandOverAndTakeBackStayInTheRowsShown) {
  const std::string last = std::to_string(shownRows());
  write("Name? ");
  render();
  std::string out = renderer.handOver(screen);
  EXPECT_EQ(out, "\x1b[1;" + last + "r\x1b[1;7H");
  terminal.feed(out);
  EXPECT_EQ(Renderer::regionForHandOver(terminal.rows()),
            "\x1b"
            "7\x1b[1;" +
                last +
                "r\x1b"
                "8");
  // A cursor below the model or right of column 80 is kept inside it.
  int row = 40;
  int column = 100;
  out = renderer.takeBack(row, column);
  EXPECT_EQ(out, TakeBackReset + "\x1b[1;24r\x1b[" + last + ";80H");
  terminal.feed(out);
  EXPECT_EQ(std::make_pair(row, column), std::make_pair(shownRows(), 80));
  // No answer: a line end at the bottom of the hand-over's region pushes
  // the other program's output up, and the model goes on from row 24.
  terminal.feed(renderer.handOver(screen));
  row = column = 0;
  out = renderer.takeBack(row, column);
  EXPECT_EQ(out, "\x1b[" + last + "H\n" + TakeBackReset + "\x1b[1;24r\x1b[24H");
  terminal.feed(out);
  EXPECT_EQ(std::make_pair(row, column), std::make_pair(24, 1));
  // The model's cursor on row 25, where only another program leaves it.
  screen.setCursor(25, 3);
  EXPECT_EQ(renderer.emergencyRestore(screen), "\x18\x1b[r\x1b[" + last + ";3H\r\n");
  out = renderer.finish(screen);
  EXPECT_EQ(out, "\x1b[r\x1b[" + last + ";3H");
  terminal.feed(out);
}

// A display over the renderer and the terminal model, as the program's
// own: after every update of a whole run the terminal shows the model.
class SessionDisplay : public Display {
 public:
  explicit SessionDisplay(RendererTest& t) : t_(t) {}
  void beforeScroll(const Screen& s) override { t_.listener.beforeScroll(s); }
  void beforeClear(const Screen& s) override { t_.listener.beforeClear(s); }
  void present(const Screen& s) override {
    t_.terminal.feed(t_.renderer.render(s, t_.listener.scrolls, t_.listener.cleared));
    t_.listener.scrolls = 0;
    t_.listener.cleared = false;
    ++presents;
    t_.expectTerminalShows(s);
    if (::testing::Test::HasFailure()) throw std::runtime_error("the terminal differs");
  }
  void beep() override {}
  // The command's lines went into the model, but on a real terminal they
  // are the other program's: every cell gets a mark of its own, and the
  // model's cells become foreign.
  void handOver(const Screen& s) override {
    present(s);
    t_.terminal.feed(t_.renderer.handOver(s));
  }
  void takeBack(Screen& s, int& row, int& column) override {
    for (int r = 1; r <= t_.shownRows(); ++r) {
      for (int c = 1; c <= 80; ++c) {
        const int mark = 2000 + ++marks_ % 5000;
        t_.terminal.setCell(r, c, mark);
        t_.listener.marks[static_cast<std::size_t>((r - 1) * 80 + (c - 1))] = mark;
      }
    }
    // Like a listing that fills the terminal: the cursor left on its last
    // row.
    row = t_.shownRows();
    column = 1;
    t_.terminal.feed(t_.renderer.takeBack(row, column));
    s.markAllForeign();
  }
  bool isTerminal() const override { return true; }
  void finish(const Screen& s) override {
    present(s);
    t_.terminal.feed(t_.renderer.finish(s));
  }
  int presents = 0;

 private:
  RendererTest& t_;
  int marks_ = 0;
};

TEST_P(RendererSized, EveryScreenOfAWholeRunIsShown) {
  test::ScriptedKeys keys;
  SessionDisplay display(*this);
  test::FixedClock clock;
  Console console(display, keys, clock);
  test::MemoryFileSystem fs;
  fs.files[RecordFileName] = test::recordFile(test::numberedNames(190));
  test::FakeCommandRunner commands;
  commands.output = {" Directory of C:\\", "", "A.ZIP   B.ZIP", "        2 File(s)"};
  // Names, a directory listing, a too long name, a duplicate, then the
  // review with a fix, the save and three listing pages.
  keys.line("new1.zip").line("zip").line("abcdefghijklmnop").line("").line("F0002.ZIP");
  keys.type("mis").key(Key::of(Key::Kind::Left)).key(Key::of(Key::Kind::Backspace)).line("x");
  keys.line("").line("n").line("191").line("fixed.zip").line("y");
  keys.line("y").line("y").line("").line("").line("").line("");
  qb::runProgram({console, fs, commands});
  // The whole road was taken: the listing ended and the record was saved.
  EXPECT_EQ(console.screen().rowTrimmed(1), "End of program.");
  EXPECT_EQ(commands.commands.size(), 1u);
  const std::string& saved = fs.files[RecordFileName];
  EXPECT_EQ(saved.substr(0, 19), "\"Downloads\"\r\n192\r\n\"");
  EXPECT_NE(saved.find("\"FIXED.ZIP\"\r\n\"MX\"\r\n"), std::string::npos);
  EXPECT_GT(display.presents, 40);
}

TEST_F(RendererTest, ByteCounts) {
  for (int r = 1; r <= 25; ++r) put(r, 1, std::string(80, static_cast<char>('A' + r % 26)));
  screen.setCursor(1, 1);
  const std::size_t fullScreen = render().size();
  expectTerminalShowsModel();
  // 2000 glyphs; from each full row a CUP to the next (rows 2 to 9 in four
  // bytes, 10 to 25 in five), the cursor home, the setup, and the resets of
  // the first update.
  EXPECT_EQ(fullScreen, 2000u + 8 * 4 + 16 * 5 + 3 + 11 + 72);
  EXPECT_EQ(Reset.size(), 72u);
  screen.setCursor(10, 5);
  render();
  screen.writeByte('!');
  EXPECT_EQ(render().size(), 1u);
}

}  // namespace
}  // namespace qb
