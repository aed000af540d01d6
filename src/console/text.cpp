#include "console/text.h"

#include <cstring>

#include "console/failure.h"

namespace qb {

Text upperCase(std::string_view text) {
  Text out(text);
  for (char& c : out) c = static_cast<char>(upperByte(static_cast<unsigned char>(c)));
  return out;
}

int compareText(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  if (common > 0) {
    // memcmp compares as unsigned char, which is the order wanted.
    const int r = std::memcmp(a.data(), b.data(), common);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void checkTextLength(std::size_t length) {
  if (length > MaxTextLength) raiseFailure(FailureCode::OutOfStringSpace);
}

}  // namespace qb
