#include "console/numberscan.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace qb {

namespace {

// Ignored anywhere inside a decimal number.
constexpr bool isNumberSpace(char c) { return isItemSpace(c) || c == '\r'; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of c as a digit in base 8 or 16, or -1.
int digitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (base == 16 && c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else if (base == 16 && c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  return d < base ? d : -1;
}

// An exponent this large already puts every nonzero value out of range, so
// counting stops here instead of overflowing.
constexpr long long ExponentCap = 1000000;

struct Value {
  ReplyStatus status;
  float value;
};

// "&H...", "&O..." or "&...", with text[p] the ampersand.
Value scanWhole(std::string_view text, std::size_t& p) {
  ++p;
  int base = 8;
  if (p < text.size() && (text[p] == 'H' || text[p] == 'h')) {
    base = 16;
    ++p;
  } else if (p < text.size() && (text[p] == 'O' || text[p] == 'o')) {
    ++p;
  }
  long value = 0;
  bool tooLarge = false;
  for (int d; p < text.size() && (d = digitValue(text[p], base)) >= 0; ++p) {
    value = value * base + d;
    if (value > 0xFFFF) {
      tooLarge = true;
      value = 0;
    }
  }
  if (tooLarge) return {ReplyStatus::Overflow, 0.0f};
  if (value >= 0x8000) value -= 0x10000;
  return {ReplyStatus::Ok, static_cast<float>(value)};
}

// The decimal form, from text[p].
Value scanDecimal(std::string_view text, std::size_t& p) {
  const auto skipSpace = [&] {
    while (p < text.size() && isNumberSpace(text[p])) ++p;
  };
  skipSpace();
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  // The significant digits, without leading zeros; the value is
  // digits × 10^(exponent - fractionDigits).
  std::string digits;
  long long fractionDigits = 0;
  bool point = false;
  for (;;) {
    skipSpace();
    if (p >= text.size()) break;
    const char c = text[p];
    if (isDigit(c)) {
      if (!digits.empty() || c != '0') digits.push_back(c);
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++p;
  }
  long long exponent = 0;
  if (p < text.size() && (text[p] == 'E' || text[p] == 'e' || text[p] == 'D' || text[p] == 'd')) {
    ++p;
    skipSpace();
    bool negativeExponent = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
      negativeExponent = text[p] == '-';
      ++p;
    }
    for (;;) {
      skipSpace();
      if (p >= text.size() || !isDigit(text[p])) break;
      exponent = exponent * 10 + (text[p] - '0');
      if (exponent > ExponentCap) exponent = ExponentCap;
      ++p;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (digits.empty()) return {ReplyStatus::Ok, 0.0f};

  long long power = exponent - fractionDigits;
  while (digits.back() == '0') {
    digits.pop_back();
    ++power;
  }
  digits += 'e';
  digits += std::to_string(power);
  float magnitude = 0.0f;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (res.ec == std::errc::result_out_of_range) {
    // Either beyond the largest value or below half the smallest one; the
    // position of the first digit tells which.
    const long long order = static_cast<long long>(digits.size()) - 1 + power;
    if (order > 0) return {ReplyStatus::Overflow, 0.0f};
    magnitude = 0.0f;
  }
  if (std::isinf(magnitude)) return {ReplyStatus::Overflow, 0.0f};
  // No negative zero: "-0" is plain 0.
  return {ReplyStatus::Ok, negative && magnitude != 0.0f ? -magnitude : magnitude};
}

bool isWhole(float v) { return std::trunc(v) == v; }

}  // namespace

ScannedNumber scanNumber(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && isItemSpace(text[p])) ++p;
  const Value v = (p < text.size() && text[p] == '&') ? scanWhole(text, p) : scanDecimal(text, p);
  if (v.status != ReplyStatus::Ok) return {v.status, 0.0f, p};
  if (p < text.size()) {
    const char suffix = text[p];
    bool fits = true;
    if (suffix == '%') {
      fits = isWhole(v.value) && v.value >= -32768.0f && v.value <= 32767.0f;
    } else if (suffix == '&') {
      fits = isWhole(v.value) && v.value >= -2147483648.0f && v.value < 2147483648.0f;
    }
    if (suffix == '!' || suffix == '#' || suffix == '%' || suffix == '&') ++p;
    if (!fits) return {ReplyStatus::TypeMismatch, 0.0f, p};
  }
  return {ReplyStatus::Ok, v.value, p};
}

}  // namespace qb
