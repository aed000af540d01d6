#include "console/screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qb {
namespace {

// What a display hears, with the cursor at each call.
struct Recorder : ScreenListener {
  void beforeScroll(const Screen& s) override {
    events.push_back("scroll " + std::to_string(s.row()) + "," + std::to_string(s.column()));
  }
  void beforeClear(const Screen&) override { events.push_back("clear"); }
  std::vector<std::string> events;
};

// Writing a text at once leaves the model exactly as writing its bytes one
// by one: cells, foreign marks, cursor, scrolls and what the display hears.
TEST(ScreenWriteBytes, SameAsWritingEachByte) {
  std::mt19937 random(11);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Screen bulk, single;
  Recorder heardBulk, heardSingle;
  bulk.setListener(&heardBulk);
  single.setListener(&heardSingle);
  for (int step = 0; step < 4000; ++step) {
    if (pick(50) == 0) {
      bulk.markAllForeign();
      single.markAllForeign();
    }
    if (pick(4) == 0) {
      const int row = 1 + pick(25);
      const int column = 1 + pick(81);
      bulk.setCursor(row, column);
      single.setCursor(row, column);
    }
    std::string text;
    const int length = pick(5) == 0 ? pick(300) : pick(20);
    for (int i = 0; i < length; ++i) {
      text += pick(8) == 0 ? '\r' : static_cast<char>(pick(256));
    }
    bulk.writeBytes(text);
    for (char c : text) single.writeByte(static_cast<unsigned char>(c));
    ASSERT_EQ(bulk.row(), single.row()) << "step " << step;
    ASSERT_EQ(bulk.column(), single.column()) << "step " << step;
    ASSERT_EQ(bulk.scrollCount(), single.scrollCount()) << "step " << step;
    for (int r = 1; r <= ScreenRows; ++r) {
      ASSERT_EQ(bulk.rowBytes(r), single.rowBytes(r)) << "step " << step << ", row " << r;
      for (int c = 1; c <= ScreenColumns; ++c) {
        ASSERT_EQ(bulk.foreign(r, c), single.foreign(r, c)) << "step " << step;
      }
    }
  }
  EXPECT_EQ(heardBulk.events, heardSingle.events);
  EXPECT_GT(bulk.scrollCount(), 100u);  // the bottom of the scroll area was reached
}

TEST(ScreenWriteBytes, RowFullStateAndCarriageReturns) {
  Screen screen;
  screen.setCursor(1, 79);
  screen.writeBytes("ab");
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), RowFullColumn);
  screen.writeBytes("\r");  // the line end in the row-full state moves one row
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 1);
  screen.setCursor(2, 80);
  screen.writeBytes("xyz\r\rw");
  EXPECT_EQ(screen.rowTrimmed(2), std::string(79, ' ') + "x");
  EXPECT_EQ(screen.rowTrimmed(3), "yz");
  EXPECT_EQ(screen.rowTrimmed(4), "");
  EXPECT_EQ(screen.rowTrimmed(5), "w");
  EXPECT_EQ(screen.column(), 2);
}

}  // namespace
}  // namespace qb
