// Code page 437: the glyph that shows each screen byte.
//
// Every byte 0 to 255 has a visible glyph of width 1 (byte 0 shows as a
// blank), so a cell is always sent to a terminal as a glyph and never as a
// control byte.  Typed characters map back to the byte whose glyph they are.
#pragma once

#include <optional>
#include <string_view>

namespace qb {

// The Unicode code point of the glyph of `byte`.
char32_t cp437CodePoint(unsigned char byte);

// The glyph of `byte` in UTF-8 (1 to 3 bytes, never a control byte).
std::string_view cp437Utf8(unsigned char byte);

// The glyph for terminals without UTF-8: bytes 32 to 126 as themselves,
// byte 0 and byte 255 (shown as blanks) as a blank, every other byte '?'.
char asciiGlyph(unsigned char byte);

// How glyphs go to a terminal: as UTF-8, or the ASCII fallback.
enum class GlyphSet { Utf8, Ascii };

// The glyph of `byte` in that set: cp437Utf8() or asciiGlyph().
std::string_view glyphOf(unsigned char byte, GlyphSet glyphs);

// The byte whose glyph is `codePoint`, or none.  U+0020 gives 32.
std::optional<unsigned char> cp437FromCodePoint(char32_t codePoint);

}  // namespace qb
