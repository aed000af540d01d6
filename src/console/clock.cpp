/*
 * Turns a reading of the system's real-time clock into calendar fields, and formats such fields as
 * zero-padded date and time texts.
 */
#include "console/clock.h"

#include <cstdio>
#include <ctime>

namespace qb {

LocalTime SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  if (localtime_r(&ts.tv_sec, &parts) == nullptr) gmtime_r(&ts.tv_sec, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

Text dateText(const LocalTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
  return buf;
}

Text timeText(const LocalTime& t) {
  // Working in whole seconds lets the divisions below do all the carrying: 09:59:59.50 gives 35999
  // + 1 = 36000, printed as 10:00:00.
  const long total = t.hour * 3600L + t.minute * 60L + t.second + (t.hundredths >= 50 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return buf;
}

}  // namespace qb
