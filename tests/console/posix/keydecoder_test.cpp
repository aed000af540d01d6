#include "console/posix/keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

using K = Key::Kind;

DecodedInput key(K kind, unsigned char byte = 0) { return DecodedInput{Key::of(kind, byte)}; }
DecodedInput typed(unsigned char byte) { return key(K::Byte, byte); }
DecodedInput fn(int n) { return key(K::Function, static_cast<unsigned char>(n)); }
const DecodedInput refused = key(K::Refused);

std::vector<DecodedInput> drain(KeyDecoder& decoder) {
  std::vector<DecodedInput> out;
  while (auto input = decoder.next()) out.push_back(*input);
  return out;
}

std::vector<DecodedInput> decode(const std::string& bytes, bool timeoutAtEnd = false) {
  KeyDecoder decoder;
  for (char c : bytes) decoder.feed(static_cast<unsigned char>(c));
  if (timeoutAtEnd) decoder.timeout();
  return drain(decoder);
}

std::string printable(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      s += "ESC ";
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      s += hex;
    } else {
      s += c;
    }
  }
  return s;
}

struct Case {
  std::string bytes;
  std::vector<DecodedInput> expected;
};

// Complete inputs: no timeout is needed to finish them.
const std::vector<Case> Cases = {
    // single bytes
    {"a", {typed('a')}},
    {"~", {typed('~')}},
    {std::string(1, '\0'), {typed(0)}},
    {"\x01", {typed(1)}},
    {"\x03", {typed(3)}},
    {"\x08", {typed(8)}},
    {"\r", {typed(13)}},
    {"\n", {typed(10)}},
    {"\x1f", {typed(31)}},
    {"\x7f", {key(K::Backspace)}},
    // arrows, CSI and SS3
    {"\x1b[C", {key(K::Right)}},
    {"\x1b[D", {key(K::Left)}},
    {"\x1bOC", {key(K::Right)}},
    {"\x1bOD", {key(K::Left)}},
    {"\x1b[A", {refused}},
    {"\x1b[B", {refused}},
    {"\x1bOA", {refused}},
    {"\x1bOB", {refused}},
    // Home and End in their forms
    {"\x1b[H", {key(K::Home)}},
    {"\x1bOH", {key(K::Home)}},
    {"\x1b[1~", {key(K::Home)}},
    {"\x1b[7~", {key(K::Home)}},
    {"\x1b[F", {key(K::End)}},
    {"\x1bOF", {key(K::End)}},
    {"\x1b[4~", {key(K::End)}},
    {"\x1b[8~", {key(K::End)}},
    {"\x1b[2~", {key(K::Insert)}},
    {"\x1b[3~", {key(K::Delete)}},
    // Ctrl with arrows and End
    {"\x1b[1;5D", {key(K::CtrlLeft)}},
    {"\x1b[1;5C", {key(K::CtrlRight)}},
    {"\x1bOd", {key(K::CtrlLeft)}},
    {"\x1bOc", {key(K::CtrlRight)}},
    {"\x1b[5D", {key(K::CtrlLeft)}},
    {"\x1b[5C", {key(K::CtrlRight)}},
    {"\x1b[1;5F", {key(K::CtrlEnd)}},
    {"\x1b[8^", {key(K::CtrlEnd)}},
    {"\x1b[4;5~", {key(K::CtrlEnd)}},
    // function keys
    {"\x1bOP", {fn(1)}},
    {"\x1bOQ", {fn(2)}},
    {"\x1bOR", {fn(3)}},
    {"\x1bOS", {fn(4)}},
    {"\x1b[11~", {fn(1)}},
    {"\x1b[15~", {fn(5)}},
    {"\x1b[17~", {fn(6)}},
    {"\x1b[21~", {fn(10)}},
    {"\x1b[23~", {fn(11)}},
    {"\x1b[24~", {fn(12)}},
    {"\x1b[[A", {fn(1)}},
    {"\x1b[[E", {fn(5)}},
    // keys the editor refuses
    {"\x1b[5~", {refused}},    // PgUp
    {"\x1b[6~", {refused}},    // PgDn
    {"\x1b[1;5H", {refused}},  // Ctrl+Home
    {"\x1b[1;2D", {refused}},  // Shift+Left
    {"\x1b[1;3C", {refused}},  // Alt+Right
    {"\x1b[3;5~", {refused}},  // Ctrl+Del
    {"\x1b[1;5A", {refused}},  // Ctrl+Up
    {"\x1bx", {refused}},      // Alt+x
    {"\x1b\r", {refused}},     // Alt+Enter
    // unknown or malformed sequences: one Refused, consumed whole
    {"\x1b[?25h", {refused}},
    {"\x1b[200~", {refused}},
    {"\x1b[1;2;3X", {refused}},
    {"\x1b[2 q", {refused}},
    {"\x1b[[Z", {refused}},
    {"\x1b[" + std::string(40, '1') + "~", {refused}},
    {"\x1b[1\rx", {refused, typed(13), typed('x')}},  // a control byte ends it and is kept
    {"\x1b[1\x1b[C", {refused, key(K::Right)}},
    // what follows a sequence is not swallowed
    {"\x1b[1;5Dx", {key(K::CtrlLeft), typed('x')}},
    {"ab\x1b[3~c", {typed('a'), typed('b'), key(K::Delete), typed('c')}},
    {"\x1b\x1b[C", {key(K::Escape), key(K::Right)}},
    // UTF-8 characters map to the byte of their glyph
    {"\xc3\xa9", {typed(130)}},       // é
    {"\xc3\xbc", {typed(129)}},       // ü
    {"\xc2\xa0", {typed(255)}},       // no-break space
    {"\xe2\x96\x91", {typed(176)}},   // light shade
    {"\xe2\x8c\x82", {typed(127)}},   // house
    {"\xce\xb1", {typed(224)}},       // alpha
    {"\xe2\x82\xac", {refused}},      // euro sign: no glyph
    {"\xf0\x9f\x98\x80", {refused}},  // emoji: no glyph
    {"\xe2\x98\xba", {refused}},      // the glyph of byte 1, a control key
    {"\xe2\x99\xaa", {refused}},      // the glyph of byte 13: never Enter
    {"\x1b\xc3\xa9", {refused}},      // Alt+é
    // invalid UTF-8
    {"\x80", {refused}},
    {"\xff", {refused}},
    {"\xc3"
     "a",
     {refused, typed('a')}},
    {"\xe0\x80\x80", {refused}},  // overlong
    {"\xed\xa0\x80", {refused}},  // surrogate
    // the answer to a cursor position request
    {"\x1b[12;40R", {DecodedInput{Key{}, true, 12, 40}}},
};

