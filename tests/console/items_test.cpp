#include "console/items.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/failure.h"

namespace qb {
namespace {

using namespace std::string_literals;

float readNumber(ItemSource& source) {
  bool hadDigits = false;
  return readNumberItem(source, hadDigits);
}

// Turns a status into a word so that a failed comparison prints names, not numbers. The switch has
// no default, which lets a compiler warn when a status is added without a name here.
const char* statusName(ReplyStatus s) {
  switch (s) {
    case ReplyStatus::Ok: return "Ok";
    case ReplyStatus::Redo: return "Redo";
    case ReplyStatus::Overflow: return "Overflow";
    case ReplyStatus::TypeMismatch: return "TypeMismatch";
  }
  return "?";
}

// ----- keyboard items -----

struct StringCase {
  std::string reply;
  ReplyStatus status;
  std::string value;  // checked when status is Ok
};

// Leading blanks, tabs and LFs go, but at the end just blanks do. A quote matters only as the
// first character after them: it protects commas and blanks up to the next quote, or to the end of
// the reply if none follows. A comma outside quotes asks for a redo, and so does any text after
// the closing quote.
TEST(KeyboardItemsTest, StringReplies) {
  const std::vector<StringCase> cases = {
      {"", ReplyStatus::Ok, ""},
      {"abc", ReplyStatus::Ok, "abc"},
      {"  abc  ", ReplyStatus::Ok, "abc"},
      {"\t\n abc", ReplyStatus::Ok, "abc"},
      {"abc\t", ReplyStatus::Ok, "abc\t"},  // trailing tabs stay
      {"a  b", ReplyStatus::Ok, "a  b"},
      {"   ", ReplyStatus::Ok, ""},
      {"\"a, b\"", ReplyStatus::Ok, "a, b"},
      {"  \"  a  \"  ", ReplyStatus::Ok, "  a  "},
      {"\"\"", ReplyStatus::Ok, ""},
      {"\"open to the end, ", ReplyStatus::Ok, "open to the end, "},
      {"say \"hi\"", ReplyStatus::Ok, "say \"hi\""},  // a quote later is ordinary
      {"\xE9t\xE9", ReplyStatus::Ok, "\xE9t\xE9"},
      {"\x01\x1A", ReplyStatus::Ok, "\x01\x1A"},
      {"a,b", ReplyStatus::Redo, ""},
      {"a,", ReplyStatus::Redo, ""},
      {",", ReplyStatus::Redo, ""},
      {"\"a\" b", ReplyStatus::Redo, ""},
      {"\"a\"\"b\"", ReplyStatus::Redo, ""},
      {"\"a\",", ReplyStatus::Redo, ""},
      {"\"a\" \t\n", ReplyStatus::Ok, "a"},
  };
  for (const StringCase& c : cases) {
    const StringReply r = parseStringReply(c.reply);
    EXPECT_STREQ(statusName(r.status), statusName(c.status)) << "reply \"" << c.reply << '"';
    if (c.status == ReplyStatus::Ok) {
      EXPECT_EQ(r.value, c.value) << "reply \"" << c.reply << '"';
    }
  }
}

struct NumberCase {
  std::string reply;
  ReplyStatus status;
  float value;  // checked, bit for bit, when status is Ok
};

// Values are compared by their bits because == holds 0 and -0 equal, and the reader must give
// plain 0 for "-0". The value is looked at only if both statuses are Ok, so a wrong status is
// reported once.
void expectNumberCases(const std::vector<NumberCase>& cases) {
  for (const NumberCase& c : cases) {
    const NumberReply r = parseNumberReply(c.reply);
    EXPECT_STREQ(statusName(r.status), statusName(c.status)) << "reply \"" << c.reply << '"';
    if (c.status == ReplyStatus::Ok && r.status == ReplyStatus::Ok) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.value), std::bit_cast<std::uint32_t>(c.value))
          << "reply \"" << c.reply << "\" gave " << r.value << ", wanted " << c.value;
    }
  }
}

