#include "console/posix/keydecoder.h"

#include <vector>

#include "console/posix/charset.h"
#include "console/posix/cp437.h"

namespace qb {

namespace {

using K = Key::Kind;

constexpr unsigned char Esc = 0x1B;
constexpr std::size_t MaxParams = 16;

constexpr Key refused() { return Key::of(K::Refused); }
constexpr Key function(int n) { return Key::of(K::Function, static_cast<unsigned char>(n)); }

bool isParam(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool isFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// Numeric parameters "1;5" -> {1, 5}; an empty field counts as 0.  Fails
// on private markers and sub-parameters ('?', '<', ':' ...).
std::optional<std::vector<int>> numbers(const std::string& params) {
  std::vector<int> values;
  if (params.empty()) return values;
  values.push_back(0);
  for (char c : params) {
    if (c == ';') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9') {
      // Saturates: no key has a parameter anywhere near this large, and a
      // hostile stream of digits must not overflow.
      if (values.back() < 100000) values.back() = values.back() * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return values;
}

// ESC [ n ~ with no modifier.
Key tildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return Key::of(K::Home);
    case 4:
    case 8: return Key::of(K::End);
    case 2: return Key::of(K::Insert);
    case 3: return Key::of(K::Delete);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return function(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return function(n - 11);
    case 23:
    case 24: return function(n - 12);
    default: return refused();  // PgUp, PgDn and the rest
  }
}

// Arrows, Home and End by their final byte, plain or with Ctrl.
Key cursorKey(unsigned char final, bool ctrl) {
  switch (final) {
    case 'C': return Key::of(ctrl ? K::CtrlRight : K::Right);
    case 'D': return Key::of(ctrl ? K::CtrlLeft : K::Left);
    case 'H': return ctrl ? refused() : Key::of(K::Home);  // Ctrl+Home is refused
    case 'F': return Key::of(ctrl ? K::CtrlEnd : K::End);
    default: return refused();  // Up, Down and anything else
  }
}

}  // namespace

void KeyDecoder::feed(unsigned char byte) {
  switch (state_) {
    case State::Ground: ground(byte); return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
        malformed_ = false;
        csiStarted_ = false;
      } else if (byte == 'O') {
        state_ = State::Ss3;
        params_.clear();
        malformed_ = false;
      } else if (byte == Esc) {
        emit(Key::of(K::Escape));  // the first ESC was alone; the second may start a sequence
      } else if (charset_ == nullptr && byte >= 0xC2 && byte <= 0xF4) {
        ground(byte);  // Alt with a non-ASCII character: refused once it is complete
        alt_ = true;
      } else {
        emit(refused());  // Alt with a key
        state_ = State::Ground;
      }
      return;
    case State::Csi:
      if (!csiStarted_ && byte == '[') {
        state_ = State::LinuxFunction;
        return;
      }
      csiStarted_ = true;
      if (isParam(byte)) {
        if (params_.size() < MaxParams) {
          params_.push_back(static_cast<char>(byte));
        } else {
          malformed_ = true;
        }
      } else if (isIntermediate(byte)) {
        malformed_ = true;
      } else if (isFinal(byte)) {
        state_ = State::Ground;
        finishCsi(byte);
      } else {
        abort(byte);
      }
      return;
    case State::LinuxFunction:
      if (byte >= 'A' && byte <= 'E') {
        state_ = State::Ground;
        emit(function(byte - 'A' + 1));
      } else if (isFinal(byte)) {
        state_ = State::Ground;
        emit(refused());
      } else {
        abort(byte);
      }
      return;
    case State::Ss3:
      if (isParam(byte) && params_.size() < MaxParams) {
        params_.push_back(static_cast<char>(byte));
      } else if (isFinal(byte)) {
        state_ = State::Ground;
        finishSs3(byte);
      } else {
        abort(byte);
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        abort(byte);
        return;
      }
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--utf8Missing_ == 0) {
        state_ = State::Ground;
        finishUtf8();
      }
      return;
  }
}

