#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "console/posix/cp437.h"
#include "console/posix/redirected.h"

namespace qb {
namespace {

// A transcript written to a temporary file and read back.
class TranscriptTest : public ::testing::Test {
 protected:
  TranscriptTest() : file_(std::tmpfile()), display(fileno(file_)) { screen.setListener(&display); }
  ~TranscriptTest() override { std::fclose(file_); }

  std::string text() const {
    std::string all;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }
  void line(std::string_view text) {
    for (char c : text) screen.writeByte(static_cast<unsigned char>(c));
    screen.newLine();
  }

  std::FILE* file_;
  TranscriptDisplay display;
  Screen screen;
};

TEST_F(TranscriptTest, WritesTheFinalScreenWithoutTrailingBlanks) {
  line("Hello   ");
  line("");
  line("World");
  screen.setCursor(10, 5);  // empty rows after the last text are left out
  display.present(screen);
  EXPECT_EQ(text(), "");  // nothing is written before the screen is done
  display.finish(screen);
  EXPECT_EQ(text(), "Hello\n\nWorld\n");
}

TEST_F(TranscriptTest, SeparatesScreensWithAFormFeedLine) {
  screen.clear();  // nothing written yet: no separator
  line("first");
  screen.clear();
  screen.clear();  // an empty screen adds no second separator
  line("second");
  screen.clear();
  display.finish(screen);  // the last screen is empty
  EXPECT_EQ(text(), "first\n\f\nsecond\n");
}

TEST_F(TranscriptTest, WritesRowsAsTheyScrollOff) {
  for (int i = 1; i <= 26; ++i) line("line " + std::to_string(i));
  display.present(screen);
  EXPECT_EQ(text(), "line 1\nline 2\nline 3\n");  // rows 1-24 show lines 4 to 26 and an empty row
  display.finish(screen);
  std::string expected;
  for (int i = 1; i <= 26; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(text(), expected);
}

TEST_F(TranscriptTest, WritesEveryByteAsItsGlyph) {
  const std::string bytes = std::string("\x0c\x1b[2J\x07", 6) + '\0' + "\x82" + '\0';
  for (char c : bytes) screen.writeByte(static_cast<unsigned char>(c));
  display.finish(screen);
  // form feed, ESC, "[2J", BEL, a blank, e acute; the trailing byte 0 is a
  // trailing blank
  EXPECT_EQ(text(), "\xe2\x99\x80\xe2\x86\x90[2J\xe2\x80\xa2 \xc3\xa9\n");
}

TEST_F(TranscriptTest, HandOverWritesTheRowsAboveTheOtherProgramsOutput) {
  line("Enter a name");
  line("> dir");
  display.handOver(screen);
  EXPECT_EQ(text(), "Enter a name\n> dir\n");
  ASSERT_EQ(write(fileno(file_), "LISTING\n", 8), 8);  // the other program
  int row = -1;
  int column = -1;
  display.takeBack(screen, row, column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);

  line("back");  // written once, after the other program's output
  display.finish(screen);
  EXPECT_EQ(text(), "Enter a name\n> dir\nLISTING\nback\n");
}

TEST_F(TranscriptTest, HandOverIncludesTheCursorRowWhenTextStandsBeforeTheCursor) {
  for (char c : std::string("Name? ")) screen.writeByte(static_cast<unsigned char>(c));
  display.handOver(screen);
  EXPECT_EQ(text(), "Name?\n");
}

TEST_F(TranscriptTest, RowsWrittenAtHandOverAreNotRepeated) {
  for (int i = 1; i <= 20; ++i) line("a" + std::to_string(i));
  display.handOver(screen);  // rows 1-20 written
  int row = 0;
  int column = 0;
  display.takeBack(screen, row, column);
  for (int i = 1; i <= 6; ++i)
    line("b" + std::to_string(i));  // two rows scroll off, already written
  display.handOver(screen);
  screen.clear();  // the written rows count from the top of a new screen
  line("c1");
  display.finish(screen);
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += "a" + std::to_string(i) + "\n";
  for (int i = 1; i <= 6; ++i) expected += "b" + std::to_string(i) + "\n";
  EXPECT_EQ(text(), expected + "\f\nc1\n");
}

// The transcript line of a row, a byte at a time: the plain form that the
// word-at-a-time one must agree with.
std::string plainTranscriptRow(std::string_view row) {
  std::size_t end = row.size();
  while (end > 0 && (row[end - 1] == ' ' || row[end - 1] == '\0')) --end;
  std::string line;
  for (char c : row.substr(0, end)) {
    if (c >= ' ' && c <= '~') {
      line += c;
    } else {
      line += cp437Utf8(static_cast<unsigned char>(c));
    }
  }
  return line + '\n';
}

TEST(TranscriptRow, AgreesWithTheByteByByteFormOnRowsOfEveryMix) {
  std::mt19937 random(15);
  // Mostly text, with blanks, byte 0, the bytes at each end of the text
  // range and outside it, and rows that end in runs of blanks.
  const std::string edges = std::string("\0\x01\x1f \x7e\x7f\x80\xff", 8);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string row(80, ' ');
    const int rare = 1 + static_cast<int>(random() % 40);
    for (char& c : row) {
      c = random() % static_cast<unsigned>(rare) == 0 ? edges[random() % edges.size()]
                                                      : static_cast<char>(' ' + random() % 95);
    }
    const std::size_t blanksFrom = random() % 81;
    for (std::size_t i = blanksFrom; i < row.size(); ++i) {
      row[i] = random() % 6 == 0 ? '\0' : ' ';
    }
    std::string line;
    appendTranscriptRow(line, row);
    ASSERT_EQ(line, plainTranscriptRow(row)) << "trial " << trial;
  }
  std::string empty;
  appendTranscriptRow(empty, std::string(80, ' '));
  EXPECT_EQ(empty, "\n");
}

TEST_F(TranscriptTest, BeepWritesNothing) {
  line("x");
  display.beep();
  display.finish(screen);
  EXPECT_EQ(text(), "x\n");
  EXPECT_FALSE(display.isTerminal());
}

}  // namespace
}  // namespace qb
