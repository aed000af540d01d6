#include "console/textform.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace qb {

namespace {

// A magnitude as a digit string without trailing zeros and a power of ten:
// the value is digits × 10^exponent, the digits read as a whole number.
struct Rounded {
  std::string digits;
  int exponent = 0;
};

// The exact decimal value of a positive finite magnitude, rounded to 7
// significant digits by its eighth digit (5 to 9 round up).
Rounded roundToSeven(float magnitude) {
  // Widening to double is exact, and 120 digits after the point hold the
  // whole exact expansion of any single-precision value (the largest
  // subnormal needs 111 significant digits), so the digits below are the
  // exact value, not a rounded one.
  char buf[160];
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(magnitude),
                                 std::chars_format::scientific, 120);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  // text is "d.ddd...de+XX" or "d.ddd...de-XX".
  const std::size_t ePos = text.find('e');
  int power = 0;
  std::from_chars(text.data() + ePos + 2, text.data() + text.size(), power);
  if (text[ePos + 1] == '-') power = -power;

  // The first eight exact digits: text[0], then text[2] onwards.
  long head = text[0] - '0';
  for (std::size_t i = 2; i < 8; ++i) head = head * 10 + (text[i] - '0');
  if (text[8] >= '5') ++head;
  // head holds 7 digits, the first at 10^power; a carry through all of
  // them gives 10000000, which is 1000000 one power higher.
  int exponent = power - 6;
  if (head == 10000000) {
    head = 1000000;
    ++exponent;
  }
  while (head % 10 == 0) {
    head /= 10;
    ++exponent;
  }
  return Rounded{std::to_string(head), exponent};
}

// The digits of a rounded magnitude in fixed or scientific notation.
std::string notation(const Rounded& r) {
  const int k = static_cast<int>(r.digits.size());
  const int e = r.exponent;
  if (e >= -7 && e <= 7 && k + e <= 7) {
    if (e >= 0) return r.digits + std::string(static_cast<std::size_t>(e), '0');
    if (k + e > 0) {
      const std::size_t split = r.digits.size() - static_cast<std::size_t>(-e);
      return r.digits.substr(0, split) + "." + r.digits.substr(split);
    }
    return "." + std::string(static_cast<std::size_t>(-(k + e)), '0') + r.digits;
  }
  std::string out(1, r.digits[0]);
  if (k > 1) out += "." + r.digits.substr(1);
  const int power = e + k - 1;
  out += power < 0 ? "E-" : "E+";
  const int magnitude = power < 0 ? -power : power;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

// Whether the value is a whole number below 10^7 in magnitude (set in
// `whole`); NaN and the infinities are not.  Such a number is exact in at
// most seven digits, so rounding leaves it as it is and fixed notation
// writes its digits with no point: every count and position the program
// shows takes this short way, without the exact expansion.
bool isSmallWhole(float value, std::int32_t& whole) {
  if (!(std::fabs(value) < 1e7f)) return false;
  whole = static_cast<std::int32_t>(value);  // in range: no overflow
  return static_cast<float>(whole) == value;
}

}  // namespace

namespace detail {

Text generalTextForm(float value) {
  if (std::isnan(value) || value == 0.0f) return " 0";
  if (std::isinf(value)) value = std::copysign(FLT_MAX, value);
  const char sign = value < 0.0f ? '-' : ' ';
  return sign + notation(roundToSeven(std::fabs(value)));
}

}  // namespace detail

// Values that no item can produce still get a text: an infinity shows as
// the largest finite value of its sign (what it overflowed from), and a NaN
// shows as zero.  Negative zero is zero.
Text textForm(float value) {
  std::int32_t whole = 0;
  if (!isSmallWhole(value, whole)) return detail::generalTextForm(value);
  char buf[9];
  buf[0] = whole < 0 ? '-' : ' ';
  const auto end = std::to_chars(buf + 1, buf + sizeof buf, whole < 0 ? -whole : whole).ptr;
  return Text(buf, static_cast<std::size_t>(end - buf));
}

Text trimLeft(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? Text() : Text(text.substr(first));
}

Text trimRight(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? Text() : Text(text.substr(0, last + 1));
}

Text bareNumber(float value) {
  std::int32_t whole = 0;
  if (!isSmallWhole(value, whole)) return trimLeft(detail::generalTextForm(value));
  char buf[8];
  const auto end = std::to_chars(buf, buf + sizeof buf, whole).ptr;
  return Text(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace qb
