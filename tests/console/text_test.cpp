// The text rules: byte order, upper-casing, the text limit.
#include "console/text.h"

#include <gtest/gtest.h>

#include "console/failure.h"

namespace qb {
namespace {

TEST(TextRules, OrderIsByUnsignedBytesWithPrefixesFirst) {
  const std::pair<std::string, std::string> ascending[] = {
      {"", "A"},
      {"A", "AB"},
      {"A.ZIP", "AB.ZIP"},
      {"1.ZIP", "A.ZIP"},
      {"Z", "a"},
      {"ABC", "abc"},
      {"z", "\x80"},
      {"\x7F", "\x80"},
      {"\x80", "\xFF"},
      {std::string("A\0", 2), "A\x01"},
      {"A", std::string("A\0", 2)},
  };
  for (const auto& [a, b] : ascending) {
    EXPECT_TRUE(textLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(textLess(b, a)) << b << " < " << a;
    EXPECT_FALSE(textEqual(a, b));
  }
  EXPECT_TRUE(textEqual("\xE9", "\xE9"));
  EXPECT_FALSE(textLess("same", "same"));
}

TEST(TextRules, UpperCasingChangesOnlyAToZ) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string upper = upperCase(all);
  for (int b = 0; b < 256; ++b) {
    // Bytes 97 to 122 drop to 65 to 90. An accented letter such as 0xE9 must stay as it is.
    const int expected = (b >= 'a' && b <= 'z') ? b - 32 : b;
    EXPECT_EQ(static_cast<unsigned char>(upper[static_cast<std::size_t>(b)]), expected) << b;
  }
}

TEST(TextRules, TextsHoldAtMost32767Bytes) {
  EXPECT_NO_THROW(checkTextLength(MaxTextLength));
  // checkTextLength is given only a length, so the 70 expected in f.step has to come from the step
  // entered here.
  enterStep(70);
  try {
    checkTextLength(MaxTextLength + 1);
    ADD_FAILURE() << "a text over the limit was accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, FailureCode::OutOfStringSpace);
    EXPECT_EQ(f.step, 70);
  }
}

}  // namespace
}  // namespace qb