// An exponent letter without digits is accepted and changes nothing, so "1.5e" is 1.5 and "e5" is
// 0. The exponent has to be weighed together with the digits: 0e999999999999 is 0 and not an
// overflow, and a 32-digit number with e-31 comes down to 1.2.
TEST(KeyboardItemsTest, DecimalNumbers) {
  expectNumberCases({
      {"", ReplyStatus::Ok, 0.0f},
      {"   ", ReplyStatus::Ok, 0.0f},
      {"3", ReplyStatus::Ok, 3.0f},
      {" 2.5 ", ReplyStatus::Ok, 2.5f},
      {"\t\n2.5\n", ReplyStatus::Ok, 2.5f},
      {"-7", ReplyStatus::Ok, -7.0f},
      {"+7", ReplyStatus::Ok, 7.0f},
      {".5", ReplyStatus::Ok, 0.5f},
      {"5.", ReplyStatus::Ok, 5.0f},
      {"007", ReplyStatus::Ok, 7.0f},
      {"0.05", ReplyStatus::Ok, 0.05f},
      {"1e3", ReplyStatus::Ok, 1000.0f},
      {"1E+3", ReplyStatus::Ok, 1000.0f},
      {"25e-1", ReplyStatus::Ok, 2.5f},
      {"1d3", ReplyStatus::Ok, 1000.0f},
      {"1D-2", ReplyStatus::Ok, 0.01f},
      {"1.5e", ReplyStatus::Ok, 1.5f},
      {"1.5e-", ReplyStatus::Ok, 1.5f},
      {"0e999999999999", ReplyStatus::Ok, 0.0f},
      {"0.000e-5", ReplyStatus::Ok, 0.0f},
      {"12000000000000000000000000000000e-31", ReplyStatus::Ok, 1.2f},
      // Blanks, tabs, LF and CR inside a decimal number do not count.
      {"1 2", ReplyStatus::Ok, 12.0f},
      {"1 . 5", ReplyStatus::Ok, 1.5f},
      {"- 5", ReplyStatus::Ok, -5.0f},
      {"1\t2\r3\n4", ReplyStatus::Ok, 1234.0f},
      {"1 e 2", ReplyStatus::Ok, 100.0f},
      {"1e - 2", ReplyStatus::Ok, 0.01f},
      // No digits reads as 0; -0 is plain 0.
      {"+", ReplyStatus::Ok, 0.0f},
      {"-", ReplyStatus::Ok, 0.0f},
      {".", ReplyStatus::Ok, 0.0f},
      {"-0", ReplyStatus::Ok, 0.0f},
      {"-0.0e5", ReplyStatus::Ok, 0.0f},
      {"e5", ReplyStatus::Ok, 0.0f},
      // Something after the number.
      {"12abc", ReplyStatus::Redo, 0.0f},
      {"a", ReplyStatus::Redo, 0.0f},
      {"1,2", ReplyStatus::Redo, 0.0f},
      {"1.2.3", ReplyStatus::Redo, 0.0f},
      {"+-5", ReplyStatus::Redo, 0.0f},
      {"1e5e5", ReplyStatus::Redo, 0.0f},
      {"\"5\"", ReplyStatus::Redo, 0.0f},
      {"5 x", ReplyStatus::Redo, 0.0f},
  });
}

