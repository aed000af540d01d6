// The file system, behind a narrow seam so that tests can hold files in
// memory and inject faults.
//
// Every call on the seam returns an IoStatus: success, or the system error
// number (errno) it met and which operation met it.  The same error means
// different things in different operations (EMFILE while opening a file to
// read it is "File not found", while making the new file of a save "Too
// many files"), so the failure a status stands for is decided by one
// function of both, failureFor(), and nowhere else.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "console/failure.h"

namespace qb {

// The operations whose errors the seam reports.
enum class FileOp {
  OpenForReading,  // opening an existing file to read it
  Read,            // reading from it, or closing it
  WriteAccess,     // the existing file refuses to be written (it is read-only)
  Create,          // making the new file of a save in the file's folder
  Write,           // writing the new content
  Commit,          // making the new content durable and putting it in place
};

struct IoStatus {
  int error = 0;  // an errno value; 0 for success
  FileOp op = FileOp::Read;

  bool ok() const { return error == 0; }
  static IoStatus success() { return {}; }
  static IoStatus failed(FileOp op, int error) { return {error, op}; }
};

// The failure a failed operation stands for.  Errors without a closer match
// are "Device I/O error", or "Path/File access error" while a file is
// opened or made.
FailureCode failureFor(FileOp op, int error);
inline FailureCode failureFor(const IoStatus& status) {
  return failureFor(status.op, status.error);
}

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes into buffer and sets `got` to the count read (0 at
  // the end of the file).  Errors are reported as FileOp::Read.
  virtual IoStatus read(char* buffer, std::size_t n, std::size_t& got) = 0;
  // Closes the file; errors are reported as FileOp::Read.
  virtual IoStatus close() = 0;
};

// A new content for a file, written aside and put in place of the old one
// only by commit(): until then the old file is untouched, and if the
// replacement is destroyed without a commit nothing of it remains.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  // Writes all n bytes (FileOp::Write on failure).
  virtual IoStatus write(const char* bytes, std::size_t n) = 0;
  // Makes the new content durable and puts it in place atomically: the file
  // then holds either the old content or the whole new one (FileOp::Commit
  // on failure).
  virtual IoStatus commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading (FileOp::OpenForReading on failure;
  // what is not a regular file, such as a folder, a FIFO or a device, is
  // refused with EISDIR).
  virtual IoStatus openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) = 0;
  // Prepares to replace the file at path (creating it if it is missing).  A
  // file that may not be written is refused (FileOp::WriteAccess), a
  // symbolic link is followed to the file it names, and the new file keeps
  // the old one's permissions.  Errors making the new file are
  // FileOp::Create.
  virtual IoStatus beginReplace(const std::string& path,
                                std::unique_ptr<ReplacementFile>& file) = 0;
  // Removes what a replacement of `path` may have left behind when its
  // process was killed outright (only then can anything be left).
  virtual void removeLeftovers(const std::string& path) { (void)path; }
};

// The real file system.
FileSystem& posixFileSystem();

}  // namespace qb
