#include "console/items.h"

#include "console/failure.h"
#include "console/numberscan.h"
#include "console/textform.h"

namespace qb {

namespace {

std::size_t skipItemSpace(std::string_view text, std::size_t p) {
  while (p < text.size() && isItemSpace(text[p])) ++p;
  return p;
}

}  // namespace

// ----- keyboard items -----

StringReply parseStringReply(std::string_view reply) {
  std::size_t p = skipItemSpace(reply, 0);
  Text value;
  if (p < reply.size() && reply[p] == '"') {
    const std::size_t close = reply.find('"', p + 1);
    if (close == std::string_view::npos) {
      value = Text(reply.substr(p + 1));
      p = reply.size();
    } else {
      value = Text(reply.substr(p + 1, close - p - 1));
      p = close + 1;
    }
  } else {
    // Up to the first comma; the comma itself is "more follows".
    const std::size_t comma = reply.find(',', p);
    const std::size_t stop = comma == std::string_view::npos ? reply.size() : comma;
    value = trimRight(reply.substr(p, stop - p));
    p = stop;
  }
  p = skipItemSpace(reply, p);
  return {p == reply.size() ? ReplyStatus::Ok : ReplyStatus::Redo, value};
}

NumberReply parseNumberReply(std::string_view reply) {
  const ScannedNumber number = scanNumber(reply);
  if (number.status != ReplyStatus::Ok) return {number.status, 0.0f};
  const std::size_t p = skipItemSpace(reply, number.end);
  return {p == reply.size() ? ReplyStatus::Ok : ReplyStatus::Redo, number.value};
}

// ----- file items -----

int MemoryItemSource::next() {
  if (ended_) return End;
  if (pos_ >= bytes_.size() || bytes_[pos_] == '\x1a') {
    ended_ = true;
    return End;
  }
  return static_cast<unsigned char>(bytes_[pos_++]);
}

// Once the end has been reported it stays: handing "it" back does nothing.
void MemoryItemSource::takeBack() {
  if (!ended_ && pos_ > 0) --pos_;
}

namespace {

enum class ItemEnd {
  Comma,           // an unquoted item ended by a comma, which is consumed
  CarriageReturn,  // an unquoted item ended by a CR, which is consumed
  Other,           // a closing quote, or a blank after a number item
  SourceEnd,
};

struct CollectedItem {
  Text text;
  bool quoted = false;
};

void append(Text& text, int c) {
  // Raised before the text grows past the limit, so an endless line costs
  // no more than one text's worth of memory.
  checkTextLength(text.size() + 1);
  text.push_back(static_cast<char>(c));
}

// The source as one item sees it: at most MaxItemBytes bytes, counted from
// the item's first leading blank to its separator, bytes the item drops
// included.  An item of nothing but NULs or line feeds grows no text, so
// without this bound a huge file would be read to its end for one item.
class BoundedSource {
 public:
  explicit BoundedSource(ItemSource& source) : source_(source) {}
  int next() {
    if (++taken_ > MaxItemBytes) raiseFailure(FailureCode::OutOfStringSpace);
    return source_.next();
  }
  void takeBack() { source_.takeBack(); }

 private:
  ItemSource& source_;
  std::size_t taken_ = 0;
};

// After an item: a comma, or CR with the LF directly after it, is the
// separator and is consumed; anything else stays for the next item.
void consumeSeparator(BoundedSource& source, ItemEnd end) {
  if (end == ItemEnd::Comma || end == ItemEnd::SourceEnd) return;
  int c = source.next();
  if (end == ItemEnd::Other) {
    while (c == ' ') c = source.next();
    if (c == ',') return;
    if (c == '\r')
      c = source.next();
    else if (c == ItemSource::End)
      return;
    else {
      source.takeBack();
      return;
    }
  }
  // A CR has been consumed; take the LF that directly follows it.
  if (c != '\n' && c != ItemSource::End) source.takeBack();
}

// Collects the raw text of one item and consumes its separator.
CollectedItem collectItem(ItemSource& itemSource, bool numberItem) {
  BoundedSource source(itemSource);
  int c = source.next();
  while (c == ' ') c = source.next();
  if (c == ItemSource::End) raiseFailure(FailureCode::InputPastEndOfFile);

  CollectedItem item;
  ItemEnd end = ItemEnd::SourceEnd;
  if (!numberItem && c == '"') {
    item.quoted = true;
    for (c = source.next(); c != ItemSource::End; c = source.next()) {
      if (c == '"') {
        end = ItemEnd::Other;
        break;
      }
      append(item.text, c);
    }
  } else {
    bool afterLineFeed = false;
    for (; c != ItemSource::End; c = source.next()) {
      if (c == ',') {
        end = ItemEnd::Comma;
        break;
      }
      if (c == '\r') {
        // A CR right after line feeds belongs to an odd LF CR line end and
        // does not end the item.
        if (afterLineFeed) {
          afterLineFeed = false;
          continue;
        }
        end = ItemEnd::CarriageReturn;
        break;
      }
      if (numberItem && c == ' ') {
        end = ItemEnd::Other;
        break;
      }
      afterLineFeed = c == '\n';
      if (c == 0 || (c == '\n' && !numberItem)) continue;
      append(item.text, c);
    }
  }
  consumeSeparator(source, end);
  return item;
}

}  // namespace

Text readStringItem(ItemSource& source) {
  CollectedItem item = collectItem(source, false);
  if (item.quoted) return std::move(item.text);
  const std::size_t first = item.text.find_first_not_of(" \t\n");
  if (first == Text::npos) return Text();
  return trimRight(std::string_view(item.text).substr(first));
}

float readNumberItem(ItemSource& source, bool& hadDigits) {
  const CollectedItem item = collectItem(source, true);
  const ScannedNumber number = scanNumber(item.text);
  // Digits of the number's own base: "&HFF" has digits, "abc" has none.
  const std::size_t first = item.text.find_first_not_of(" \t\n");
  const bool hex = first != Text::npos && item.text[first] == '&' && first + 1 < item.text.size() &&
                   (item.text[first + 1] == 'H' || item.text[first + 1] == 'h');
  hadDigits = false;
  for (std::size_t i = hex ? first + 2 : 0; i < number.end && i < item.text.size(); ++i) {
    const char c = item.text[i];
    if ((c >= '0' && c <= '9') || (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))) {
      hadDigits = true;
    }
  }
  if (number.status == ReplyStatus::Overflow) raiseFailure(FailureCode::Overflow);
  if (number.status == ReplyStatus::TypeMismatch) raiseFailure(FailureCode::TypeMismatch);
  return number.value;
}

}  // namespace qb
