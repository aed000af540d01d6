#include "console/textform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qb {
namespace {

struct FormCase {
  float value;
  const char* text;
};

void expectForms(const std::vector<FormCase>& cases) {
  for (const FormCase& c : cases) {
    EXPECT_EQ(textForm(c.value), c.text) << "value " << std::hexfloat << c.value;
  }
}

TEST(TextFormTest, FixedAndScientificNotation) {
  expectForms({
      {0.0f, " 0"},
      {5.0f, " 5"},
      {-1.0f, "-1"},
      {-5.0f, "-5"},
      {3000.0f, " 3000"},
      {58.0f, " 58"},
      {2.5f, " 2.5"},
      {58.5f, " 58.5"},
      {-58.5f, "-58.5"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {0.05f, " .05"},
      {0.1f, " .1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {1234567.0f, " 1234567"},
      {1000000.0f, " 1000000"},
      {9999999.0f, " 9999999"},
      {12345678.0f, " 1.234568E+07"},
      {10000000.0f, " 1E+07"},
      {-10000000.0f, "-1E+07"},
      {1e20f, " 1E+20"},
      {123456.7f, " 123456.7"},
      {1.5e9f, " 1.5E+09"},
      // Small magnitudes: fixed down to an exponent of -7 of the last digit.
      {0.0000001f, " .0000001"},
      {0.0000012f, " .0000012"},
      {0.1234567f, " .1234567"},
      {0.00000001f, " 1E-08"},
      {0.00000012f, " 1.2E-07"},
      {0.01234567f, " 1.234567E-02"},
      {0.001f, " .001"},
      {1e-10f, " 1E-10"},
  });
}

TEST(TextFormTest, RoundsHalfUpFromTheEighthDigit) {
  expectForms({
      // Exact ties: the eighth digit is 5 and nothing follows it.  Rounding
      // half to even would give the lower neighbour in each case.
      {10000005.0f, " 1.000001E+07"},
      {-10000005.0f, "-1.000001E+07"},
      {1000000.5f, " 1000001"},
      {123456.25f, " 123456.3"},
      {16777215.0f, " 1.677722E+07"},
      // Just below a tie stays down.
      {10000004.0f, " 1E+07"},
      // The carry runs through every digit.
      {std::nextafter(2.0f, 0.0f), " 2"},
      {std::nextafter(4.0f, 0.0f), " 4"},
      {std::nextafter(1.0f, 0.0f), " .9999999"},
      {std::nextafter(10.0f, 0.0f), " 9.999999"},
      {99999992.0f, " 9.999999E+07"},
  });
}

TEST(TextFormTest, ExtremesAndValuesNoItemProduces) {
  const float minSub = std::numeric_limits<float>::denorm_min();
  expectForms({
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MAX, "-3.402823E+38"},
      {FLT_MIN, " 1.175494E-38"},
      {minSub, " 1.401298E-45"},
      {-minSub, "-1.401298E-45"},
      {std::nextafter(FLT_MIN, 0.0f), " 1.175494E-38"},
      {minSub * 3, " 4.203895E-45"},
      {-0.0f, " 0"},
      {std::numeric_limits<float>::infinity(), " 3.402823E+38"},
      {-std::numeric_limits<float>::infinity(), "-3.402823E+38"},
      {std::numeric_limits<float>::quiet_NaN(), " 0"},
  });
}

// ----- an independent formatter: exact big-integer arithmetic -----

// A non-negative whole number in base 10^9, least significant limb first.
using Big = std::vector<std::uint64_t>;
constexpr std::uint64_t LimbBase = 1000000000;

Big times(Big n, std::uint64_t factor) {
  std::uint64_t carry = 0;
  for (std::uint64_t& limb : n) {
    const std::uint64_t v = limb * factor + carry;
    limb = v % LimbBase;
    carry = v / LimbBase;
  }
  while (carry > 0) {
    n.push_back(carry % LimbBase);
    carry /= LimbBase;
  }
  return n;
}

std::string decimal(const Big& n) {
  std::string out = std::to_string(n.back());
  for (std::size_t i = n.size() - 1; i-- > 0;) {
    const std::string limb = std::to_string(n[i]);
    out += std::string(9 - limb.size(), '0') + limb;
  }
  return out;
}

const std::vector<Big>& powers(std::uint64_t base, int count) {
  static std::vector<Big> twos, fives;
  std::vector<Big>& table = base == 2 ? twos : fives;
  if (table.empty()) {
    table.push_back(Big{1});
    for (int i = 1; i <= count; ++i) table.push_back(times(table.back(), base));
  }
  return table;
}

// The exact value of a positive finite float as digits × 10^lastPower.
void exactDecimal(float f, std::string& digits, int& lastPower) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  const std::uint64_t fraction = bits & 0x7FFFFF;
  const std::uint64_t m = field == 0 ? fraction : (fraction | 0x800000);
  const int q = field == 0 ? -149 : field - 150;
  // m × 2^q; for q < 0 that is m × 5^-q / 10^-q.
  if (q >= 0) {
    digits = decimal(times(powers(2, 104)[static_cast<std::size_t>(q)], m));
    lastPower = 0;
  } else {
    digits = decimal(times(powers(5, 149)[static_cast<std::size_t>(-q)], m));
    lastPower = q;
  }
}

std::string referenceForm(float f) {
  if (f == 0.0f) return " 0";
  const std::string sign = f < 0 ? "-" : " ";
  std::string exact;
  int lastPower = 0;
  exactDecimal(std::fabs(f), exact, lastPower);
  // Power of ten of the first digit.
  int lead = lastPower + static_cast<int>(exact.size()) - 1;
  exact += std::string(8, '0');
  std::string seven = exact.substr(0, 7);
  if (exact[7] >= '5') {
    // Decimal string increment.
    std::size_t i = seven.size();
    while (i > 0 && seven[i - 1] == '9') seven[--i] = '0';
    if (i == 0) {
      seven = "1000000";
      ++lead;
    } else {
      ++seven[i - 1];
    }
  }
  while (seven.size() > 1 && seven.back() == '0') seven.pop_back();
  const int k = static_cast<int>(seven.size());
  const int e = lead - k + 1;
  if (std::abs(e) <= 7 && k + e <= 7) {
    // Lay the digits out over the powers from max(lead, -1) down to
    // min(e, 0), the point standing in front of the power -1: no zero
    // before the point, no point after a whole number.
    std::string out;
    const int low = e < 0 ? e : 0;
    const int high = lead >= 0 ? lead : -1;
    for (int pw = high; pw >= low; --pw) {
      if (pw == -1) out += '.';
      const int index = lead - pw;
      out += (index >= 0 && index < k) ? seven[static_cast<std::size_t>(index)] : '0';
    }
    return sign + out;
  }
  std::string out = seven.substr(0, 1);
  if (k > 1) out += "." + seven.substr(1);
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "E%c%02d", lead < 0 ? '-' : '+', std::abs(lead));
  return sign + out + exponent;
}