void KeyDecoder::ground(unsigned char byte) {
  alt_ = false;
  if (byte == Esc) {
    state_ = State::Escape;
  } else if (byte == 0x7F) {
    emit(Key::of(K::Backspace));
  } else if (byte < 0x80) {
    emit(Key::typed(byte));
  } else if (charset_ != nullptr) {
    const auto typed = charset_->typed(byte);
    emit(typed ? Key::typed(*typed) : refused());
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::Utf8;
    utf8Length_ = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    utf8Missing_ = utf8Length_ - 1;
    codePoint_ = byte & (0x7F >> utf8Length_);
  } else {
    emit(refused());  // a stray continuation byte or an invalid lead byte
  }
}

// A byte that cannot continue the unfinished sequence: the sequence is
// refused and the byte starts afresh, so a key typed after it is not lost.
void KeyDecoder::abort(unsigned char byte) {
  emit(refused());
  state_ = State::Ground;
  ground(byte);
}

void KeyDecoder::finishCsi(unsigned char final) {
  const auto values = numbers(params_);
  if (malformed_ || !values) {
    emit(refused());
    return;
  }
  const std::vector<int>& v = *values;
  const int first = v.empty() ? 0 : v[0];
  if (final == 'R' && v.size() == 2) {
    out_.push_back(DecodedInput{Key{}, true, v[0], v[1]});
    return;
  }
  if (final == '~') {
    if (v.size() == 1) {
      emit(tildeKey(first));
    } else if (v.size() == 2 && v[1] == 5 && (first == 4 || first == 8)) {
      emit(Key::of(K::CtrlEnd));
    } else {
      emit(refused());
    }
    return;
  }
  if (final == '^') {  // rxvt: Ctrl with the keys of the ~ forms
    emit(v.size() == 1 && (first == 4 || first == 8) ? Key::of(K::CtrlEnd) : refused());
    return;
  }
  // ESC [ D, ESC [ 1 D: plain; ESC [ 1 ; 5 D, ESC [ 5 D: with Ctrl.
  if (v.empty() || (v.size() == 1 && first <= 1)) {
    emit(cursorKey(final, false));
  } else if ((v.size() == 2 && first <= 1 && v[1] == 5) || (v.size() == 1 && first == 5)) {
    emit(cursorKey(final, true));
  } else {
    emit(refused());
  }
}

void KeyDecoder::finishSs3(unsigned char final) {
  if (!params_.empty()) {  // old modifier forms: ESC O 5 D, ESC O 1 ; 5 D
    emit(params_ == "5" || params_ == "1;5" ? cursorKey(final, true) : refused());
    return;
  }
  if (final >= 'P' && final <= 'S') {
    emit(function(final - 'P' + 1));
  } else if (final == 'c') {
    emit(Key::of(K::CtrlRight));  // rxvt
  } else if (final == 'd') {
    emit(Key::of(K::CtrlLeft));
  } else if (final == 'M') {
    emit(Key::typed(13));  // keypad Enter in application keypad mode
  } else if (final >= 'j' && final <= 'y') {
    emit(Key::typed(static_cast<unsigned char>("*+,-./0123456789"[final - 'j'])));
  } else {
    emit(cursorKey(final, false));
  }
}

void KeyDecoder::finishUtf8() {
  static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = codePoint_ >= Smallest[utf8Length_] && codePoint_ <= 0x10FFFF &&
                     (codePoint_ < 0xD800 || codePoint_ > 0xDFFF);
  // A code point without a glyph gives 0, refused like the other controls.
  const unsigned byte = valid ? cp437FromCodePoint(codePoint_).value_or(0) : 0;
  if (alt_ || byte < 32) {
    emit(refused());
  } else {
    emit(Key::typed(static_cast<unsigned char>(byte)));
  }
  alt_ = false;
}

void KeyDecoder::timeout() {
  if (state_ == State::Ground) return;
  emit(state_ == State::Escape ? Key::of(K::Escape) : refused());
  state_ = State::Ground;
  alt_ = false;
}

std::optional<DecodedInput> KeyDecoder::next() {
  if (out_.empty()) return std::nullopt;
  DecodedInput input = out_.front();
  out_.pop_front();
  return input;
}

void KeyDecoder::reset() {
  state_ = State::Ground;
  alt_ = false;
  out_.clear();
}

}  // namespace qb
