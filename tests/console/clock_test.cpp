#include "console/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace qb {
namespace {

TEST(DateTimeTest, DateText) {
  struct Case {
    LocalTime t;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{2026, 12, 22, 15, 4, 5, 0}, "12-22-2026"},
      {{1980, 1, 1, 0, 0, 0, 0}, "01-01-1980"},
      {{2000, 2, 29, 23, 59, 59, 99}, "02-29-2000"},
      {{999, 7, 4, 0, 0, 0, 0}, "07-04-0999"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateText(c.t), c.text);
}

TEST(DateTimeTest, TimeTextRoundsTheHundredths) {
  struct Case {
    int hour, minute, second, hundredths;
    const char* text;
  };
  const std::vector<Case> cases = {
      {15, 4, 5, 0, "15:04:05"},    {0, 0, 0, 0, "00:00:00"},
      {9, 8, 7, 49, "09:08:07"},    {9, 8, 7, 50, "09:08:08"},
      {9, 8, 59, 50, "09:09:00"},   {9, 59, 59, 99, "10:00:00"},
      {23, 59, 59, 49, "23:59:59"}, {23, 59, 59, 50, "24:00:00"},
      {23, 59, 60, 10, "24:00:00"},  // a leap second
  };
  for (const Case& c : cases) {
    LocalTime t;
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
    t.hundredths = c.hundredths;
    EXPECT_EQ(timeText(t), c.text)
        << c.hour << ':' << c.minute << ':' << c.second << '.' << c.hundredths;
  }
}

// The system clock gives the local time: converted back, it lies between
// two readings of the C library's clock.
TEST(DateTimeTest, SystemClockIsLocalTime) {
  SystemClock clock;
  const std::time_t before = std::time(nullptr);
  const LocalTime t = clock.now();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
  std::tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_isdst = -1;
  const std::time_t back = std::mktime(&parts);
  // An hour of slack for the one ambiguous hour when clocks go back, and a
  // second after: time() reads a coarser clock, which can lag the precise
  // one the program reads by a few milliseconds across a second's change.
  EXPECT_GE(back, before - 3600);
  EXPECT_LE(back, after + 1);
  EXPECT_EQ(dateText(t).size(), 10u);
}

}  // namespace
}  // namespace qb
