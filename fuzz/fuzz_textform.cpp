// Fuzzes textForm() on arbitrary single-precision bit patterns against an
// exact reference written here: the binary value expanded to all of its
// decimal digits with big-integer arithmetic, rounded to 7 significant
// digits by the eighth (5 to 9 round up), and put in fixed or scientific
// notation by the text form rules.
//
// Input: 4 bytes per pattern (little-endian), as many as there are; each
// pattern is checked with both signs.  The whole input is also trimmed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/textform.h"

namespace {

void require(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s (%s)\n", what, detail.c_str());
  std::abort();
}

// A non-negative whole number in base 10^9 limbs, least significant first.
class BigDecimal {
 public:
  explicit BigDecimal(std::uint32_t value) {
    limbs_.push_back(value % Base);
    if (value >= Base) limbs_.push_back(value / Base);
  }
  void multiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(product % Base);
      carry = product / Base;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % Base));
      carry /= Base;
    }
  }
  std::string digits() const {
    std::string out = std::to_string(limbs_.back());
    for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
      const std::string limb = std::to_string(limbs_[i]);
      out += std::string(9 - limb.size(), '0') + limb;
    }
    return out;
  }

 private:
  static constexpr std::uint32_t Base = 1000000000;
  std::vector<std::uint32_t> limbs_;
};

// The text form of a finite nonzero magnitude given by its bit pattern
// (sign bit clear), by the rules: digit string D of k digits and exponent e
// with magnitude = D * 10^e.
std::string referenceDigits(std::uint32_t bits) {
  const std::uint32_t biased = bits >> 23;
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  // magnitude = significand * 2^twos
  const std::uint32_t significand = biased == 0 ? fraction : (fraction | 0x800000u);
  const int twos = biased == 0 ? -149 : static_cast<int>(biased) - 150;

  // All the digits: significand * 2^twos = whole / 10^shift.
  BigDecimal whole(significand);
  int shift = 0;
  if (twos >= 0) {
    for (int i = 0; i < twos; ++i) whole.multiplyBy(2);
  } else {
    for (int i = 0; i < -twos; ++i) whole.multiplyBy(5);
    shift = -twos;
  }
  std::string all = whole.digits();
  // The value is 0.<all> * 10^pointAt.
  int pointAt = static_cast<int>(all.size()) - shift;

  // Seven digits, the eighth deciding.
  all.resize(std::max<std::size_t>(all.size(), 8), '0');
  long seven = std::stol(all.substr(0, 7));
  if (all[7] >= '5') ++seven;
  if (seven == 10000000) {
    seven = 1000000;
    ++pointAt;
  }
  std::string d = std::to_string(seven);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  const int k = static_cast<int>(d.size());
  const int e = pointAt - k;

  if (std::abs(e) <= 7 && k + e <= 7) {
    if (e >= 0) return d + std::string(static_cast<std::size_t>(e), '0');
    if (k + e > 0) return d.substr(0, k + e) + "." + d.substr(k + e);
    return "." + std::string(static_cast<std::size_t>(-(k + e)), '0') + d;
  }
  std::string out = d.substr(0, 1);
  if (k > 1) out += "." + d.substr(1);
  const int power = e + k - 1;
  char exponent[8];
  std::snprintf(exponent, sizeof exponent, "E%c%02d", power < 0 ? '-' : '+', std::abs(power));
  return out + exponent;
}

constexpr std::uint32_t SignBit = 0x80000000u;
constexpr std::uint32_t LargestFinite = 0x7F7FFFFFu;

// Zero (of either sign) and NaN give " 0"; an infinity the text of the
// largest finite value of its sign.
std::string referenceTextForm(std::uint32_t bits) {
  std::uint32_t magnitude = bits & ~SignBit;
  const bool negative = (bits & SignBit) != 0;
  if (magnitude == 0 || magnitude > 0x7F800000u) return " 0";
  if (magnitude == 0x7F800000u) magnitude = LargestFinite;
  return (negative ? "-" : " ") + referenceDigits(magnitude);
}

float fromBits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void checkPattern(std::uint32_t bits) {
  const float v = fromBits(bits);
  const std::string got = qb::textForm(v);
  char detail[64];
  std::snprintf(detail, sizeof detail, "bits %08X: got \"%s\"", static_cast<unsigned>(bits),
                got.c_str());
  const std::string want = referenceTextForm(bits);
  require(got == want, "textForm differs from the exact reference",
          detail + (", want \"" + want + "\""));
  require(qb::bareNumber(v) == want.substr(want[0] == ' ' ? 1 : 0),
          "bareNumber is not the text form without its blank", detail);
  if (v >= 0.0f && v <= 9999999.0f && std::trunc(v) == v) {
    require(qb::bareNumber(v) == std::to_string(static_cast<long>(v)),
            "a whole number is not shown as its digits", detail);
  }
}

void checkTrim(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  std::size_t last = text.size();
  while (last > 0 && text[last - 1] == ' ') --last;
  require(qb::trimLeft(text) == text.substr(first), "trimLeft", std::string(text));
  require(qb::trimRight(text) == text.substr(0, last), "trimRight", std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint32_t bits = static_cast<std::uint32_t>(data[i]) |
                               static_cast<std::uint32_t>(data[i + 1]) << 8 |
                               static_cast<std::uint32_t>(data[i + 2]) << 16 |
                               static_cast<std::uint32_t>(data[i + 3]) << 24;
    checkPattern(bits);
    checkPattern(bits ^ SignBit);
  }
  checkTrim(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
