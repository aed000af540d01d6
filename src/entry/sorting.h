// Sorting the whole record and removing duplicate names.
//
// What the user sees is that of an exchange sort with full passes: the
// names in ascending byte order, one dot per pass (the last pass, which
// exchanges nothing, included), and for every removed copy a notice, the
// notices in descending list order.  Both are computed here in
// O(n log n): the pass count of such a sort is one more than the largest
// number of strictly greater names standing in front of any single name.
#pragma once

#include <span>
#include <vector>

#include "console/console.h"
#include "record/record.h"

namespace qb {

// Sorts the names into ascending byte order, in place, and returns the
// number of passes the exchange sort would make (1 for an empty or sorted
// list).
int sortNames(std::span<Text> names);

// Removes the later copies of equal neighbours from sorted names, in place:
// the names kept move to the front and their count is returned; `notices`
// gets the name of each removed copy, in the order the notices are shown.
std::size_t removeDuplicates(std::span<Text> names, std::vector<Text>& notices);

// Sorts the whole record in place with what the user sees of it:
// "Sorting." with one dot per pass, an empty line, and a notice for every
// duplicate removed.
void sortRecord(Console& console, Record& record);

// The save question: an empty line and "Save new data? "; true on a yes.
bool askToSave(Console& console, Record& record);

}  // namespace qb
