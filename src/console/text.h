// The text rules every part of the program uses.
//
// A text is a sequence of bytes, one byte per character; no code page or
// locale is ever consulted.  Length is the byte count; upper-casing changes
// only a-z; order and equality go byte by byte on unsigned values, a proper
// prefix being the smaller.  A text holds at most MaxTextLength bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

using Text = std::string;

inline constexpr std::size_t MaxTextLength = 32767;

// a-z become A-Z; every other byte, 128 to 255 included, stays.
Text upperCase(std::string_view text);
inline constexpr unsigned char upperByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Byte order: the character traits of char compare as unsigned char, and a
// proper prefix compares smaller.
inline bool textLess(std::string_view a, std::string_view b) { return a.compare(b) < 0; }
inline bool textEqual(std::string_view a, std::string_view b) { return a == b; }

// A yes to a yes/no question: the reply's first character, upper-cased,
// is "Y" ("y", "yes" and "Yonder" all say yes; an empty reply says no).
inline bool answersYes(std::string_view reply) {
  return !reply.empty() && upperByte(static_cast<unsigned char>(reply.front())) == 'Y';
}

// Raises "Out of string space" when a text of `length` bytes would exceed the limit.
void checkTextLength(std::size_t length);

}  // namespace qb