TEST(KeyboardItemsTest, RangeAndRounding) {
  // The smallest subnormal is about 1.4e-45, so half of it is a little over 7e-46. That is why
  // 8e-46 rounds up to it and 7e-46 down to 0.
  const float minSub = std::numeric_limits<float>::denorm_min();
  // The 39-digit pair straddles the point halfway between FLT_MAX and 2^128: the tie itself
  // overflows, one less rounds down to FLT_MAX. 16777217 lies halfway between 16777216 and
  // 16777218 and goes to the even one. With a 1 in the 21st decimal it is past the tie and must go
  // up; a conversion through double would lose that digit and give 16777216.
  expectNumberCases({
      {"3.4028235E+38", ReplyStatus::Ok, FLT_MAX},
      {"-3.4028235E+38", ReplyStatus::Ok, -FLT_MAX},
      // Just below the halfway point to 2^128 still rounds to the largest value.
      {"3.40282356E+38", ReplyStatus::Ok, FLT_MAX},
      {"3.4028236E+38", ReplyStatus::Overflow, 0.0f},
      {"-3.4028236E+38", ReplyStatus::Overflow, 0.0f},
      {"1e39", ReplyStatus::Overflow, 0.0f},
      {"1D99999999999999999999", ReplyStatus::Overflow, 0.0f},
      {"1e39x", ReplyStatus::Overflow, 0.0f},  // the message comes before the redo
      {"340282356779733661637539395458142568448", ReplyStatus::Overflow, 0.0f},
      {"340282356779733661637539395458142568447", ReplyStatus::Ok, FLT_MAX},
      // Tiny values go quietly to a subnormal or to zero.
      {"1e-45", ReplyStatus::Ok, minSub},
      {"8e-46", ReplyStatus::Ok, minSub},
      {"7e-46", ReplyStatus::Ok, 0.0f},
      {"-1e-50", ReplyStatus::Ok, 0.0f},
      {"1e-99999999999", ReplyStatus::Ok, 0.0f},
      {"1e-40", ReplyStatus::Ok, std::bit_cast<float>(0x000116C2u)},
      // Halfway between two floats: to even.
      {"16777217", ReplyStatus::Ok, 16777216.0f},
      {"16777219", ReplyStatus::Ok, 16777220.0f},
      {"16777217.000000000000000000001", ReplyStatus::Ok, 16777218.0f},
      {"0.1", ReplyStatus::Ok, 0.1f},
  });
}

// These forms are 16 bits wide and signed: &HFFFF is 65535 - 65536 = -1. Overflow depends on the
// value, not the digit count, so &H0000FFFF passes and &H10000 does not. A bare & means octal, so
// &17 is 1 * 8 + 7 = 15. Unlike in decimal numbers, a blank between the digits ends them.
TEST(KeyboardItemsTest, WholeNumberForms) {
  expectNumberCases({
      {"&H10", ReplyStatus::Ok, 16.0f},
      {"&h1f", ReplyStatus::Ok, 31.0f},
      {"&HFFFF", ReplyStatus::Ok, -1.0f},
      {"&H8000", ReplyStatus::Ok, -32768.0f},
      {"&H7FFF", ReplyStatus::Ok, 32767.0f},
      {"&H0000FFFF", ReplyStatus::Ok, -1.0f},
      {"&H10000", ReplyStatus::Overflow, 0.0f},
      {"&HFFFFFFFFFFFFFFFFFFFF", ReplyStatus::Overflow, 0.0f},
      {"&O17", ReplyStatus::Ok, 15.0f},
      {"&o17", ReplyStatus::Ok, 15.0f},
      {"&17", ReplyStatus::Ok, 15.0f},
      {"&177777", ReplyStatus::Ok, -1.0f},
      {"&200000", ReplyStatus::Overflow, 0.0f},
      {"  &H10  ", ReplyStatus::Ok, 16.0f},
      {"&", ReplyStatus::Ok, 0.0f},
      {"&H", ReplyStatus::Ok, 0.0f},
      // The digits stop at the first byte that is not one.
      {"&8", ReplyStatus::Redo, 0.0f},
      {"&H1G", ReplyStatus::Redo, 0.0f},
      {"&H1 0", ReplyStatus::Redo, 0.0f},
      {"& H10", ReplyStatus::Redo, 0.0f},
      {"-&H10", ReplyStatus::Redo, 0.0f},
  });
}

