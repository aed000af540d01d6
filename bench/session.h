// A whole run of Quillbox in process, for the benchmarks: the worst-case
// record, its replies typed one key at a time, and a display that is told
// of every update.
#pragma once

#include <string>
#include <vector>

#include "console/io.h"

namespace qb::bench {

// A record of 2999 names in order ("N00002.ZIP" to "N03000.ZIP").
std::string worstCaseRecord();
// The replies of the worst case: the name "a", which belongs first and
// fills the record, the full-record notice, yes to the review, the save and
// the listing, the print-screen prompt, 37 page prompts and the end prompt.
std::vector<std::string> worstCaseReplies();

// Runs the program over `record` (the file system in memory, a fixed
// clock) with `keys` typed one by one, each read alone, and every update
// shown on `display`.  Returns the record file as the run left it.
std::string runSession(Display& display, const std::string& record, const std::vector<Key>& keys);

// The keys of replies: each byte, then Enter.
std::vector<Key> typedReplies(const std::vector<std::string>& replies);

}  // namespace qb::bench
