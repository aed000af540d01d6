// What identified the record file when it was loaded: the save compares it
// with the file as it is then, to tell whether another run or another
// program changed the file in between.
#pragma once

#include <cstdint>

#include "record/filesystem.h"

namespace qb {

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
  // A journal of an unfinished save was found beside the record and left
  // where it is (it could not be completed safely).
  bool journalKept = false;
};

}  // namespace qb
