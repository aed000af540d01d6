// Fuzzes the conversion of typed replies (at most 255 bytes, as the line
// editor allows) into one string or one number.
//
// The string reply is checked against the item rules directly.  A number
// reply that is a plain decimal number (blanks anywhere, at most one
// suffix) must agree with the C library's correctly rounded strtof; an
// "&H" or "&O" number with a small exact reference; and every number that
// is read must print with textForm() as text that reads back as the
// correctly rounded value of that text, which is the value itself when the
// value has at most 7 significant digits.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/items.h"
#include "console/textform.h"

namespace {

using qb::ReplyStatus;

constexpr std::size_t MaxReply = 255;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

bool isItemSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool allItemSpace(std::string_view text) {
  for (char c : text) {
    if (!isItemSpace(c)) return false;
  }
  return true;
}

// ----- string replies -----

void checkStringReply(std::string_view reply) {
  const qb::StringReply got = qb::parseStringReply(reply);
  std::size_t p = 0;
  while (p < reply.size() && isItemSpace(reply[p])) ++p;
  std::string value;
  std::string_view rest;
  if (p < reply.size() && reply[p] == '"') {
    // Everything up to the next quote, or to the end.
    const std::size_t close = reply.find('"', p + 1);
    value = reply.substr(p + 1,
                         close == std::string_view::npos ? std::string_view::npos : close - p - 1);
    if (close != std::string_view::npos) rest = reply.substr(close + 1);
  } else {
    // Up to the first comma, without trailing blanks; the comma is more.
    const std::size_t comma = reply.find(',', p);
    value = reply.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (comma != std::string_view::npos) rest = reply.substr(comma);
  }
  require(got.value == value, "a string reply gives the wrong text");
  const ReplyStatus want = allItemSpace(rest) ? ReplyStatus::Ok : ReplyStatus::Redo;
  require(got.status == want, "a string reply gives the wrong status");
}

// ----- number replies -----

bool isWhole(float v) { return std::trunc(v) == v; }

// Whether the suffix accepts the value: "!" and "#" always, "%" a whole
// number from -32768 to 32767, "&" a whole number that fits in 32 bits.
bool suffixFits(char suffix, float v) {
  if (suffix == '%') return isWhole(v) && v >= -32768.0f && v <= 32767.0f;
  if (suffix == '&') return isWhole(v) && v >= -2147483648.0f && v < 2147483648.0f;
  return true;
}

bool isSuffix(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

struct Expected {
  ReplyStatus status;
  float value;
};

// A reply made of a decimal number with blanks, tabs, LFs and CRs anywhere
// in it, then at most one suffix, then blanks, tabs and LFs: the number
// without its blanks, D read as E, as strtof reads it.  None when the
// reply is not of that shape or strtof does not take the whole number.
std::optional<Expected> decimalReference(std::string_view reply) {
  std::size_t end = reply.size();
  while (end > 0 && isItemSpace(reply[end - 1])) --end;
  char suffix = 0;
  if (end > 0 && isSuffix(reply[end - 1])) suffix = reply[--end];
  std::string number;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = reply[i];
    if (isItemSpace(c) || c == '\r') continue;
    if (c == 'd' || c == 'D') {
      number.push_back('e');
    } else if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
      number.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  if (number.empty()) return std::nullopt;
  char* stop = nullptr;
  errno = 0;
  const float value = std::strtof(number.c_str(), &stop);
  if (stop != number.c_str() + number.size()) return std::nullopt;
  if (std::isinf(value)) return Expected{ReplyStatus::Overflow, 0.0f};
  if (!suffixFits(suffix, value)) return Expected{ReplyStatus::TypeMismatch, 0.0f};
  return Expected{ReplyStatus::Ok, value};
}

// "&H" and hex digits, "&O" or "&" and octal digits, an optional suffix
// right after them, and blanks, tabs and LFs around: a whole number that
// must fit in 16 bits, read as signed.
std::optional<Expected> wholeReference(std::string_view reply) {
  std::size_t p = 0;
  while (p < reply.size() && isItemSpace(reply[p])) ++p;
  if (p == reply.size() || reply[p] != '&') return std::nullopt;
  ++p;
  int base = 8;
  if (p < reply.size() && reply[p] == 'H') {
    base = 16;
    ++p;
  } else if (p < reply.size() && reply[p] == 'O') {
    ++p;
  }
  long value = 0;
  bool tooLarge = false;
  for (; p < reply.size(); ++p) {
    const char c = reply[p];
    int d = 99;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d >= base) break;
    value = value * base + d;
    if (value > 0xFFFF) tooLarge = true;
    value &= 0xFFFFF;
  }
  if (p < reply.size() && isSuffix(reply[p])) ++p;
  if (!allItemSpace(reply.substr(p))) return std::nullopt;
  if (tooLarge) return Expected{ReplyStatus::Overflow, 0.0f};
  return Expected{ReplyStatus::Ok, static_cast<float>(value >= 0x8000 ? value - 0x10000 : value)};
}

// Whether the exact decimal value of v has at most 7 significant digits.
bool exactInSevenDigits(float v) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%.150e", static_cast<double>(std::fabs(v)));
  // "d.dddd...e+XX": digits 2 to 7 after the point may be anything.
  for (const char* c = buf + 8; *c != 'e'; ++c) {
    if (*c != '0') return false;
  }
  return true;
}

// The printed form of a number that was read reads back as the correctly
// rounded value of the printed digits.
void checkPrintedForm(float v) {
  const qb::Text printed = qb::textForm(v);
  const qb::NumberReply again = qb::parseNumberReply(printed);
  require(again.status == ReplyStatus::Ok, "the text form of a number does not read back");
  const float rounded = std::strtof(printed.c_str(), nullptr);
  require(again.value == rounded, "the text form reads back as another value");
  if (exactInSevenDigits(v)) {
    require(again.value == v, "a 7-digit value does not survive its text form");
  }
}

void checkNumberReply(std::string_view reply) {
  const qb::NumberReply got = qb::parseNumberReply(reply);
  if (got.status == ReplyStatus::Ok || got.status == ReplyStatus::Redo) {
    require(std::isfinite(got.value), "a number reply gives a value that is not finite");
    checkPrintedForm(got.value);
  } else {
    require(got.status == ReplyStatus::Overflow || got.status == ReplyStatus::TypeMismatch,
            "a number reply gives an unknown status");
  }
  std::optional<Expected> want = decimalReference(reply);
  if (!want) want = wholeReference(reply);
  if (!want) return;
  require(got.status == want->status, "a number reply gives the wrong status");
  if (want->status == ReplyStatus::Ok) {
    require(got.value == want->value, "a number reply gives the wrong value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data),
                               size < MaxReply ? size : MaxReply);
  checkStringReply(reply);
  checkNumberReply(reply);
  return 0;
}
