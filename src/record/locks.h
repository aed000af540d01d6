// Waiting for other processes: one deadline for all the waits of an
// operation, the locks that are waited for, and the save lock of a folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "record/filesystem.h"

namespace qb {

// How long one operation (a load, a listing's reading, one attempt of a
// save) waits, in all, for the locks and journals of other processes.
inline constexpr std::int64_t LockWaitMs = 5000;

// The moment an operation stops waiting, on the file system's steady clock.
class Deadline {
 public:
  Deadline(FileSystem& fs, std::int64_t ms = LockWaitMs) : fs_(fs), end_(fs.steadyMs() + ms) {}
  bool passed() const { return fs_.steadyMs() >= end_; }
  // Waits a little; false once the deadline has passed.
  bool pause() {
    if (passed()) return false;
    fs_.pause();
    return true;
  }

 private:
  FileSystem& fs_;
  std::int64_t end_;
};

// Tries the lock until it is taken or the deadline passes (EWOULDBLOCK).
IoStatus waitForLock(OpenFile& file, LockKind kind, Deadline& deadline);
// Whether a failed lock means the file system offers no locks at all.
bool locksUnsupported(const IoStatus& status);

// The save lock of a folder: an exclusive lock on the folder that holds the
// record's name, so that two saves in one folder take turns also where the
// record is missing, and cleanups keep away from a save's new files.
// Where the folder cannot be opened or the file system offers no locks,
// the lock is "unsupported" and saves go on without it.
class FolderLock {
 public:
  enum class State { Held, Busy, Unsupported };

  // One try.
  static FolderLock tryTake(FileSystem& fs, const std::string& folder);
  // Tries until the deadline.
  static FolderLock take(FileSystem& fs, const std::string& folder, Deadline& deadline);

  bool held() const { return state_ == State::Held; }
  bool busy() const { return state_ == State::Busy; }
  // Makes the folder's names durable.  Where the folder could not be
  // opened there is nothing to flush, and that is no error.
  IoStatus syncNames();

 private:
  FolderLock() = default;
  State state_ = State::Unsupported;
  std::unique_ptr<OpenFile> folder_;
};

// The folder part of a path ("." for a bare name) and the name itself.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);
// A name in the same folder as `path`.
std::string besidePath(const std::string& path, const std::string& name);

}  // namespace qb
