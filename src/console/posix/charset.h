// A terminal whose character set is a single-byte one (ISO-8859-1, say):
// tables between its bytes and code page 437, the bytes the record and the
// screen model hold.
//
// A typed byte is the character the locale gives it, taken in as the code
// page 437 byte of that glyph, so a Latin-1 é (0xE9) is stored as 0x82,
// the byte a UTF-8 terminal's é gives too.  Shown, every code page 437
// glyph becomes the locale's byte for it, or '?' where the set lacks it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

// Whether the character set of the LC_CTYPE locale in force is UTF-8.
bool localeIsUtf8();

class SingleByteCharset {
 public:
  // The tables of the character set of the calling thread's locale (its
  // LC_CTYPE, see setlocale(3)); none when that is UTF-8 or a set of more
  // than one byte per character.
  static std::optional<SingleByteCharset> ofLocale();

  // The code page 437 byte of the character a typed byte of 128 or more
  // stands for; none when code page 437 has no such glyph, when it is the
  // glyph of a control byte (those bytes are the editor's control keys),
  // or when the byte is a control of the set itself.
  std::optional<unsigned char> typed(unsigned char byte) const;
  // The byte that shows the glyph of code page 437 byte `byte`; '?' when
  // the set lacks that glyph (a blank for the no-break space).
  char shown(unsigned char byte) const { return shown_[byte]; }
  // Converts text made of ASCII and code page 437 glyphs in UTF-8 (what
  // the renderer writes) into the set: ASCII passes unchanged, each glyph
  // becomes shown() of its byte, anything else '?'.
  std::string encode(std::string_view utf8) const;

 private:
  SingleByteCharset() = default;

  std::array<char, 256> shown_{};
  std::array<short, 256> typed_{};  // -1: none
  // The code points of the glyphs of bytes 128-255 and 1-31, 127, sorted,
  // with what shows them.
  std::vector<std::pair<char32_t, char>> byCodePoint_;
};

}  // namespace qb
