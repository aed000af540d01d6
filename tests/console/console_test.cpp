// The console's printing rules and its line input, in process.
#include "console/console.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "console/lineeditor.h"
#include "support/test_console.h"

namespace qb {
namespace {

using test::TestConsole;

std::string rowOf(const Console& console, int row) { return console.screen().rowTrimmed(row); }

// One print that starts at startColumn on row 1, and the cell where its first character must land.
// Rows and columns count from 1, and a row holds 80 columns. An item that does not fit in the rest
// of the row moves whole to the next one.
struct FitCase {
  const char* name;
  int startColumn;
  std::string item;  // printed with printText
  bool asNumber;     // print 123 as a number item instead
  int row;           // where the item's first character lands
  int column;
};

// googletest calls this to show a parameter, so a failing case prints its name instead of a dump
// of its bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitRule : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitRule, ItemStartsWhereItFits) {
  const FitCase& c = GetParam();
  TestConsole tc;
  Console& con = tc.console;
  con.tabTo(c.startColumn);
  ASSERT_EQ(con.screen().column(), c.startColumn);
  if (c.asNumber) {
    con.printNumber(123);
  } else {
    con.printText(c.item);
  }
  // A number item begins with the blank that stands in the sign's place, so the cell to look at
  // holds ' ' and not '1'. An untouched cell looks the same, which is why the whole item is
  // compared below.
  const char first = c.asNumber ? ' ' : c.item.front();
  EXPECT_EQ(static_cast<char>(con.screen().cell(c.row, c.column)), first);
  if (c.asNumber) {
    // rowBytes is indexed from 0 and columns from 1, hence the minus one.
    EXPECT_EQ(con.screen().rowBytes(c.row).substr(static_cast<std::size_t>(c.column - 1), 5),
              " 123 ");
  }
}

// From column 75, six characters fill 75 to 80 and stay; a seventh would need column 81, so that
// item starts on row 2. The number 123 takes five cells with its two blanks: from 76 it ends in
// 80, from 77 it does not fit. A 100-character item fits no row, so it starts at once in column 1,
// but from column 2 it first goes to a fresh row.
INSTANTIATE_TEST_SUITE_P(
    Console, FitRule,
    ::testing::Values(FitCase{"sixAt75Fits", 75, "ABCDEF", false, 1, 75},
                      FitCase{"sevenAt75Wraps", 75, "ABCDEFG", false, 2, 1},
                      FitCase{"fiveAt75", 75, "ABCDE", false, 1, 75},
                      FitCase{"numberAt77Wraps", 77, "", true, 2, 1},
                      FitCase{"numberAt76Fits", 76, "", true, 1, 76},
                      FitCase{"longItemAtColumn1", 1, std::string(100, 'x'), false, 1, 1},
                      FitCase{"longItemAtColumn2", 2, std::string(100, 'y'), false, 2, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// After 80 characters the cursor reports column 81 and stays on row 1: the row is full, but the
// wrap is put off. The line end then uses up that pending wrap. Wrapping at once would make
// newLine step down a second time and leave row 2 empty.
TEST(Console, TextEndingInColumn80ThenLineEndLeavesNoEmptyRow) {
  TestConsole tc;
  Console& con = tc.console;
  con.printText(std::string(80, 'a'));
  EXPECT_EQ(con.screen().row(), 1);
  EXPECT_EQ(con.screen().column(), 81);
  con.newLine();
  EXPECT_EQ(con.screen().row(), 2);
  EXPECT_EQ(con.screen().column(), 1);
  con.printText("b");
  EXPECT_EQ(rowOf(con, 2), "b");
}

// The pending wrap happens when the 81st character arrives: "b" lands in row 2, column 1, and the
// cursor moves on to column 2.
TEST(Console, RowFullStateWrapsBeforeTheNextCharacter) {
  TestConsole tc;
  Console& con = tc.console;
  con.writeRaw(std::string(80, 'a') + "b");
  EXPECT_EQ(rowOf(con, 2), "b");
  EXPECT_EQ(con.screen().column(), 2);
}

// One tab from column from to column to, starting on row 1. The blank count is compared just for
// the cases that end on row 2.
struct TabCase {
  int from;
  int to;
  int row;  // cursor afterwards
  int column;
  int blanksOnFinalRow;  // blanks written on the row the cursor ends on
};

TEST(Console, TabToCases) {
  const TabCase cases[] = {
      {13, 38, 1, 38, 25},
      {10, 5, 2, 5, 4},
      {10, 0, 2, 1, 0},
      {1, 0, 1, 1, 0},
      {1, 81, 1, 1, 0},
      {1, 85, 1, 5, 4},
      {40, 40, 1, 40, 0},
      // One column past the target: a new line, then blanks up to it.
      {10, 9, 2, 9, 8},
  };
  for (const TabCase& c : cases) {
    TestConsole tc;
    Console& con = tc.console;
    con.writeRaw(std::string(static_cast<std::size_t>(c.from - 1), 'x'));
    con.tabTo(c.to);
    EXPECT_EQ(con.screen().row(), c.row) << c.from << " -> " << c.to;
    EXPECT_EQ(con.screen().column(), c.column) << c.from << " -> " << c.to;
    if (c.row == 2) {
      EXPECT_EQ(con.screen().rowBytes(2).substr(0, static_cast<std::size_t>(c.blanksOnFinalRow)),
                std::string(static_cast<std::size_t>(c.blanksOnFinalRow), ' '));
    }
  }
}

// A full row counts as column 81, which lies right of 5, so the tab goes on to row 2 without
// leaving a blank row between.
TEST(Console, TabToFromRowFullStartsANewLine) {
  TestConsole tc;
  tc.console.printText(std::string(80, 'a'));
  tc.console.tabTo(5);
  EXPECT_EQ(tc.console.screen().row(), 2);
  EXPECT_EQ(tc.console.screen().column(), 5);
}

// Rows 1 to 25 and columns 1 to 80 are accepted, so the table steps just outside each edge. A
// refused move throws, and the Failure carries the step number last set with enterStep.
TEST(Console, MoveCursorAcceptsTheScreenAndRefusesTheRest) {
  TestConsole tc;
  Console& con = tc.console;
  con.printText(std::string(80, 'a'));  // row-full state is dropped by a move
  con.moveCursor(25, 80);
  EXPECT_EQ(con.screen().row(), 25);
  EXPECT_EQ(con.screen().column(), 80);
  const int bad[][2] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, -1}};
  for (const auto& rc : bad) {
    enterStep(512);
    try {
      con.moveCursor(rc[0], rc[1]);
      ADD_FAILURE() << rc[0] << "," << rc[1] << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, FailureCode::IllegalFunctionCall);
      EXPECT_EQ(f.step, 512);
    }
  }
}

TEST(Console, ScrollingMovesRows1To24AndKeepsRow25) {
  TestConsole tc;
  Console& con = tc.console;
  con.moveCursor(25, 1);
  con.writeRaw("status");
  con.moveCursor(1, 1);
  for (int i = 1; i <= 24; ++i) {
    con.printText("line " + std::to_string(i));
    con.newLine();
  }
  EXPECT_EQ(rowOf(con, 1), "line 2");
  EXPECT_EQ(rowOf(con, 23), "line 24");
  EXPECT_EQ(rowOf(con, 24), "");
  EXPECT_EQ(rowOf(con, 25), "status");
  EXPECT_EQ(con.screen().row(), 24);
  EXPECT_EQ(tc.display.scrolls, 1);
}

TEST(Console, LineEndOnRow25ScrollsAndReturnsToRow24) {
  TestConsole tc;
  Console& con = tc.console;
  con.moveCursor(24, 1);
  con.writeRaw("last");
  con.moveCursor(25, 1);
  con.newLine();
  EXPECT_EQ(con.screen().row(), 24);
  EXPECT_EQ(rowOf(con, 23), "last");
}

// A positive number prints with a blank before and after it, so the texts around it need none of
// their own. For -1 the minus sign takes the leading blank's place and the trailing blank remains.
TEST(Console, NumberItemsCarryTheirBlanks) {
  TestConsole tc;
  Console& con = tc.console;
  con.printText("WARNING: You have room for only");
  con.printNumber(5);
  con.printText("more filenames!");
  con.newLine();
  con.printNumber(-1);
  con.printText("|");
  EXPECT_EQ(rowOf(con, 1), "WARNING: You have room for only 5 more filenames!");
  EXPECT_EQ(rowOf(con, 2), "-1 |");
}

TEST(Console, ClearScreenBlanksEverythingAndHomesTheCursor) {
  TestConsole tc;
  Console& con = tc.console;
  con.moveCursor(25, 3);
  con.writeRaw("x");
  con.clearScreen();
  EXPECT_SCREEN(con.screen(), "");
  EXPECT_EQ(con.screen().row(), 1);
  EXPECT_EQ(con.screen().column(), 1);
}

// ----- line input -----

Key k(Key::Kind kind) { return Key::of(kind); }

// Keys fed to the editor before Enter, with the reply and the number of beeps they must give.
struct EditCase {
  const char* name;
  std::vector<Key> keys;  // before Enter
  std::string reply;      // what the editor returns
  int beeps;
};

// The cast keeps bytes from 0x80 up from turning negative where char is signed.
std::vector<Key> typed(std::string_view s) {
  std::vector<Key> keys;
  for (char c : s) keys.push_back(Key::typed(static_cast<unsigned char>(c)));
  return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using KK = Key::Kind;

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class LineEditing : public ::testing::TestWithParam<EditCase> {};

// Runs the editor directly on the console's screen, without a prompt, so the reply starts in row
// 1, column 1. The keys are queued first because run reads them until Enter.
TEST_P(LineEditing, KeysGiveTheReply) {
  const EditCase& c = GetParam();
  TestConsole tc;
  for (const Key& key : c.keys) tc.keys.key(key);
  tc.keys.enter();
  LineEditor editor(tc.console.screen(), tc.display, tc.keys);
  const Text reply = editor.run();
  EXPECT_EQ(reply, c.reply);
  EXPECT_EQ(tc.display.beeps, c.beeps);
  // The screen shows the reply as it ended.
  std::string shown = c.reply;
  // rowTrimmed drops trailing blanks, so the expected text loses them too. For an empty or blank
  // reply find_last_not_of gives npos, npos + 1 is 0, and the whole string goes.
  shown.erase(shown.find_last_not_of(' ') + 1);
  EXPECT_EQ(tc.console.screen().rowTrimmed(1), shown);
}

// Typing overwrites until Insert is pressed. A tab adds blanks up to the next multiple of eight,
// so "ab" grows to 8 characters and "12345678" to 16. Some literals are split after a hex escape
// because the next letter is itself a hex digit: "\x1cc" would be one escape, not a control byte
// and a c.
INSTANTIATE_TEST_SUITE_P(
    Console, LineEditing,
    ::testing::Values(
        EditCase{"plain", typed("abc"), "abc", 0},
        EditCase{"overwrite", typed("abc") + std::vector<Key>{k(KK::Home)} + typed("X"), "Xbc", 0},
        EditCase{"insert",
                 typed("abc") + std::vector<Key>{k(KK::Home), k(KK::Insert)} + typed("XY"), "XYabc",
                 0},
        EditCase{"insertByCtrlR", typed("abc") + typed("\x0b\x12") + typed("Z"), "Zabc", 0},
        EditCase{"backspace", typed("abc") + std::vector<Key>{k(KK::Backspace)}, "ab", 0},
        EditCase{"ctrlH", typed("abc\x08"), "ab", 0},
        EditCase{"backspaceAtStartRemovesUnderCursor",
                 typed("abc") + std::vector<Key>{k(KK::Home), k(KK::Backspace)}, "bc", 0},
        EditCase{"delete", typed("abc") + std::vector<Key>{k(KK::Left), k(KK::Delete)}, "ab", 0},
        EditCase{"leftThenType", typed("abc") + std::vector<Key>{k(KK::Left)} + typed("Z"), "abZ",
                 0},
        EditCase{"ctrlBracketIsLeft", typed("abc\x1d") + typed("Z"), "abZ", 0},
        EditCase{"rightAtEndTypesBlank", typed("ab") + std::vector<Key>{k(KK::Right)} + typed("c"),
                 "ab c", 0},
        EditCase{"ctrlBackslashIsRight", typed("ab\x1c") + typed("c"), "ab c", 0},
        EditCase{"homeEnd", typed("abc") + std::vector<Key>{k(KK::Home), k(KK::End)} + typed("d"),
                 "abcd", 0},
        EditCase{"ctrlKHomeCtrlNEnd", typed("abc\x0b") + typed("X\x0e") + typed("Y"), "XbcY", 0},
        EditCase{"wordLeft", typed("one two") + std::vector<Key>{k(KK::CtrlLeft)} + typed("X"),
                 "one Xwo", 0},
        EditCase{
            "wordLeftTwiceOverPunctuation",
            typed("ab.cd..ef") + std::vector<Key>{k(KK::CtrlLeft), k(KK::CtrlLeft)} + typed("X"),
            "ab.Xd..ef", 0},
        EditCase{"wordRight",
                 typed("one two") + std::vector<Key>{k(KK::Home), k(KK::CtrlRight)} + typed("X"),
                 "one Xwo", 0},
        EditCase{"ctrlFAtLastWordGoesToEnd", typed("one\x0b\x06") + typed("X"), "oneX", 0},
        EditCase{"ctrlEndCuts",
                 typed("abcdef") + std::vector<Key>{k(KK::Home), k(KK::Right), k(KK::CtrlEnd)}, "a",
                 0},
        EditCase{"ctrlECuts", typed("abcdef\x0b\x05"), "", 0},
        EditCase{"tab", typed("ab\t") + typed("c"), "ab      c", 0},
        EditCase{"tabAtEight", typed("12345678\t") + typed("c"), "12345678        c", 0},
        EditCase{"escapeClears", typed("abc") + std::vector<Key>{k(KK::Escape)} + typed("d"), "d",
                 0},
        EditCase{"ctrlUClears", typed("abc\x15") + typed("d"), "d", 0},
        EditCase{"functionKeysAndCtrlJIgnored",
                 typed("a") + std::vector<Key>{Key::of(KK::Function, 1)} + typed("\n") + typed("b"),
                 "ab", 0},
        EditCase{"refusedKeysBeep",
                 typed("a") + std::vector<Key>{k(KK::Refused)} + typed("\x07\x0c") + typed("b"),
                 "ab", 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LineInput, TypedControlBytesAreKept) {
  TestConsole tc;
  tc.keys.type("a\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a").enter();
  EXPECT_EQ(tc.console.inputString(""), "a\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a");
}

TEST(LineInput, The256thCharacterBeepsAndTheReplyKeeps255) {
  TestConsole tc;
  tc.keys.type(std::string(256, 'x')).enter();
  EXPECT_EQ(tc.console.inputString(""), std::string(255, 'x'));
  EXPECT_EQ(tc.display.beeps, 1);
}

// With 255 characters in place, "a" replaces the first one. After Insert, "b" would make 256, so
// it is refused with the one beep.
TEST(LineInput, InsertAtTheLimitBeepsButOverwriteStillWorks) {
  TestConsole tc;
  tc.keys.type(std::string(255, 'x')).key(k(KK::Home)).type("a");
  tc.keys.key(k(KK::Insert)).type("b").enter();
  EXPECT_EQ(tc.console.inputString(""), "a" + std::string(254, 'x'));
  EXPECT_EQ(tc.display.beeps, 1);
}

// The prompt takes 6 columns, so the 100 characters fill row 1 and run 26 cells into row 2. After
// Escape both rows have to be blanked behind "ab".
TEST(LineInput, ShrinkingReplyLeavesNoTrace) {
  TestConsole tc;
  tc.keys.type(std::string(100, 'x')).key(k(KK::Escape)).type("ab").snap().enter();
  tc.console.writeRaw("Name: ");
  EXPECT_EQ(tc.console.inputString(""), "ab");
  EXPECT_SCREEN(tc.console.screen(), "\nName: ab\n");
  ASSERT_EQ(tc.keys.pictures.size(), 1U);
  EXPECT_EQ(tc.keys.pictures[0], test::picture("Name: ab"));
}

TEST(LineInput, LongReplyWrapsAndScrollsAtTheBottom) {
  TestConsole tc;
  tc.console.moveCursor(24, 1);
  tc.console.writeRaw(std::string(70, '-'));
  tc.keys.type(std::string(20, 'y')).enter();
  tc.console.inputString("");
  // The prompt row scrolled up by one to make room, then Enter scrolled again.
  EXPECT_EQ(rowOf(tc.console, 22), std::string(70, '-') + std::string(10, 'y'));
  EXPECT_EQ(rowOf(tc.console, 23), std::string(10, 'y'));
  EXPECT_EQ(tc.console.screen().row(), 24);
}

TEST(LineInput, ReplyEndingInColumn80EndsTheLineOnce) {
  TestConsole tc;
  tc.keys.type(std::string(78, 'z')).enter();
  tc.console.inputString("> ");
  EXPECT_EQ(tc.console.screen().row(), 2);
  EXPECT_EQ(tc.console.screen().column(), 1);
}

TEST(LineInput, RedoFromStartLayout) {
  TestConsole tc;
  tc.keys.line("a,b").line("  abc  ");
  EXPECT_EQ(tc.console.inputString("Name? "), "abc");
  EXPECT_SCREEN(tc.console.screen(), R"(
Name? a,b

Redo from start
Name?   abc
)");
}

// 1E39 is too large for a float and gives both messages; 12abc gives just the redo. The prompt is
// printed again after each.
TEST(LineInput, ConversionMessageStandsOnItsOwnRow) {
  TestConsole tc;
  tc.keys.line("1E39").line("12abc").line("7%");
  EXPECT_EQ(tc.console.inputNumber("N "), 7.0F);
  EXPECT_SCREEN(tc.console.screen(), R"(
N 1E39

Overflow
Redo from start
N 12abc

Redo from start
N 7%
)");
}

// Home puts the cursor on the reply's first character, yet the break must leave it behind the
// last: 7 columns of prompt and 3 of reply make column 11, still on row 1.
TEST(LineInput, BreakLeavesTheCursorBehindTheReply) {
  TestConsole tc;
  tc.keys.type("abc").key(k(KK::Home)).type("\x03");
  tc.console.writeRaw("Enter: ");
  EXPECT_THROW(tc.console.inputString(""), BreakRequest);
  EXPECT_EQ(tc.console.screen().row(), 1);
  EXPECT_EQ(tc.console.screen().column(), 11);
  EXPECT_GE(tc.keys.discards, 1);
}

// Six keys are pressed: a, b, Home, Insert, X and Enter. A snap takes a picture and is not a key,
// so it adds no present.
TEST(LineInput, ReplyIsRedrawnBeforeEveryKey) {
  TestConsole tc;
  tc.keys.type("ab").snap().key(k(KK::Home)).key(k(KK::Insert)).type("X").snap().enter();
  tc.console.inputString("");
  ASSERT_EQ(tc.keys.pictures.size(), 2U);
  EXPECT_EQ(tc.keys.pictures[0], test::picture("ab"));
  EXPECT_EQ(tc.keys.pictures[1], test::picture("Xab"));
  EXPECT_EQ(tc.display.presents, 6);  // one per key
}

}  // namespace
}  // namespace qb