// ! and # leave the value as it is. % asks for a whole number from -32768 to 32767, and & for one
// in the 32-bit range; anything else is a type mismatch. The range of a float is checked first, so
// 1e40% overflows. &HFFFF% passes because the test sees -1, not 65535.
TEST(KeyboardItemsTest, Suffixes) {
  expectNumberCases({
      {"2.5!", ReplyStatus::Ok, 2.5f},
      {"2.5#", ReplyStatus::Ok, 2.5f},
      {"12%", ReplyStatus::Ok, 12.0f},
      {"-32768%", ReplyStatus::Ok, -32768.0f},
      {"32767%", ReplyStatus::Ok, 32767.0f},
      {"3.2767e4%", ReplyStatus::Ok, 32767.0f},
      {"12 %", ReplyStatus::Ok, 12.0f},
      {"12% ", ReplyStatus::Ok, 12.0f},
      {"32768%", ReplyStatus::TypeMismatch, 0.0f},
      {"-32769%", ReplyStatus::TypeMismatch, 0.0f},
      {"1.5%", ReplyStatus::TypeMismatch, 0.0f},
      {"100000&", ReplyStatus::Ok, 100000.0f},
      {"-2147483648&", ReplyStatus::Ok, -2147483648.0f},
      {"2147483648&", ReplyStatus::TypeMismatch, 0.0f},
      {"0.5&", ReplyStatus::TypeMismatch, 0.0f},
      {"&HFFFF%", ReplyStatus::Ok, -1.0f},
      {"1e40%", ReplyStatus::Overflow, 0.0f},
      {"12%%", ReplyStatus::Redo, 0.0f},
      {"12%x", ReplyStatus::Redo, 0.0f},
      {"%", ReplyStatus::Ok, 0.0f},
  });
}

// Any float written in its shortest decimal form, plainly or with blanks
// between every character, comes back bit for bit.
TEST(KeyboardItemsTest, ShortestDecimalFormsReadBackExactly) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Each 32-bit draw is taken as the bits of a float, so negative and subnormal values come up
    // as well as ordinary ones.
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // Infinities and NaNs have no decimal form for the reader to take.
    if (!std::isfinite(f)) continue;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    // to_chars writes no terminating NUL, so the end of the text comes from res.ptr.
    const std::string plain(buf, res.ptr);
    std::string spaced;
    for (char c : plain) (spaced += c) += ' ';
    // f == 0.0f is also true for -0, which the reader returns as plain 0.
    const float want = f == 0.0f ? 0.0f : f;
    for (const std::string& reply : {plain, spaced}) {
      const NumberReply r = parseNumberReply(reply);
      ASSERT_EQ(r.status, ReplyStatus::Ok) << reply;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(r.value), std::bit_cast<std::uint32_t>(want)) << reply;
    }
  }
}

// ----- file items -----

struct Read {
  // One expected read. When failure is set the read must throw that code, and text and number are
  // not looked at.
  enum Kind { String, Number } kind;
  std::string text;  // a string item's value
  float number = 0;  // a number item's value
  std::optional<FailureCode> failure = std::nullopt;
};

Read str(std::string text) { return {Read::String, std::move(text)}; }
Read num(float value) { return {Read::Number, "", value}; }
Read strFails(FailureCode code) { return {Read::String, "", 0, code}; }
Read numFails(FailureCode code) { return {Read::Number, "", 0, code}; }

// The reads run in order on one source. A read that is to fail has to come last, because the case
// ends there and rest is not compared.
struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<Read> reads;
  std::string rest;  // what the source still holds after the reads
};

// Drains the source, so nothing can be read from it afterwards.
std::string restOf(ItemSource& source) {
  std::string out;
  for (int c = source.next(); c != ItemSource::End; c = source.next()) out += static_cast<char>(c);
  return out;
}

void runFileCase(const FileCase& c) {
  SCOPED_TRACE(c.name);
  enterStep(41);
  MemoryItemSource source(c.bytes);
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    const Read& r = c.reads[i];
    SCOPED_TRACE("read " + std::to_string(i));
    try {
      if (r.kind == Read::String) {
        const Text got = readStringItem(source);
        EXPECT_FALSE(r.failure) << "read \"" << got << "\" instead of failing";
        EXPECT_EQ(got, r.text);
      } else {
        const float got = readNumber(source);
        EXPECT_FALSE(r.failure) << "read " << got << " instead of failing";
        EXPECT_EQ(got, r.number);
      }
    } catch (const Failure& f) {
      ASSERT_TRUE(r.failure) << "unexpected failure " << failureMessage(f.code);
      EXPECT_EQ(failureMessage(f.code), failureMessage(*r.failure));
      EXPECT_EQ(f.step, 41);
      return;
    }
  }
  EXPECT_EQ(restOf(source), c.rest);
}