TEST(TextFormTest, ReferenceFormatterAgreesOnKnownCases) {
  // The reference itself must get the documented examples right before it
  // can judge anything.
  EXPECT_EQ(referenceForm(0.5f), " .5");
  EXPECT_EQ(referenceForm(0.05f), " .05");
  EXPECT_EQ(referenceForm(3000.0f), " 3000");
  EXPECT_EQ(referenceForm(58.5f), " 58.5");
  EXPECT_EQ(referenceForm(12345678.0f), " 1.234568E+07");
  EXPECT_EQ(referenceForm(-0.0000001f), "-.0000001");
  EXPECT_EQ(referenceForm(std::nextafter(2.0f, 0.0f)), " 2");
}

void expectMatchesReference(std::uint32_t bits) {
  const auto f = std::bit_cast<float>(bits);
  if (!std::isfinite(f)) return;
  ASSERT_EQ(textForm(f), referenceForm(f)) << "bits 0x" << std::hex << bits;
}

TEST(TextFormTest, MatchesExactArithmeticOverManyBitPatterns) {
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 9973) {
    expectMatchesReference(static_cast<std::uint32_t>(bits));
  }
  std::mt19937 random(20240611);
  for (int i = 0; i < 200000; ++i) expectMatchesReference(static_cast<std::uint32_t>(random()));
  // Neighbours of the points where seven digits roll over to eight.
  for (int power = -45; power <= 37; ++power) {
    const std::string edge = "9.9999995e" + std::to_string(power);
    float f = 0;
    std::from_chars(edge.data(), edge.data() + edge.size(), f);
    for (int j = 0; j < 4; ++j) f = std::nextafter(f, 0.0f);
    for (int j = 0; j < 8; ++j, f = std::nextafter(f, FLT_MAX)) {
      expectMatchesReference(std::bit_cast<std::uint32_t>(f));
    }
  }
}

