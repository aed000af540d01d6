// The number rules that keyboard items and file items share.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/items.h"

namespace qb {

// Blanks, tabs and line feeds: skipped before and after a keyboard item.
inline constexpr bool isItemSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

struct ScannedNumber {
  ReplyStatus status;  // Ok, Overflow or TypeMismatch (never Redo)
  float value;         // the number when status is Ok, else 0
  std::size_t end;     // index just past the number, its suffix included
};

// Reads the number at the start of `text`, after blanks, tabs and line feeds.
//
// "&H" and hex digits, or "&O" or "&" and octal digits, give a whole number
// whose digits stop at the first byte that is not one of them (blanks
// included); a value up to FFFF hex is read as signed 16-bit, a larger one
// is "Overflow".  Otherwise: an optional sign, digits with at most one point
// and an optional exponent (E or D in either case, an optional sign and
// digits); blanks, tabs, LF and CR anywhere inside are ignored, and a
// missing part counts as no digits, so "", "+", "." and "E5" all read as 0.
// The decimal value is rounded correctly to single precision; beyond the
// largest finite value it is "Overflow", below the smallest it is 0.  One
// suffix may follow: "!" and "#" always, "%" only on a whole number from
// -32768 to 32767 and "&" only on a whole number from -2^31 to 2^31-1, else
// "Type mismatch".  What comes after the number is left to the caller.
ScannedNumber scanNumber(std::string_view text);

}  // namespace qb
