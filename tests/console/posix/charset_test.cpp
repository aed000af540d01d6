// A terminal in a single-byte locale: its bytes to and from code page 437.
#include "console/posix/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/posix/keydecoder.h"
#include "support/latin1_locale.h"

namespace qb {
namespace {

// The tables of the locale `name` (found under `path` when given).
std::optional<SingleByteCharset> charsetOf(const std::string& name, const std::string& path = "") {
  test::ScopedCtype ctype(name, path);
  if (!ctype.ok()) return std::nullopt;
  return SingleByteCharset::ofLocale();
}

struct TypedCase {
  unsigned char byte;
  std::optional<unsigned char> cp437;
};

struct ShownCase {
  unsigned char cp437;
  char shown;
};

TEST(SingleByteCharset, Latin1BothWays) {
  test::Latin1Locale latin1;
  if (!latin1.ok()) GTEST_SKIP() << latin1.whyNot();
  const auto set = charsetOf(test::Latin1Locale::name(), latin1.path());
  ASSERT_TRUE(set.has_value());
  const TypedCase typed[] = {
      {0xE9, 0x82},          // é, stored as a UTF-8 run stores it
      {0xC9, 0x90},          // É
      {0xFC, 0x81},          // ü
      {0xA0, 0xFF},          // the no-break space
      {0x9B, std::nullopt},  // a C1 control of the set
      {0xA7, std::nullopt},  // §: the glyph of byte 21, a control key of the editor
      {0xDE, std::nullopt},  // Þ: no glyph of code page 437
  };
  for (const TypedCase& c : typed) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(set->typed(c.byte), c.cp437);
  }
  const ShownCase shown[] = {
      {'A', 'A'},     {0, ' '},    {0x82, '\xE9'}, {0x90, '\xC9'}, {0x15, '\xA7'},  // §
      {0xFF, '\xA0'}, {0xB0, '?'},  // a shade block: not in Latin-1
      {0x01, '?'},                  // a smiling face
      {0x7F, '?'},                  // a house
  };
  for (const ShownCase& c : shown) {
    SCOPED_TRACE(static_cast<int>(c.cp437));
    EXPECT_EQ(set->shown(c.cp437), c.shown);
  }
  // What the renderer writes: control sequences pass, glyphs are converted.
  EXPECT_EQ(set->encode("\x1b[2;5HA\xc3\xa9\xe2\x96\x91\xc2\xa7"), "\x1b[2;5HA\xE9?\xA7");

  KeyDecoder decoder;
  decoder.setCharset(&*set);
  for (unsigned char b : std::string("f\xE9\x1b\xE9\x9b\x7f")) decoder.feed(b);
  std::vector<Key> keys;
  while (const auto input = decoder.next()) keys.push_back(input->key);
  EXPECT_EQ(keys, (std::vector<Key>{Key::typed('f'), Key::typed(0x82),
                                    Key::of(Key::Kind::Refused),  // Alt+é
                                    Key::of(Key::Kind::Refused),  // a C1 control
                                    Key::of(Key::Kind::Backspace)}));
}

TEST(SingleByteCharset, TheCLocaleIsAscii) {
  const auto set = charsetOf("C");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->typed(0xE9), std::nullopt);
  EXPECT_EQ(set->shown('z'), 'z');
  EXPECT_EQ(set->shown(0x82), '?');
  EXPECT_EQ(set->shown(0xFF), ' ');                // the no-break space shows as a blank
  EXPECT_FALSE(charsetOf("C.UTF-8").has_value());  // UTF-8 needs no tables
}

}  // namespace
}  // namespace qb
