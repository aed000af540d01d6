// Turns the bytes a terminal sends for keys into Key events.
//
// The decoder is incremental and does no I/O: bytes go in one at a time as
// they arrive, decoded events come out in order.  A lone ESC cannot be told
// from the start of a sequence by its bytes alone, so when pending() says a
// sequence is unfinished the caller waits briefly (about 50 ms) for more and
// calls timeout() if nothing came; for an unfinished UTF-8 character
// (pendingCharacter()) it waits longer.
//
// Printable ASCII and control bytes come out as Key::Byte; Backspace (0x7F)
// as Key::Backspace; a UTF-8 character as the code page 437 byte of its
// glyph (Refused when there is none, or when it is the glyph of a control
// byte, since those bytes are the editor's control keys).  With a
// single-byte character set (setCharset()), each byte of 128 and above is
// one character instead, taken in through that set's table.  Every unknown or
// malformed sequence, and Alt with a key, gives exactly one Refused and is
// consumed whole, so none of its bytes is typed.  The terminal's answer to a
// cursor position request (ESC [ row ; column R) comes out as a report.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "console/keys.h"

namespace qb {

struct DecodedInput {
  Key key;                    // when not a cursor report
  bool cursorReport = false;  // ESC [ row ; column R
  int row = 0;
  int column = 0;
  friend bool operator==(const DecodedInput&, const DecodedInput&) = default;
};

class SingleByteCharset;

class KeyDecoder {
 public:
  // Bytes of 128 and above as characters of `charset` from now on; null:
  // as UTF-8.  The charset must outlive its use here.
  void setCharset(const SingleByteCharset* charset) { charset_ = charset; }
  void feed(unsigned char byte);
  // No byte followed within the wait: a lone ESC becomes Key::Escape, any
  // other unfinished sequence or character one Refused.
  void timeout();
  // Whether an unfinished sequence or character is held.
  bool pending() const { return state_ != State::Ground; }
  // Whether what is held is the start of a UTF-8 character, whose other
  // bytes a slow link may bring much later than those of a sequence.
  bool pendingCharacter() const { return state_ == State::Utf8; }
  // The next decoded event, if any.
  std::optional<DecodedInput> next();
  // Forgets held bytes and undelivered events.
  void reset();

 private:
  enum class State { Ground, Escape, Csi, LinuxFunction, Ss3, Utf8 };
  void ground(unsigned char byte);
  void abort(unsigned char byte);
  void emit(Key key) { out_.push_back(DecodedInput{key}); }
  void finishCsi(unsigned char final);
  void finishSs3(unsigned char final);
  void finishUtf8();

  State state_ = State::Ground;
  std::string params_;       // parameter bytes of the sequence
  bool malformed_ = false;   // intermediates, or far too many parameters
  bool csiStarted_ = false;  // a byte followed ESC [ already
  char32_t codePoint_ = 0;   // UTF-8 character being gathered
  int utf8Missing_ = 0;
  int utf8Length_ = 0;
  bool alt_ = false;  // the character followed an ESC
  const SingleByteCharset* charset_ = nullptr;
  std::deque<DecodedInput> out_;
};

}  // namespace qb
