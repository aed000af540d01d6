// Items: how a typed reply, or a stretch of a text file, becomes one string
// or one number.
//
// Keyboard items convert a whole reply that the line editor delivered.
// File items read from an ItemSource one item at a time, consuming the
// separator (a comma, or CR LF) that ends it; the record file is read this
// way.
#pragma once

#include <string_view>

#include "console/text.h"

namespace qb {

// ----- keyboard items -----

enum class ReplyStatus {
  Ok,            // exactly one item, nothing after it
  Redo,          // something follows the item: "Redo from start"
  Overflow,      // the number is too large to hold
  TypeMismatch,  // a % or & suffix on a number it does not fit
};

struct StringReply {
  ReplyStatus status;
  Text value;
};

struct NumberReply {
  ReplyStatus status;
  float value;
};

// A string: after blanks, tabs and LFs, either a quoted text (up to the next
// quote or the end of the reply) or the text up to the first comma without
// its trailing blanks.  Only blanks, tabs and LFs may follow.
StringReply parseStringReply(std::string_view reply);
// A number by the rules of scanNumber() (numberscan.h): "&H1F", "&O17",
// "-2.5E3", "12%"; blanks inside a decimal number are ignored and a reply
// without digits reads as 0.  Only blanks, tabs and LFs may follow.
NumberReply parseNumberReply(std::string_view reply);

// ----- file items -----

// The most bytes one file item may take from its source: its leading
// blanks, its text, the bytes it drops (NULs, line feeds) and its
// separator.  Room for the longest text, quoted, with plenty to spare.
inline constexpr std::size_t MaxItemBytes = 64 * 1024;

// A byte stream with one byte of take-back.  The end is reported at the
// physical end and at the first byte 0x1A; from then on every read reports
// the end.
class ItemSource {
 public:
  static constexpr int End = -1;
  virtual ~ItemSource() = default;
  // The next byte (0 to 255), or End.
  virtual int next() = 0;
  // Hands back the byte just read by next(), which must not have been End.
  virtual void takeBack() = 0;
};

// An item source over bytes held in memory, which must outlive it.  A
// takeBack() after the end was reported does nothing: the end stays.
class MemoryItemSource : public ItemSource {
 public:
  explicit MemoryItemSource(std::string_view bytes) : bytes_(bytes) {}
  int next() override;
  void takeBack() override;

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// Read the next item.  Leading blanks are skipped.  A string item that
// starts with a quote runs to the next quote and keeps every byte between;
// any other item runs to a comma or a CR (a number item also to a blank),
// drops NUL bytes and a CR that directly follows LFs, and a string item
// also drops its LFs, its leading tabs and its trailing blanks.  After the
// item a comma, or a CR with the LF right after it, is consumed (blanks
// before it too, unless a CR ended the item); any other byte is left for
// the next item.  A number item is read with the number rules, ignoring
// whatever follows the number ("12abc" is 12, "abc" is 0).
//
// They raise "Input past end of file" when the source ends before the item
// begins, "Overflow" or "Type mismatch" for a number that cannot be held,
// and "Out of string space" as soon as an item grows past the text limit or
// takes more than MaxItemBytes bytes from the source (so memory and time
// stay bounded whatever the file holds); all at the current step.
Text readStringItem(ItemSource& source);
// A number item; `hadDigits` tells whether the number held any digit of its
// base (an item such as "abc" reads as 0 without one; "&HFF" has two).
float readNumberItem(ItemSource& source, bool& hadDigits);

}  // namespace qb
