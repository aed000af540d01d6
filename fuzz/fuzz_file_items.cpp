// Fuzzes the file item reader: arbitrary bytes read as string and number
// items until the reader fails, and quoted texts that must read back as
// themselves.
//
// Input: byte 0 chooses string or number for each read (bit i for read i,
// cycling), byte 1 holds flags (bit 6: a comma between the round-trip
// items instead of CR LF; bit 5: blanks around them), byte 2 where the
// round-trip text is split in two; the rest are the bytes read.  Inputs
// whose byte 1 has bits 7, 4 and 3 all set check the text limit instead,
// which takes much longer: with bit 7 of byte 2 a quoted text of about the
// limit's length (byte 2 modulo 3 chooses one less, equal or one more)
// made from the rest; without it the rest with its last byte repeated
// beyond the limit, read until the reader fails.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/failure.h"
#include "console/items.h"
#include "console/text.h"

namespace {

using qb::Failure;
using qb::FailureCode;

constexpr int FuzzStep = 4321;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

bool itemFailure(FailureCode code) {
  return code == FailureCode::InputPastEndOfFile || code == FailureCode::Overflow ||
         code == FailureCode::TypeMismatch || code == FailureCode::OutOfStringSpace;
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// What every string item satisfies, quoted or not.  A quoted item holds no
// quote; an unquoted one holds no comma, CR, LF or NUL, does not start with
// a blank or a tab and does not end with a blank.  So an item with a quote
// in it came unquoted.
void checkStringItem(const qb::Text& item) {
  require(item.size() <= qb::MaxTextLength, "a string item is longer than the text limit");
  require(!contains(item, '\x1a'), "a string item holds the end-of-file byte");
  if (contains(item, '"')) {
    require(!contains(item, ',') && !contains(item, '\r') && !contains(item, '\n') &&
                !contains(item, '\0'),
            "an unquoted string item holds a comma, CR, LF or NUL");
    require(item.front() != ' ' && item.front() != '\t' && item.back() != ' ',
            "an unquoted string item keeps a leading or trailing blank");
  }
}

// After the end has been reported every read reports it again.
void checkEndStays(qb::ItemSource& source) {
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) {
        (void)qb::readStringItem(source);
      } else {
        bool hadDigits = false;
        (void)qb::readNumberItem(source, hadDigits);
      }
      require(false, "a read after the end succeeded");
    } catch (const Failure& f) {
      require(f.code == FailureCode::InputPastEndOfFile, "a read after the end failed otherwise");
    }
  }
}

// Reads items until the reader fails.  Every successful read consumes at
// least one byte, so the reads are bounded by the bytes before the end.
void readUntilFailure(std::string_view bytes, unsigned mask) {
  const std::size_t usable = std::min(bytes.find('\x1a'), bytes.size());
  qb::MemoryItemSource source(bytes);
  std::size_t reads = 0;
  try {
    for (;;) {
      if ((mask >> (reads % 8)) & 1u) {
        bool hadDigits = true;
        const float value = qb::readNumberItem(source, hadDigits);
        require(std::isfinite(value), "a number item is not finite");
        require(hadDigits || value == 0.0f, "a number item without digits is not 0");
      } else {
        checkStringItem(qb::readStringItem(source));
      }
      ++reads;
      require(reads <= usable, "more items than bytes");
    }
  } catch (const Failure& f) {
    require(itemFailure(f.code), "an item read failed with an unexpected code");
    require(f.step == FuzzStep, "an item failure carries another step");
    if (f.code == FailureCode::InputPastEndOfFile) checkEndStays(source);
  }
}

// Reads one string item that should be `expected`, or fail with "Out of
// string space" when that is longer than the text limit.  Returns whether
// it was read.
bool readsBackAs(qb::ItemSource& source, const std::string& expected) {
  try {
    const qb::Text item = qb::readStringItem(source);
    require(expected.size() <= qb::MaxTextLength, "an over-long quoted item was read");
    require(item == expected, "a quoted item does not read back as its text");
    return true;
  } catch (const Failure& f) {
    require(f.code == FailureCode::OutOfStringSpace && expected.size() > qb::MaxTextLength,
            "a quoted item failed to read back");
    return false;
  }
}

void requireEnd(qb::ItemSource& source) {
  try {
    (void)qb::readStringItem(source);
    require(false, "an item after the last quoted item");
  } catch (const Failure& f) {
    require(f.code == FailureCode::InputPastEndOfFile, "the end after the last item is wrong");
  }
}

std::string withoutQuotes(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c != '"' && c != '\x1a') text.push_back(c);
  }
  return text;
}

// Texts without quotes and end-of-file bytes, written the way the record
// is written, read back as exactly themselves: one alone, then two in a
// row.
void roundTrip(std::string_view bytes, unsigned flags, unsigned splitByte) {
  const std::string text = withoutQuotes(bytes);
  {
    const std::string file = "\"" + text + "\"\r\n";
    qb::MemoryItemSource source(file);
    if (readsBackAs(source, text)) requireEnd(source);
  }
  const std::size_t split = text.size() * splitByte / 255;
  const std::string first = text.substr(0, split);
  const std::string second = text.substr(split);
  const std::string pad = (flags & 0x20u) ? "  " : "";
  const std::string separator = (flags & 0x40u) ? "," : "\r\n";
  const std::string file =
      pad + "\"" + first + "\"" + pad + separator + pad + "\"" + second + "\"" + pad + "\r\n";
  qb::MemoryItemSource source(file);
  if (!readsBackAs(source, first)) return;
  if (readsBackAs(source, second)) requireEnd(source);
}

// The same at the text limit: a quoted text one byte shorter than the
// limit, at it, or one byte longer (the text repeated to that length).
void roundTripAtLimit(std::string_view bytes, unsigned splitByte) {
  std::string text = withoutQuotes(bytes);
  if (text.empty()) text = "x";
  const std::size_t length = qb::MaxTextLength - 1 + splitByte % 3;
  const std::string unit = text;
  while (text.size() < length) text += unit;
  text.resize(length);
  const std::string file = "\"" + text + "\"\r\n";
  qb::MemoryItemSource source(file);
  if (readsBackAs(source, text)) requireEnd(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mask = data[0];
  const unsigned flags = data[1];
  const unsigned splitByte = data[2];
  std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  qb::enterStep(FuzzStep);
  if ((flags & 0x98u) != 0x98u) {
    readUntilFailure(bytes, mask);
    roundTrip(bytes, flags, splitByte);
  } else if (splitByte & 0x80u) {
    roundTripAtLimit(bytes, splitByte);
  } else if (!bytes.empty()) {
    // Long enough to pass the text limit: the last byte repeated.
    bytes.resize(qb::MaxTextLength + 8, bytes.back());
    readUntilFailure(bytes, mask);
  }
  return 0;
}