const FailureCode PastEnd = FailureCode::InputPastEndOfFile;

// Unquoted items end at a comma, a CR or the end of the source, and a CR also takes one LF right
// behind it. In "A\r,B" the comma is no LF, so it stays and ends an empty second item. An empty
// line is an empty item, but if only blanks are left the read fails with the end of file.
TEST(FileItemsTest, StringItems) {
  // Where a letter such as B or C follows \x1A the literal is split, since the letter would
  // otherwise be read as another hex digit.
  const std::vector<FileCase> cases = {
      {"one item per CR LF line",
       "ABC.ZIP\r\nNEXT.ARC\r\n",
       {str("ABC.ZIP"), str("NEXT.ARC"), strFails(PastEnd)},
       ""},
      {"next read starts on the next line", "ABC.ZIP\r\nrest", {str("ABC.ZIP")}, "rest"},
      {"a comma splits a line", "A,B\r\nC", {str("A"), str("B")}, "C"},
      {"blanks around", "   x   \r\n", {str("x")}, ""},
      {"blanks after a comma", "A,   B  \r\n", {str("A"), str("B")}, ""},
      {"leading tabs and blanks go, trailing tabs stay", "\t  x\t\r\n", {str("x\t")}, ""},
      {"quoted item keeps commas", "\"x, y\"\r\nz", {str("x, y")}, "z"},
      {"quoted item keeps blanks", "  \"  x  \"  \r\n", {str("  x  ")}, ""},
      {"quoted item keeps CR and LF", "\"a\r\nb\nc\"\r\nX", {str("a\r\nb\nc"), str("X")}, ""},
      {"quoted item then comma", "\"a\" , \"b\"\r\n", {str("a"), str("b")}, ""},
      {"text after a closing quote is the next item", "\"ab\"cd\r\n", {str("ab"), str("cd")}, ""},
      {"quote left open runs to the end",
       "\"abc\r\ndef",
       {str("abc\r\ndef"), strFails(PastEnd)},
       ""},
      {"a quote later on is ordinary", "say \"hi\"\r\n", {str("say \"hi\"")}, ""},
      {"lone CR after a quoted item", "\"a\"\rB", {str("a")}, "B"},
      {"CR ends an item and takes one LF", "A\r\n\nB\r\n", {str("A"), str("B")}, ""},
      {"lone CR ends an item", "A\rB\r\n", {str("A"), str("B")}, ""},
      {"CR then comma", "A\r,B", {str("A"), str(""), str("B")}, ""},
      {"empty line", "\r\nA\r\n", {str(""), str("A")}, ""},
      {"empty items between commas", ",,\r\n", {str(""), str(""), str("")}, ""},
      {"LF is dropped from a string item", "a\nb\r\n", {str("ab")}, ""},
      {"CR after LF does not end the item", "ab\n\rcd\r\nX", {str("abcd"), str("X")}, ""},
      {"NUL is dropped unquoted, kept quoted",
       "a\0b\r\n\"c\0d\"\r\n"s,
       {str("ab"), str("c\0d"s)},
       ""},
      {"high bytes pass", "\x80\xFF\xE9\r\n", {str("\x80\xFF\xE9")}, ""},
      {"last line without line end", "A\r\nB", {str("A"), str("B"), strFails(PastEnd)}, ""},
      {"only blanks left", "A\r\n   ", {str("A"), strFails(PastEnd)}, ""},
      {"empty source", "", {strFails(PastEnd)}, ""},
      {"0x1A is the end",
       "A\r\n\x1A"
       "B\r\n",
       {str("A"), strFails(PastEnd)},
       ""},
      {"0x1A inside an item",
       "AB\x1A"
       "CD",
       {str("AB"), strFails(PastEnd)},
       ""},
      {"0x1A inside quotes",
       "\"AB\x1A"
       "CD\"",
       {str("AB"), strFails(PastEnd)},
       ""},
  };
  for (const FileCase& c : cases) runFileCase(c);
}

