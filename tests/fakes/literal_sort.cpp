#include "fakes/literal_sort.h"

#include <cstring>
#include <utility>

namespace qb::test {

namespace {

// Byte order written out here rather than taken from the program's own
// comparison, so that a fault in that one cannot hide in the reference:
// unsigned bytes over the common length, then the shorter first.
bool bytesBefore(const Text& a, const Text& b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  return order != 0 ? order < 0 : a.size() < b.size();
}

bool sameBytes(const Text& a, const Text& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

LiteralResult literalSortAndDeduplicate(std::vector<Text> names) {
  LiteralResult result;
  const std::size_t n = names.size();
  bool swapped = true;
  while (swapped) {
    ++result.passes;
    swapped = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (bytesBefore(names[i + 1], names[i])) {
        std::swap(names[i], names[i + 1]);
        swapped = true;
      }
    }
  }
  std::size_t count = n;
  for (;;) {
    std::size_t pairs = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      if (sameBytes(names[i + 1], names[i])) {
        ++pairs;
        last = i;
      }
    }
    if (pairs == 0) break;
    for (std::size_t k = last + 1; k + 1 < count; ++k) names[k] = names[k + 1];
    result.notices.push_back(names[last]);
    --count;
  }
  names.resize(count);
  result.names = std::move(names);
  return result;
}

}  // namespace qb::test