// Whole numbers below 10^7 take a short way; every one of them, and both
// signs, must come out exactly as the exact expansion gives it.  The range
// is split into shards so that they run side by side.
constexpr int WholeShards = 8;
constexpr std::int32_t WholeLimit = 10000000;

class WholeNumberShortWay : public ::testing::TestWithParam<int> {};

TEST_P(WholeNumberShortWay, GivesTheTextOfTheExactExpansion) {
  const std::int32_t first = WholeLimit / WholeShards * GetParam();
  const std::int32_t last =
      GetParam() + 1 == WholeShards ? WholeLimit - 1 : first + WholeLimit / WholeShards - 1;
  for (std::int32_t n = first; n <= last; ++n) {
    for (const float f : {static_cast<float>(n), -static_cast<float>(n)}) {
      const Text general = detail::generalTextForm(f);
      ASSERT_EQ(textForm(f), general) << "value " << f;
      ASSERT_EQ(bareNumber(f), trimLeft(general)) << "value " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Range, WholeNumberShortWay, ::testing::Range(0, WholeShards));

TEST(TextFormTest, ShortWayEndsAtTheEdgesOfItsRange) {
  // The neighbours of the range's edges and of whole numbers go the
  // general way, and agree with it and with the exact arithmetic.
  for (const float edge : {1e7f, 9999999.0f, 1.0f, 0.0f, 16777216.0f}) {
    float f = edge;
    for (int i = 0; i < 4; ++i) f = std::nextafter(f, 0.0f);
    for (int i = 0; i < 8; ++i, f = std::nextafter(f, FLT_MAX)) {
      for (const float v : {f, -f}) {
        EXPECT_EQ(textForm(v), detail::generalTextForm(v)) << std::hexfloat << v;
        EXPECT_EQ(textForm(v), referenceForm(v)) << std::hexfloat << v;
        EXPECT_EQ(bareNumber(v), trimLeft(referenceForm(v))) << std::hexfloat << v;
      }
    }
  }
  expectForms({{9999999.0f, " 9999999"},
               {-9999999.0f, "-9999999"},
               {1e7f, " 1E+07"},
               {9999999.5f, " 1E+07"},
               {-0.0f, " 0"},
               {0.5f, " .5"}});
}

TEST(TextFormTest, TrimRemovesBlanksOnly) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", ""},
      {"  ab  ", "ab  ", "  ab"},
      {"\tab\t", "\tab\t", "\tab\t"},
      {" a b ", "a b ", " a b"},
      {"x", "x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimLeft(c.text), c.left) << '"' << c.text << '"';
    EXPECT_EQ(trimRight(c.text), c.right) << '"' << c.text << '"';
  }
}

TEST(TextFormTest, BareNumberOfWholeNumbersIsTheirDigits) {
  for (int n = 0; n <= 9999999; n += (n < 100000 ? 1 : 997)) {
    ASSERT_EQ(bareNumber(static_cast<float>(n)), std::to_string(n));
  }
  EXPECT_EQ(bareNumber(9999999.0f), "9999999");
  EXPECT_EQ(bareNumber(-3.0f), "-3");
  EXPECT_EQ(bareNumber(0.5f), ".5");
}

}  // namespace
}  // namespace qb
