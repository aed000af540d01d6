// The file system, behind a narrow seam so that tests can hold files in
// memory and inject faults.
//
// Errors are system error numbers (errno values); 0 means success.  The
// record layer turns them into failures with the step they arose in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qb {

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to n bytes into buffer: the count read (0 at the end), or -1 with
  // the error in `error`.
  virtual long read(char* buffer, std::size_t n, int& error) = 0;
  virtual int close() = 0;
};

// A new content for a file, written aside and put in place of the old one
// only by commit(): until then the old file is untouched, and if the
// replacement is destroyed without a commit nothing of it remains.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  // Writes all n bytes, or fails with an error.
  virtual int write(const char* bytes, std::size_t n) = 0;
  // Makes the new content durable and puts it in place atomically: the file
  // then holds either the old content or the whole new one.
  virtual int commit() = 0;
};

struct ReplaceError {
  int error = 0;
  // The file exists but may not be written (as opposed to a folder in which
  // nothing can be created, or a device error).
  bool fileReadOnly = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) = 0;
  // Prepares to replace the file at path (creating it if it is missing).  A
  // file that may not be written is refused, a symbolic link is followed to
  // the file it names, and the new file keeps the old one's permissions.
  virtual ReplaceError beginReplace(const std::string& path,
                                    std::unique_ptr<ReplacementFile>& file) = 0;
  // Removes what a replacement of `path` may have left behind when its
  // process was killed outright (only then can anything be left).
  virtual void removeLeftovers(const std::string& path) { (void)path; }
};

// The real file system.
FileSystem& posixFileSystem();

}  // namespace qb
