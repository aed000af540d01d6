// The date and time texts, over a clock that tests can set.
#pragma once

#include "console/text.h"

namespace qb {

struct LocalTime {
  int year = 1980;
  int month = 1;       // 1 to 12
  int day = 1;         // 1 to 31
  int hour = 0;        // 0 to 23
  int minute = 0;      // 0 to 59
  int second = 0;      // 0 to 59 (60 for a leap second)
  int hundredths = 0;  // 0 to 99
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
};

// The system's local date and time.
class SystemClock : public Clock {
 public:
  LocalTime now() override;
};

// The date and the time of day as texts, both of one reading of a clock.
struct DateAndTime {
  Text date;  // dateText()
  Text time;  // timeText()
};

// "mm-dd-yyyy".
Text dateText(const LocalTime& t);
// "hh:mm:ss", the seconds rounded from the hundredths (50 and above round
// up) with the carry running into minutes and hours; the hour does not
// wrap, so 23:59:59.50 gives "24:00:00".
Text timeText(const LocalTime& t);

}  // namespace qb
