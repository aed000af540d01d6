// A file system held in memory, with faults that tests can arrange.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "record/filesystem.h"

namespace qb::test {

class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;

  // Faults (errno values; 0 means none).
  int openReadError = 0;      // every openForReading fails
  int readError = 0;          // every read() fails
  int beginReplaceError = 0;  // making the new file fails
  bool readOnly = false;      // existing files may not be written
  int writeError = 0;         // a write that would take the file past `writeLimit` bytes fails
  std::size_t writeLimit = 0;
  int commitError = 0;  // commit fails

  // What the replacements asked of it.
  std::size_t writes = 0;
  std::size_t commits = 0;
  std::size_t pendingReplacements = 0;  // begun but neither committed nor dropped

  IoStatus openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override;
  IoStatus beginReplace(const std::string& path, std::unique_ptr<ReplacementFile>& file) override;
};

}  // namespace qb::test
