// The record file's three operations: the load under its guard, the save,
// and the reading itself.  The format is in format.h.
//
// Each operation opens the file, passes through it once and closes it
// before it returns; nothing stays open while the user is asked anything.
// Failures are raised at the current step (steps.h): the caller enters the
// step first.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "console/items.h"
#include "record/filesystem.h"
#include "record/format.h"
#include "record/record.h"
#include "record/recordsave.h"

namespace qb {

// Thrown by loadRecord after its notice: the run starts over from its first
// step with a fresh record.  Only the driver's run loop catches it.
struct RestartRun {};

// Reads the named file into headerLine, recordCount and positions 1 to the
// count of the list (positions above are not touched).  Raises a failure at
// the current step for a missing file or one that is not a regular file, an
// end before an item, a count line that readCountLine refuses, a value too
// long to hold or spread over more than MaxItemBytes of the file, or a read
// error.  The common quoted line is taken straight from the read buffer;
// every other line goes through the general item reader, with the same
// result.
void readRecord(FileSystem& fs, const std::string& path, Record& record);

// Reads the count line: blanks, the decimal digits of a count from 0 to
// MaxRecords, blanks, then CR LF or the end of the source; nothing else
// ("1,000", "20 files", "+5", "1E3" and "&H10" are all refused).  Raises
// "Input past end of file" when the source ends before a digit, and
// "Illegal function call" for any other line, at the current step.
int readCountLine(ItemSource& source);

// readRecord on the record file under the load guard, at step 20, once no
// save is under way (readCurrentRecord): any failure shows "Fatal error in
// data entry.  Hit <Enter> ", waits for a reply and throws RestartRun.
// Returns only after a complete load, with record.loaded set to what
// identifies the file read.
void loadRecord(Console& console, FileSystem& fs, Record& record);

// Writes headerLine, recordCount and positions 1 to the count in the
// format, through the write buffer: bytes reach the file whenever it is
// full and at the close, which decides whether a write failure shows step
// 370 (header and count), 380 (names) or 390 (close).  How the file is
// written so that it stays whole and keeps its identity is in
// recordsave.h.
//
// If the file is no longer the one loaded (another run or program changed
// it), it is read again and its header and names are saved with the names
// typed in this run (`typed`), sorted and each once (Merged); if they would
// pass 3000 names nothing is written (NamesDoNotFit).  A changed file that
// does not read fails at 370 with nothing written.
SaveOutcome saveRecord(FileSystem& fs, const Record& record, const std::vector<Text>& typed = {});

}  // namespace qb