TEST(KeyDecoder, DecodesEachInput) {
  for (const Case& c : Cases) {
    EXPECT_EQ(decode(c.bytes), c.expected) << printable(c.bytes);
  }
}

// Bytes of one key arrive in separate reads: nothing comes out before the
// last byte, and the decoder says it is waiting for more.
TEST(KeyDecoder, WaitsForTheRestOfASplitKey) {
  for (const Case& c : Cases) {
    if (c.expected.size() != 1 || c.bytes.size() < 2) continue;
    KeyDecoder decoder;
    for (std::size_t i = 0; i + 1 < c.bytes.size(); ++i) {
      decoder.feed(static_cast<unsigned char>(c.bytes[i]));
      EXPECT_TRUE(drain(decoder).empty()) << printable(c.bytes) << " after byte " << i;
      EXPECT_TRUE(decoder.pending()) << printable(c.bytes) << " after byte " << i;
    }
    decoder.feed(static_cast<unsigned char>(c.bytes.back()));
    EXPECT_EQ(drain(decoder), c.expected) << printable(c.bytes);
    EXPECT_FALSE(decoder.pending()) << printable(c.bytes);
  }
}

TEST(KeyDecoder, TimeoutEndsWhatIsUnfinished) {
  const std::vector<Case> cases = {
      {"\x1b", {key(K::Escape)}},
      {"x\x1b", {typed('x'), key(K::Escape)}},
      {"\x1b\x1b", {key(K::Escape), key(K::Escape)}},
      {"\x1b[", {refused}},  // Alt+[
      {"\x1bO", {refused}},  // Alt+O
      {"\x1b[1;5", {refused}},
      {"\x1b[[", {refused}},
      {"\xc3", {refused}},
      {"\xe2\x96", {refused}},
      {"a", {typed('a')}},  // nothing pending: the timeout adds nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes, true), c.expected) << printable(c.bytes);
  }
}

TEST(KeyDecoder, StartsAfreshAfterATimeoutAndAfterReset) {
  KeyDecoder decoder;
  decoder.feed(0x1B);
  decoder.timeout();
  decoder.feed('[');
  decoder.feed('C');
  EXPECT_EQ(drain(decoder), (std::vector{key(K::Escape), typed('['), typed('C')}));

  decoder.feed('a');
  decoder.feed(0x1B);
  decoder.feed('[');
  decoder.reset();
  EXPECT_FALSE(decoder.pending());
  EXPECT_TRUE(drain(decoder).empty());
  decoder.feed('C');
  EXPECT_EQ(drain(decoder), std::vector{typed('C')});
}

}  // namespace
}  // namespace qb
