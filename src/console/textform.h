// How single-precision numbers become text, and blank trimming.
#pragma once

#include <string_view>

#include "console/text.h"

namespace qb {

// The text form of a value: a sign character (a blank for zero and positive
// values, '-' for negative ones) and the digits, rounded to 7 significant
// digits from the exact decimal value (round half up in magnitude), in fixed
// notation ("3000", "2.5", ".05") or scientific notation ("1.234568E+07",
// "1E-08") as the magnitude requires.  No trailing blank.  Negative zero
// and NaN give " 0"; an infinity gives the text of the largest finite value
// of its sign (items never produce these: "Overflow" is raised first).
Text textForm(float value);

namespace detail {
// textForm without its short way for whole numbers: every value through
// the exact expansion.  The tests hold the short way against it.
Text generalTextForm(float value);
}  // namespace detail

// Blanks (byte 32 only) removed from the left or the right.
Text trimLeft(std::string_view text);
Text trimRight(std::string_view text);

// trimLeft(textForm(value)): a count or a position as plain digits ("58").
Text bareNumber(float value);

}  // namespace qb
