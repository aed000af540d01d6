// The record listing: the question, then the record file read again from
// disk and shown eighty names to a page, in four columns of twenty, under a
// header with the title and the date and time.  A page with names too long
// for their column (from a hand-made file) ends early rather than scroll or
// write one name over another.
#pragma once

#include "console/console.h"
#include "record/filesystem.h"
#include "record/record.h"

namespace qb {

// From the question "View the contents of QBOX11.QBL? (y/N) " to the last
// page.  The file is read without a guard: a failure ends the program.  The
// record in memory is replaced by the file's content.
void recordListing(Console& console, FileSystem& fs, Record& record);

}  // namespace qb
