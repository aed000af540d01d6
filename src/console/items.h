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

StringReply parseStringReply(std::string_view reply);
NumberReply parseNumberReply(std::string_view reply);

// ----- file items -----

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

// An item source over bytes held in memory.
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

// Read the next item.  They raise "Input past end of file" when the source
// ends before the item begins, "Overflow" or "Type mismatch" for a number
// that cannot be held, and "Out of string space" for an item longer than
// the text limit (so memory stays bounded whatever the file holds); all at
// the current step.
Text readStringItem(ItemSource& source);
float readNumberItem(ItemSource& source);

}  // namespace qb
