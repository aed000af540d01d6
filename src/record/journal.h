// The locks of a save, its journal, and what an interrupted save leaves.
//
// A save holds two locks: the save lock, an exclusive lock on the folder
// that holds the record's name (so two saves in one folder take turns,
// also where the record is missing), and an exclusive lock on the record
// file itself while it checks, merges and writes (so saves through other
// names of the same file take turns, and readers, who hold a shared lock
// on it while they read, never read a half-written file).  Every lock is
// tried without blocking and waited for a bounded time (LockWaitTries
// pauses); nothing is locked while the program waits for the user.
//
// A record that cannot be replaced by renaming (it is a link, has other
// links, another owner, an access control list or extended attributes) is
// written in place, after its new content was made durable in a journal
// beside it, ".qbox11.qbl.journal".  The journal is locked by its writer
// for as long as it lives.  It is plain text and binary in one:
//
//   QUILLBOX SAVE JOURNAL 1 device=D inode=I old=N:H new=N:H<LF>
//   <the record's old bytes><the new bytes>
//   end=C<LF>
//
// with the record's device and inode, the length and hash of the old and
// new content, and C the hash of everything before "end=".  A reader that
// finds an unlocked journal (its writer is gone) completes the record from
// it when it is whole and the record is still the same file holding the
// old content, the new one or a mix of the two; a journal that is not
// whole is removed, as writing in place begins only once the journal is
// whole and durable; any other journal is left where it is.
#pragma once

#include <memory>
#include <string>

#include "record/filesystem.h"

namespace qb {

// How many times a lock is tried before a save or a reader gives up
// waiting, with FileSystem::pause() between the tries (some 5 seconds).
inline constexpr int LockWaitTries = 500;

// The folder part of a path ("." for a bare name) and the name itself.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);
// A name in the same folder as `path`.
std::string besidePath(const std::string& path, const std::string& name);

// The journal beside a record: "." + its name + ".journal".
std::string journalPathFor(const std::string& recordPath);
// Whether a name in the record's folder is that of a save's temporary
// file: "." + the record's name + "." + a tag of letters, digits and dots
// + ".tmp".
bool isTemporaryName(const std::string& name, const std::string& recordBase);

// Tries a lock until it is taken or the tries run out.
IoStatus waitForLock(FileSystem& fs, OpenFile& file, LockKind kind, int tries = LockWaitTries);
// Whether a failed lock means the file system offers no locks at all.
bool locksUnsupported(const IoStatus& status);

// The save lock of a folder.  Where the folder cannot be opened or the file
// system offers no locks, the lock is "unsupported" and saves go on
// without it.
class FolderLock {
 public:
  enum class State { Held, Busy, Unsupported };

  // One try; `tries` tries with pauses for take().
  static FolderLock tryTake(FileSystem& fs, const std::string& folder);
  static FolderLock take(FileSystem& fs, const std::string& folder, int tries = LockWaitTries);

  State state() const { return state_; }
  bool busy() const { return state_ == State::Busy; }
  // Makes the folder's names durable (errors are ignored: a folder that
  // cannot be flushed still holds its names).
  void syncNames();

 private:
  FolderLock() = default;
  State state_ = State::Unsupported;
  std::unique_ptr<OpenFile> folder_;
};

// The first line of a journal for the given record and contents.
std::string journalHeader(const FileInfo& record, std::uint64_t oldLength, std::uint64_t oldHash,
                          std::uint64_t newLength, std::uint64_t newHash);
// Its last line, with the hash of everything before it.
std::string journalTrailer(std::uint64_t checksum);

// Looks for the journal beside the record and settles it: waits while a
// live save holds it, completes the record from an abandoned whole one and
// removes it, removes one that is not whole.  With the save lock not yet
// held (`saveLockHeld` false), an abandoned journal is settled only once
// the save lock can be taken, so a save that has just made its journal is
// not mistaken for a dead one.  Returns true when a journal is left where
// it is (it belongs to another file, the record holds something else, or
// it is still locked after the wait); never fails.
bool settleJournal(FileSystem& fs, const std::string& recordPath, bool saveLockHeld);

// Removes the temporary files that saves whose writers are gone left beside
// the record: those it can lock.  Call it holding the save lock (or where
// the folder cannot be locked).  Where locks are not supported nothing is
// removed.
void removeLeftovers(FileSystem& fs, const std::string& recordPath);

}  // namespace qb
