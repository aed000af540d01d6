/*
 * Bubble-sorts a list until a pass makes no swap, then removes one duplicate per scan, counting
 * the passes and noting each removed name, so that a faster routine can be checked against it.
 */
#include "fakes/literal_sort.h"

#include <utility>

namespace qb::test {

LiteralResult literalSortAndDeduplicate(std::vector<Text> names) {
  LiteralResult result;
  const std::size_t n = names.size();
  bool swapped = true;
  while (swapped) {
    ++result.passes;
    swapped = false;
    // Written as i + 1 < n because n - 1 would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (textLess(names[i + 1], names[i])) {
        std::swap(names[i], names[i + 1]);
        swapped = true;
      }
    }
  }
  std::size_t count = n;
  for (;;) {
    std::size_t pairs = 0;
    // The last pair found is the one removed: A A B B loses a B first, then an A.
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      if (textEqual(names[i + 1], names[i])) {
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
