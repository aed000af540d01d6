/*
 * Upper-cases a copy of a text byte by byte and raises a failure for lengths above 32767; 32767
 * passes.
 */
#include "console/text.h"

#include "console/failure.h"

namespace qb {

Text upperCase(std::string_view text) {
  Text out(text);
  for (char& c : out) c = static_cast<char>(upperByte(static_cast<unsigned char>(c)));
  return out;
}

void checkTextLength(std::size_t length) {
  if (length > MaxTextLength) raiseFailure(FailureCode::OutOfStringSpace);
}

}  // namespace qb
