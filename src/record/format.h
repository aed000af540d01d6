// The record file's format, apart from the operations on it:
//
//   "<header>"<CR><LF>
//   <count in plain digits><CR><LF>
//   "<name 1>"<CR><LF> ... "<name count>"<CR><LF>
//
// A value that holds a double quote (read from a hand-made line without
// quotes) is written without quotes, with a tab in front if it begins with
// one, so that it reads back the same.  Bytes are stored as they are held,
// with no conversion of character set or case, and nothing follows the last
// line end.  Reading stops at the physical end and at the first byte 0x1A.
#pragma once

#include <cstddef>
#include <string_view>

namespace qb {

// The file's name, in the current folder.
inline constexpr const char* RecordFileName = "qbox11.qbl";

// The content is written in one call, but a failed write shows the step
// of the pass of this many bytes that held the first byte not written, as
// if a buffer of this size had been passed on whenever it was full and at
// the close (passOn, recordsave.h).
inline constexpr std::size_t WriteBufferSize = 512;

// Whether a typed name holds a byte that names may not hold: 0x1A ends the
// file itself, and a double quote would end a quoted value (a value with a
// quote can only be written without quotes).
inline bool hasForbiddenByte(std::string_view value) {
  return value.find('"') != std::string_view::npos || value.find('\x1A') != std::string_view::npos;
}

}  // namespace qb
