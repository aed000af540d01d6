// The record file's three operations: the reading, the load under its
// guard, and the save.  The bytes are in recordcodec.h, the save's design
// in recordsave.h.
//
// Each operation opens the file and closes it before it returns (a reading
// may open it again when the name was moved to another file meanwhile, and
// a save reads the record to compare and copy it before writing); nothing
// stays open while the user is asked anything.  Failures are raised at the
// current step (steps.h): the caller enters the step first.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "record/filesystem.h"
#include "record/format.h"
#include "record/loadedfile.h"
#include "record/record.h"
#include "record/recordsave.h"

namespace qb {

// Thrown by loadRecord after its notice: the run starts over from its first
// step with a fresh record.  Only the driver's run loop catches it.
struct RestartRun {};

// Reads the named file into headerLine, recordCount and positions 1 to the
// count of the list (positions above are not touched), as it stands
// between saves: under a shared lock on the file, so that a save waits
// until the reading is done and the reading sees the old record or the new
// one, once the journals beside it are settled (recordsave.h).  A save
// that holds the file past the deadline is not waited for any further.
// Raises a failure at the current step for a missing file or one that is
// not a regular file, and for every failure of readRecordFrom().
//
// With `loaded` (the load), this user's leftovers of dead saves are
// removed too, and `loaded` is set to what identifies the file read
// (device, inode, size, modification time and the hash of all its bytes)
// and to the journals left unused.
void readRecord(FileSystem& fs, const std::string& path, Record& record,
                LoadedFile* loaded = nullptr);

// readRecord on the record file under the load guard, at step 20: any
// failure shows "Fatal error in data entry.  Hit <Enter> ", waits for a
// reply and throws RestartRun.  Returns only after a complete load, with
// record.loaded set.
void loadRecord(Console& console, FileSystem& fs, Record& record);

// Writes headerLine, recordCount and positions 1 to the count in the
// format, at steps 370, 380 and 390 (recordsave.h).
//
// If the file is no longer the one loaded (another run or program changed
// it), it is read again and its header and names are saved with the names
// typed in this run (`typed`), sorted and each once (Merged); if they would
// pass 3000 names nothing is written (NamesDoNotFit).  A changed file that
// does not read fails at 370 with nothing written.
//
// When another program holds the folder's save lock or the file's lock
// past the deadline, a run whose keys come from a terminal (`console`)
// asks whether to try again; otherwise, or when the user gives up, the
// save fails with "Permission denied" at 370.
SaveOutcome saveRecord(FileSystem& fs, const Record& record, const std::vector<Text>& typed = {},
                       Console* console = nullptr);

}  // namespace qb
