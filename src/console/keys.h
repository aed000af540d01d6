// Key events, as the line editor receives them.
//
// Typed bytes, control bytes included, arrive as Key::Kind::Byte: the
// editor gives each control byte its meaning (13 ends the reply, 8 rubs
// out, 3 is the break, ...).  Keys that send no single byte have kinds of
// their own.  A keyboard source decodes whatever the terminal sends into
// these events.
#pragma once

#include <cstdint>

namespace qb {

struct Key {
  enum class Kind : std::uint8_t {
    Byte,       // `byte` holds the byte, 0 to 255
    Backspace,  // the Backspace key (sent as DEL by most terminals)
    Delete,
    Insert,
    Left,
    Right,
    Home,
    End,
    CtrlLeft,
    CtrlRight,
    CtrlEnd,
    Escape,
    Function,  // F1 to F12; `byte` holds the number
    Break,     // Ctrl+C, or an interrupt signal, while a reply is typed
    Refused,   // any other key or unknown sequence: answered with a beep
  };
  Kind kind = Kind::Refused;
  unsigned char byte = 0;

  static constexpr Key of(Kind k, unsigned char b = 0) { return Key{k, b}; }
  static constexpr Key typed(unsigned char b) { return Key{Kind::Byte, b}; }
  friend constexpr bool operator==(const Key&, const Key&) = default;
};

}  // namespace qb
