// The real file system.  A replacement is written to a new file in the
// target's own folder, flushed to disk, and renamed over the target, then
// the folder is flushed too, so a crash or a full disk at any point leaves
// either the old record or the new one, complete.  Where the system offers
// unnamed temporary files (O_TMPFILE), the new file has no name until it is
// complete, so even a killed process leaves nothing behind.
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

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path names: a symbolic link is followed (also when the file it
// points to does not exist yet), so that the file is replaced, not the link.
std::string resolveTarget(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return current;
    std::string link(buffer, static_cast<std::size_t>(n));
    if (!link.empty() && link.front() == '/') {
      current = link;
    } else {
      current = folderOf(current);
      current += '/';
      current += link;
    }
  }
  return current;
}

std::atomic<unsigned> tempCounter{0};

class PosixReplacementFile : public ReplacementFile {
 public:
  PosixReplacementFile(int fd, std::string target, std::string tempPath, bool unnamed, mode_t mode,
                       bool keepMode)
      : fd_(fd),
        target_(std::move(target)),
        tempPath_(std::move(tempPath)),
        unnamed_(unnamed),
        mode_(mode),
        keepMode_(keepMode) {}

  ~PosixReplacementFile() override { abandon(); }

  IoStatus write(const char* bytes, std::size_t n) override {
    while (n > 0) {
      const ssize_t put = ::write(fd_, bytes, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return failedWithErrno(FileOp::Write);
      }
      if (put == 0) return IoStatus::failed(FileOp::Write, ENOSPC);
      bytes += put;
      n -= static_cast<std::size_t>(put);
    }
    return IoStatus::success();
  }

  IoStatus commit() override {
    if (keepMode_ && ::fchmod(fd_, mode_) != 0) return failedWithErrno(FileOp::Commit);
    if (::fsync(fd_) != 0) return failedWithErrno(FileOp::Commit);
    if (unnamed_) {
      // Give the finished file a name beside the target, then move it over.
      tempPath_ = uniqueTempName(target_);
      const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, tempPath_.c_str(), AT_SYMLINK_FOLLOW) !=
          0) {
        const IoStatus failed = failedWithErrno(FileOp::Commit);
        tempPath_.clear();
        return failed;
      }
      unnamed_ = false;
    }
    // The rename follows the link at once: a process killed in between is
    // the only way a named new file can stay behind (see removeLeftovers).
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) return failedWithErrno(FileOp::Commit);
    tempPath_.clear();
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return failedWithErrno(FileOp::Commit);
    const int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);  // a folder that cannot be flushed still holds the new name
      ::close(dir);
    }
    return IoStatus::success();
  }

  static std::string uniqueTempName(const std::string& target) {
    return folderOf(target) + "/." + target.substr(target.rfind('/') + 1) + "." +
           std::to_string(::getpid()) + "." + std::to_string(tempCounter++) + ".tmp";
  }

 private:
  void abandon() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!unnamed_ && !tempPath_.empty()) {
      ::unlink(tempPath_.c_str());
      tempPath_.clear();
    }
  }

  int fd_;
  std::string target_;
  std::string tempPath_;
  bool unnamed_;
  mode_t mode_;
  bool keepMode_;
};

// The name of a new file beside `target` is "." + its name + "." + the
// writer's process id + "." + a counter + ".tmp".  Such a file whose writer
// is gone is a leftover.
bool isLeftover(const std::string& entry, const std::string& base) {
  const std::string prefix = "." + base + ".";
  const std::string suffix = ".tmp";
  if (entry.size() <= prefix.size() + suffix.size() ||
      entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string middle =
      entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  const auto dot = middle.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dot && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  const long pid = std::strtol(middle.substr(0, dot).c_str(), nullptr, 10);
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

class PosixFileSystem : public FileSystem {
 public:
  void removeLeftovers(const std::string& path) override {
    const std::string target = resolveTarget(path);
    const std::string folder = folderOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      if (isLeftover(entry->d_name, base)) ::unlink((folder + "/" + entry->d_name).c_str());
    }
    ::closedir(dir);
  }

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
    // Reads of a regular file never wait anyway; the flag served the open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file = std::make_unique<PosixReadableFile>(fd);
    return IoStatus::success();
  }

  IoStatus beginReplace(const std::string& path, std::unique_ptr<ReplacementFile>& file) override {
    std::string target = resolveTarget(path);
    if (target.front() != '/') {
      // Keep working on the same file even if the current folder changes.
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) target = std::string(cwd) + "/" + target;
    }
    mode_t mode = 0;
    bool exists = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return IoStatus::failed(FileOp::Create, EISDIR);
      exists = true;
      mode = st.st_mode & 07777;
      // A file marked read-only is refused even where the system would let
      // us write it anyway (as root).
      if ((mode & 0222) == 0) return IoStatus::failed(FileOp::WriteAccess, EACCES);
      // Refuse a file we may not write, rather than replacing it through
      // its folder.  Opening it for writing changes nothing in it.
      const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (probe < 0) {
        const bool refused = errno == EACCES || errno == EPERM;
        return failedWithErrno(refused ? FileOp::WriteAccess : FileOp::Create);
      }
      ::close(probe);
    } else if (errno != ENOENT) {
      return failedWithErrno(FileOp::Create);
    }
    const std::string folder = folderOf(target);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    bool unnamed = fd >= 0;
    std::string tempPath;
    if (fd < 0) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return failedWithErrno(FileOp::Create);
      }
      tempPath = PosixReplacementFile::uniqueTempName(target);
      fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) return failedWithErrno(FileOp::Create);
    }
    if (exists) {
      // Keep the owner where we may (as root); otherwise it is ours anyway.
      if (::geteuid() == 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
      }
    }
    file = std::make_unique<PosixReplacementFile>(fd, target, tempPath, unnamed, mode, exists);
    return IoStatus::success();
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace qb
