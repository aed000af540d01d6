// The review of the names typed in this run: listed twenty to a screen
// under their positions, then confirmed, added to, dropped, listed again,
// or corrected one at a time.
//
// It touches only the console and the record: the names loaded from the
// file are neither shown nor changed, and the run's names stay the last
// sessionCount entries of the list (a replacement keeps its position, a
// deletion lowers both counts).  What follows the review is the driver's.
#pragma once

#include "console/console.h"
#include "record/record.h"

namespace qb {

// How the review ended.
enum class ReviewChoice {
  NoNames,      // no name of this run is left: nothing to sort or save
  Confirmed,    // "Y": sort, remove duplicates and offer the save
  MoreEntries,  // "M": back to the entry loop's limit checks
  Quit,         // "Q": to the closing screen; nothing is sorted or saved
};

// From the list of this run's names to the user's choice.  After a
// confirmation or "M" the cursor stands below an empty line.
ReviewChoice review(Console& console, Record& record);

}  // namespace qb