// Here a blank ends a number, so "12 34" gives two items, while a keyboard reply would read 1234.
// Text after the number is consumed with the item and ignored: 12abc reads as 12 and abc as 0.
// Overflow and type mismatch still throw.
TEST(FileItemsTest, NumberItems) {
  const FailureCode Over = FailureCode::Overflow;
  const std::vector<FileCase> cases = {
      {"count line", "57\r\nX", {num(57)}, "X"},
      {"count at the very end", "57", {num(57), numFails(PastEnd)}, ""},
      {"blank ends a number item", "12 34\r\n", {num(12), num(34)}, ""},
      {"blanks then comma", "12   ,34\r\n", {num(12), num(34)}, ""},
      {"blanks then CR LF", "12   \r\nX", {num(12)}, "X"},
      {"comma", "1,2,3", {num(1), num(2), num(3)}, ""},
      {"what follows the number is not checked", "12abc\r\nabc\r\n", {num(12), num(0)}, ""},
      {"leading blanks", "   -2.5\r\n", {num(-2.5f)}, ""},
      {"LF is kept and ignored", "1\n2\r\n", {num(12)}, ""},
      {"hex form", "&HFFFF\r\n", {num(-1)}, ""},
      {"empty line reads 0", "\r\n7\r\n", {num(0), num(7)}, ""},
      {"quotes mean nothing to a number item", "\"5\"\r\n", {num(0)}, ""},
      {"overflow", "1e39\r\n", {numFails(Over)}, ""},
      {"type mismatch", "1.5%\r\n", {numFails(FailureCode::TypeMismatch)}, ""},
      {"nothing left", "  ", {numFails(PastEnd)}, ""},
  };
  for (const FileCase& c : cases) runFileCase(c);
}

// With LF-only line ends nothing splits the lines: the count item runs on
// over everything after it, and the first name finds the end.
TEST(FileItemsTest, LineFeedOnlyFileReadsAsOneLongItem) {
  // The number item meets no blank, comma or CR, so it swallows both names up to the end. Its
  // value is still 2, because what follows the number is not checked.
  runFileCase(
      {"LF-only record", "\"H\"\n2\n\"A\"\n\"B\"\n", {str("H"), num(2), strFails(PastEnd)}, ""});
}

// Header, count, then one quoted name per CR LF line: every text without a
// double quote or 0x1A comes back unchanged.
TEST(FileItemsTest, RecordFormatRoundTrips) {
  std::vector<std::string> texts = {
      "",
      "PLAIN.ZIP",
      "a, b, c",
      "   leading and trailing   ",
      "\ttab\t",
      "inner\r\nline\rends\n",
      "\r\n",
      ",",
      "\x80\xA0\xE9\xFF",
      "nul\0inside"s,
      std::string(MaxTextLength, 'L'),
  };
  std::mt19937 random(99);
  for (int i = 0; i < 200; ++i) {
    std::string t;
    const auto length = random() % 40;
    while (t.size() < length) {
      const auto b = static_cast<char>(random() % 256);
      if (b != '"' && b != '\x1A') t += b;
    }
    texts.push_back(t);
  }
  const std::string header = " Header, with \xB3 blanks ";
  std::string file = "\"" + header + "\"\r\n" + std::to_string(texts.size()) + "\r\n";
  for (const std::string& t : texts) file += "\"" + t + "\"\r\n";

  for (const bool lastLineEnded : {true, false}) {
    SCOPED_TRACE(lastLineEnded ? "last line ended" : "last line without CR LF");
    const std::string bytes = lastLineEnded ? file : file.substr(0, file.size() - 2);
    MemoryItemSource source(bytes);
    EXPECT_EQ(readStringItem(source), header);
    ASSERT_EQ(readNumber(source), static_cast<float>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(readStringItem(source), texts[i]) << "name " << i;
    }
    EXPECT_THROW(readStringItem(source), Failure);
  }
}

