// The file system, behind a narrow seam so that tests can hold files in
// memory, inject faults and cut a save short at any operation.
//
// Every call on the seam returns an IoStatus: success, or the system error
// number (errno) it met and which operation met it.  The same error means
// different things in different operations (EMFILE while opening a file to
// read it is "File not found", while making the new file of a save "Too
// many files"), so the failure a status stands for is decided by one
// function of both, failureFor(), and nowhere else.
//
// The seam offers plain operations: look a name up, open a file (to read
// it, to write it in place, or a new one), lock it, read and write at an
// offset, make it durable, rename, remove, list a folder; and the few
// facts about users that deciding whom to trust needs (the saver, group
// membership, user names).  What a save and a reader do with them is
// decided above the seam (recordsave.h), the same for the real file system
// and the one in memory.  Every fact about a file that a decision rests on
// is taken from an open file (OpenFile::info), never from a name, since a
// name can lead to another file by the time it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure.h"

namespace qb {

// The piece in which the record layer reads, hashes and copies a file's
// bytes.
inline constexpr std::size_t FilePiece = 64 * 1024;

// The operations whose errors the seam reports.
enum class FileOp {
  OpenForReading,  // opening an existing file to read it
  Read,            // reading from it, or closing it
  WriteAccess,     // the existing file refuses to be written (it is read-only)
  Create,          // looking the file up for a save, or making a new file in its folder
  Write,           // writing the new content, or reserving room for it
  Commit,          // making the new content durable and putting it in place
  Lock,            // another process holds the file locked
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
// Raises the failure a failed operation stands for, at the current step.
[[noreturn]] inline void raiseFailureFor(const IoStatus& status) {
  raiseFailure(failureFor(status));
}

// What the system tells about a file (stat).
struct FileInfo {
  enum class Kind { Regular, Directory, SymbolicLink, Other };
  Kind kind = Kind::Regular;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time in nanoseconds
  std::uint64_t links = 0;      // hard links
  unsigned owner = 0;
  unsigned group = 0;
  unsigned mode = 0;  // permission bits, 07777

