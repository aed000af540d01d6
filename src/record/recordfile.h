// The record file: a header line, the count, and one name to a line.
//
//   "<header>"<CR><LF>
//   <count in plain digits><CR><LF>
//   "<name 1>"<CR><LF> ... "<name count>"<CR><LF>
//
// Each operation opens the file, passes through it once and closes it
// before it returns; nothing stays open while the user is asked anything.
#pragma once

#include "console/console.h"
#include "record/filesystem.h"
#include "record/record.h"

namespace qb {

// Thrown by loadRecord after its notice: the run starts over from its first
// step with a fresh record.  Only the driver's run loop catches it.
struct RestartRun {};

// Reads the named file into headerLine, recordCount and positions 1 to the
// count of the list (positions above are not touched).  Failures are raised
// at `step`: a missing file, an end before an item, a count that is not a
// whole number from 0 to 3000, a name too long to hold, a read error.
void readRecord(FileSystem& fs, const std::string& path, Record& record, int step);

// readRecord on the record file under the load guard: any failure shows
// "Fatal error in data entry.  Hit <Enter> ", waits for a reply and throws
// RestartRun.  Returns only after a complete load.
void loadRecord(Console& console, FileSystem& fs, Record& record);

// Writes headerLine, recordCount and positions 1 to the count in the format
// above, through a 512-byte buffer: bytes reach the file system whenever
// the buffer is full and at the close, which decides whether a write
// failure shows step 370 (header and count), 380 (names) or 390 (close).
// The old file stays whole until the new one is complete.
void saveRecord(FileSystem& fs, const Record& record);

inline constexpr std::size_t WriteBufferSize = 512;
inline constexpr int LoadStep = 20;
inline constexpr int SaveOpenStep = 370;
inline constexpr int SaveNamesStep = 380;
inline constexpr int SaveCloseStep = 390;

}  // namespace qb
