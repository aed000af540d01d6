// Reading the record file as it stands between saves.
#pragma once

#include <string>

#include "record/filesystem.h"
#include "record/loadedfile.h"
#include "record/record.h"

namespace qb {

// readRecord on the file once no save is under way: a journal left by an
// interrupted save is settled first (journal.h), and the file is held with
// a shared lock while it is read, so a save waits until the reading is
// done and the reading sees the old record or the new one, never a mix.
// A save that holds the file longer than the wait (some 5 seconds) is not
// waited for any further.  Failures are those of readRecord.
//
// With `loaded` (the load), leftovers of killed saves are removed too, and
// `loaded` is set to what identifies the file read: device, inode, size,
// modification time and the hash of all its bytes.
void readCurrentRecord(FileSystem& fs, const std::string& path, Record& record,
                       LoadedFile* loaded = nullptr);

}  // namespace qb