// A source far longer than any text, counting what was taken from it.  It
// does end, long after the limit, so that a reader that does not stop
// fails the test instead of running on.
class EndlessSource : public ItemSource {
 public:
  // The first byte picks the kind of item, such as an opening quote, and fill repeats behind it
  // without ending the item.
  EndlessSource(char first, char fill) : first_(first), fill_(fill) {}
  int next() override {
    if (reads >= 50L * static_cast<long>(MaxTextLength)) return End;
    ++reads;
    return reads == 1 ? first_ : fill_;
  }
  // Lowers the count, so reads tells how many bytes were taken and kept. If the first byte is
  // taken back, the next call brings reads to 1 again and returns first_ once more.
  void takeBack() override { --reads; }
  long reads = 0;

 private:
  char first_, fill_;
};

TEST(FileItemsTest, OverlongItemFailsWithoutReadingOn) {
  struct Case {
    const char* name;
    char first;
    bool number;
  };
  for (const Case& c :
       {Case{"unquoted", 'x', false}, Case{"quoted", '"', false}, Case{"number", '1', true}}) {
    SCOPED_TRACE(c.name);
    EndlessSource source(c.first, c.number ? '1' : 'x');
    try {
      if (c.number)
        readNumber(source);
      else
        readStringItem(source);
      ADD_FAILURE() << "an endless item was read";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, FailureCode::OutOfStringSpace);
    }
    EXPECT_LE(source.reads, static_cast<long>(MaxTextLength) + 2);
  }
}

// Exactly MaxTextLength characters must pass, unquoted and quoted, since neither the quotes nor
// the line end count. One more fails in both forms.
TEST(FileItemsTest, ItemAtTheLengthLimit) {
  // The source only views its bytes, so they live in named strings.  Long
  // texts are compared with == so that a mismatch does not print them.
  const std::string longest(MaxTextLength, 'x');
  const std::string fitsBytes = longest + "\r\n";
  MemoryItemSource fits(fitsBytes);
  EXPECT_TRUE(readStringItem(fits) == longest);
  const std::string quotedBytes = "\"" + longest + "\"";
  MemoryItemSource quoted(quotedBytes);
  EXPECT_TRUE(readStringItem(quoted) == longest);
  // Dropped bytes do not count towards the limit.
  const std::string feedBytes = "\n" + longest + "\n\n\r\n";
  MemoryItemSource withFeeds(feedBytes);
  EXPECT_TRUE(readStringItem(withFeeds) == longest);

  // The list's strings live until the loop ends, so the view in source stays valid.
  for (const std::string& tooLong : {longest + "x\r\n", "\"" + longest + "x\""}) {
    MemoryItemSource source(tooLong);
    try {
      readStringItem(source);
      ADD_FAILURE() << "an item over the limit was read";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, FailureCode::OutOfStringSpace);
    }
  }
}

// After takeBack the same byte comes again. 0x1A ends the source for good: "cd" is not delivered,
// and taking back the end does not reopen it.
TEST(FileItemsTest, MemorySourceEndsAtEndOrControlZ) {
  MemoryItemSource source(
      "ab\x1A"
      "cd");
  EXPECT_EQ(source.next(), 'a');
  source.takeBack();
  EXPECT_EQ(source.next(), 'a');
  EXPECT_EQ(source.next(), 'b');
  EXPECT_EQ(source.next(), ItemSource::End);
  source.takeBack();  // ignored: the end stays
  EXPECT_EQ(source.next(), ItemSource::End);
  EXPECT_EQ(source.next(), ItemSource::End);

  // A high byte must come out as 255 and not as a negative number, so that it cannot be mistaken
  // for End.
  MemoryItemSource high("\xFF");
  EXPECT_EQ(high.next(), 255);
  EXPECT_EQ(high.next(), ItemSource::End);
  EXPECT_EQ(high.next(), ItemSource::End);
}

}  // namespace
}  // namespace qb