  bool sameFileAs(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

enum class LockKind { Shared, Exclusive };

// A file (or folder) that is open.  The destructor closes it, which
// releases its lock.
class OpenFile {
 public:
  static constexpr unsigned Unchanged = ~0U;  // for changeOwner

  virtual ~OpenFile() = default;
  virtual IoStatus info(FileInfo& info) = 0;  // FileOp::Read
  // Reads up to n bytes at the offset; `got` is 0 at the end (FileOp::Read).
  virtual IoStatus readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t& got) = 0;
  // Writes all the bytes at the offset (FileOp::Write).  On a failure
  // `written` tells how many of them, from the first, reached the file (a
  // disk that fills up takes the bytes before the one that does not fit).
  virtual IoStatus writeAt(std::uint64_t offset, std::string_view bytes, std::size_t& written) = 0;
  IoStatus writeAt(std::uint64_t offset, std::string_view bytes) {
    std::size_t written = 0;
    return writeAt(offset, bytes, written);
  }
  // Sets the length (FileOp::Commit).
  virtual IoStatus truncate(std::uint64_t length) = 0;
  // Makes sure the disk holds room for `length` bytes, so that writing
  // them cannot run out of space (FileOp::Write).  The content is kept; the
  // file may grow to that length.
  virtual IoStatus reserve(std::uint64_t length) = 0;
  // Makes what was written durable (FileOp::Commit); for a folder, the
  // names made, renamed and removed in it.
  virtual IoStatus sync() = 0;
  // Takes a lock without waiting (FileOp::Lock): EWOULDBLOCK while another
  // open file holds one that conflicts; ENOLCK, EOPNOTSUPP or EBADF where
  // the file system offers none.  The lock lasts until the file is closed.
  virtual IoStatus tryLock(LockKind kind) = 0;
  // Owner and group (Unchanged keeps one), and the permission bits
  // (FileOp::Create: they prepare a new file).
  virtual IoStatus changeOwner(unsigned owner, unsigned group) = 0;
  virtual IoStatus changeMode(unsigned mode) = 0;
  // Whether the file carries an access control list or other extended
  // attributes, which a new file would not have.
  virtual bool hasExtendedAttributes() = 0;
  // Whether it carries an access control list that may grant rights beyond
  // its permission bits; true when that cannot be told.
  virtual bool hasAccessControlList() = 0;
  virtual IoStatus close() = 0;  // FileOp::Commit
};

struct OpenOptions {
  enum class Access {
    Read,       // an existing file, to read and lock it (FileOp::OpenForReading)
    ReadWrite,  // an existing file, to write it in place (FileOp::WriteAccess
                // when it may not be written, else FileOp::Create)
    CreateNew,  // a new file that must not exist yet (EEXIST), read-write,
                // never through a symbolic link (FileOp::Create)
  };
  Access access = Access::Read;
  // Whether a symbolic link as the last part of the path is followed; if
  // not, opening one fails with ELOOP.
  bool followLinks = true;
  unsigned createMode = 0600;  // for CreateNew, before the umask
};

// Who saves: the effective user and group of the process.
struct Saver {
  unsigned user = 0;
  unsigned group = 0;
  bool root() const { return user == 0; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Looks a name up (FileOp::Create on failure, ENOENT when it is missing);
  // with followLinks false a symbolic link is described itself.
  virtual IoStatus status(const std::string& path, bool followLinks, FileInfo& info) = 0;
  // Opens a file.  An existing one is opened only when it is a regular
  // file: anything else (a folder, a FIFO, a device) is refused with EISDIR,
  // without being opened where its name already shows what it is, so that
  // no FIFO is waited on and no device acts on being opened.
  virtual IoStatus open(const std::string& path, const OpenOptions& options,
                        std::unique_ptr<OpenFile>& file) = 0;
  // Whether this process may write the file the name leads to, as the
  // system would judge an attempt now (FileOp::WriteAccess on failure).
  virtual IoStatus accessToWrite(const std::string& path) = 0;
  // Opens a folder, to lock it or to make its names durable
  // (FileOp::Create on failure).
  virtual IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) = 0;
  // Renames within one folder, replacing the target (FileOp::Commit).
  virtual IoStatus rename(const std::string& from, const std::string& to) = 0;
  // Removes a name (FileOp::Commit).
  virtual IoStatus remove(const std::string& path) = 0;
  // The names in a folder (FileOp::Read).
  virtual IoStatus list(const std::string& folder, std::vector<std::string>& names) = 0;

  virtual Saver saver() = 0;
  // Whether the user is a member of the group, by the system's user and
  // group database (primary group included); nothing when that cannot be
  // told (an unknown user, a failed lookup).
  virtual std::optional<bool> memberOf(unsigned user, unsigned group) = 0;
  // The user's login name; empty when the user has none.
  virtual std::string userName(unsigned user) = 0;

  // A short text of letters and digits that no other process is likely to
  // pick, for the name of a file a save makes.
  virtual std::string uniqueTag() = 0;
  // Milliseconds on a clock that only goes forward, for deadlines.
  virtual std::int64_t steadyMs() = 0;
  // Waits a little (10 ms) before a lock is tried again.
  virtual void pause() = 0;
};

// The real file system.
FileSystem& posixFileSystem();

// Reads exactly n bytes at the offset into `out` (fewer only at the end).
IoStatus readFully(OpenFile& file, std::uint64_t offset, std::string& out, std::size_t n);

// Reads the file from `from` up to `to` or its end, whichever comes first,
// a FilePiece at a time, handing each piece and its offset to `take`.
// `end` is where the reading stopped: `to`, the file's end, or the offset
// of the read that failed.
IoStatus readPieces(OpenFile& file, std::uint64_t from, std::uint64_t to,
                    const std::function<void(std::uint64_t offset, std::string_view piece)>& take,
                    std::uint64_t& end);

}  // namespace qb
