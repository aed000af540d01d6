// The exchange sort and duplicate removal done literally, pass by pass and
// scan by scan: the reference the fast path is checked against.
#pragma once

#include <vector>

#include "console/text.h"

namespace qb::test {

struct LiteralResult {
  std::vector<Text> names;    // sorted, duplicates removed
  int passes = 0;             // dots printed
  std::vector<Text> notices;  // the name of each notice, in order
};

LiteralResult literalSortAndDeduplicate(std::vector<Text> names);

}  // namespace qb::test
