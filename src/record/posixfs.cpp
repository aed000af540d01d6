// The real file system: the reading of the record, and the plain file
// operations a save is made of (posixfiles.cpp).  How a save uses them is
// decided above the seam (recordsave.h).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record/filesystem.h"
#include "record/posixfiles.h"

namespace qb {

namespace {

// The status of a call that failed with errno set.
IoStatus failedWithErrno(FileOp op) { return IoStatus::failed(op, errno); }

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  IoStatus read(char* buffer, std::size_t n, std::size_t& got) override {
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, n);
      if (count >= 0) {
        got = static_cast<std::size_t>(count);
        return IoStatus::success();
      }
      if (errno != EINTR) return failedWithErrno(FileOp::Read);
    }
  }
  IoStatus close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? IoStatus::success() : failedWithErrno(FileOp::Read);
  }

 private:
  int fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  // Only a regular file is opened: opening a FIFO waits for a writer, a
  // terminal can become the controlling one, and a device may act on being
  // opened, so the path is looked at first.  The open itself does not wait
  // (O_NONBLOCK) and takes no terminal (O_NOCTTY); what it opened is checked
  // again, since the path may name something else by then.  Anything but a
  // regular file is refused with EISDIR, as a folder is ("Path/File access
  // error").
  IoStatus openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return failedWithErrno(FileOp::OpenForReading);
    if (!S_ISREG(named.st_mode)) return IoStatus::failed(FileOp::OpenForReading, EISDIR);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failedWithErrno(FileOp::OpenForReading);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      const IoStatus failed = failedWithErrno(FileOp::OpenForReading);
      ::close(fd);
      return failed;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      ::close(fd);
      return IoStatus::failed(FileOp::OpenForReading, EISDIR);
    }
    // O_NONBLOCK stays: it served the open, and reads of a regular file
    // take no notice of it.
    file = std::make_unique<PosixReadableFile>(fd);
    return IoStatus::success();
  }

  IoStatus status(const std::string& path, bool followLinks, FileInfo& info) override {
    return posix::status(path, followLinks, info);
  }
  IoStatus open(const std::string& path, const OpenOptions& options,
                std::unique_ptr<OpenFile>& file) override {
    return posix::open(path, options, file);
  }
  IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) override {
    return posix::openFolder(path, folder);
  }
  IoStatus rename(const std::string& from, const std::string& to) override {
    return posix::rename(from, to);
  }
  IoStatus remove(const std::string& path) override { return posix::remove(path); }
  IoStatus list(const std::string& folder, std::vector<std::string>& names) override {
    return posix::list(folder, names);
  }
  Saver saver() override { return posix::saver(); }
  std::string uniqueTag() override { return posix::uniqueTag(); }
  void pause() override { posix::pause(); }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace qb
