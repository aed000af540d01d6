// What identified the record file when it was loaded: the save compares it
// with the file as it is then, to tell whether another run or another
// program changed the file in between.  And what the reading found beside
// the record and did not use, for the welcome screen.
#pragma once

#include <cstdint>
#include <string>

#include "record/filesystem.h"

namespace qb {

// The journals beside the record that a reading left as they are: ones
// that it may not use, that are no journals of this program, or whose
// record it could not tell.
struct UnusedJournals {
  int count = 0;
  std::string first;        // the name of the first, in name order
  unsigned firstOwner = 0;  // and its owner
};

struct LoadedFile {
  // False for a record that was never loaded (only tests make one): its
  // save writes what it holds without comparing.
  bool known = false;
  // The name was a symbolic link at the load.
  bool throughLink = false;
  // The file kept changing while it was read: the save reads it again.
  bool unsettled = false;
  FileInfo info;           // device, inode, size and modification time of the file read
  std::uint64_t hash = 0;  // of all its bytes
  UnusedJournals unused;
  // The save will refuse the file: it has no write permission at all, or
  // this user may not write it (EACCES, EPERM, EROFS; never on doubt).
  bool cannotBeSaved = false;
};

}  // namespace qb
