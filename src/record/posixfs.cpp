// The real file system: thin calls of the system, each error number taken
// once, where the call that met it returns.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

// What the build found on the system (each 0 where it is missing, and the
// first two 0 in the build with QB_PORTABLE_FALLBACKS): the random bytes of
// getrandom, else arc4random_buf, else getentropy; the extended attributes
// of Linux.
#ifndef QB_HAVE_GETRANDOM
#define QB_HAVE_GETRANDOM 0
#endif
#ifndef QB_HAVE_ARC4RANDOM_BUF
#define QB_HAVE_ARC4RANDOM_BUF 0
#endif
#ifndef QB_HAVE_GETENTROPY
#define QB_HAVE_GETENTROPY 0
#endif
#ifndef QB_HAVE_XATTR
#define QB_HAVE_XATTR 0
#endif
#if QB_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if QB_HAVE_XATTR
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "record/filesystem.h"

namespace qb {

// The build sets _FILE_OFFSET_BITS=64 and _TIME_BITS=64: sizes, offsets and
// times of files are whole on 32-bit targets too.
static_assert(sizeof(off_t) == 8, "64-bit file offsets");
static_assert(sizeof(time_t) == 8, "64-bit times");

namespace {

// The status of a call that failed with errno set.
IoStatus failedWithErrno(FileOp op) { return IoStatus::failed(op, errno); }

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileInfo::Kind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileInfo::Kind::SymbolicLink;
  } else {
    info.kind = FileInfo::Kind::Other;
  }
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.mode = st.st_mode & 07777;
  return info;
}

class PosixOpenFile : public OpenFile {
 public:
  explicit PosixOpenFile(int fd) : fd_(fd) {}
  ~PosixOpenFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoStatus info(FileInfo& info) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return failedWithErrno(FileOp::Read);
    info = infoOf(st);
    return IoStatus::success();
  }

  IoStatus readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t& got) override {
    for (;;) {
      const ssize_t count = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
      if (count >= 0) {
        got = static_cast<std::size_t>(count);
        return IoStatus::success();
      }
      if (errno != EINTR) return failedWithErrno(FileOp::Read);
    }
  }

  using OpenFile::writeAt;
  IoStatus writeAt(std::uint64_t offset, std::string_view bytes, std::size_t& written) override {
    written = 0;
    while (!bytes.empty()) {
      const ssize_t put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (put < 0) {
        if (errno == EINTR) continue;
        return failedWithErrno(FileOp::Write);
      }
      if (put == 0) return IoStatus::failed(FileOp::Write, ENOSPC);
      bytes.remove_prefix(static_cast<std::size_t>(put));
      offset += static_cast<std::uint64_t>(put);
      written += static_cast<std::size_t>(put);
    }
    return IoStatus::success();
  }

  IoStatus truncate(std::uint64_t length) override {
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return failedWithErrno(FileOp::Commit);
    }
    return IoStatus::success();
  }

  IoStatus reserve(std::uint64_t length) override {
    int error = 0;
    do {
      error = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
    } while (error == EINTR);
    // A file system that cannot reserve at all: the writes themselves will
    // tell.
    if (error == EOPNOTSUPP || error == EINVAL) return IoStatus::success();
    return error == 0 ? IoStatus::success() : IoStatus::failed(FileOp::Write, error);
  }

  IoStatus sync() override {
    if (::fsync(fd_) == 0) return IoStatus::success();
    // A folder whose file system cannot flush it still holds its names.
    if (errno == EINVAL || errno == EROFS) return IoStatus::success();
    return failedWithErrno(FileOp::Commit);
  }

  IoStatus tryLock(LockKind kind) override {
    const int how = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(fd_, how) != 0) {
      if (errno != EINTR) {
        return IoStatus::failed(FileOp::Lock, errno == EAGAIN ? EWOULDBLOCK : errno);
      }
    }
    return IoStatus::success();
  }

  IoStatus changeOwner(unsigned owner, unsigned group) override {
    const auto uid = owner == Unchanged ? static_cast<uid_t>(-1) : static_cast<uid_t>(owner);
    const auto gid = group == Unchanged ? static_cast<gid_t>(-1) : static_cast<gid_t>(group);
    return ::fchown(fd_, uid, gid) == 0 ? IoStatus::success() : failedWithErrno(FileOp::Create);
  }

  IoStatus changeMode(unsigned mode) override {
    return ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0 ? IoStatus::success()
                                                                 : failedWithErrno(FileOp::Create);
  }

#if QB_HAVE_XATTR
  bool hasExtendedAttributes() override {
    // Any name at all, an access control list (system.posix_acl_access)
    // included; a file system without them has none.
    const ssize_t size = ::flistxattr(fd_, nullptr, 0);
    return size > 0;
  }

  bool hasAccessControlList() override {
    // A POSIX list is stored only when it says more than the permission
    // bits; NFSv4 and rich lists have names of their own.
    for (const char* name : {"system.posix_acl_access", "system.nfs4_acl", "system.richacl"}) {
      if (::fgetxattr(fd_, name, nullptr, 0) >= 0) return true;
      if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) return true;
    }
    return false;
  }
#else
  // A system whose attributes this build cannot read: every file may have
  // them.  So the save takes the journal way, which rewrites the file in
  // place and keeps whatever it carries, rather than a new file renamed
  // over it, which would drop them unseen; and a journal is made readable
  // by its saver alone, as for a record whose list may grant more.
  bool hasExtendedAttributes() override { return true; }
  bool hasAccessControlList() override { return true; }
#endif

  IoStatus close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? IoStatus::success() : failedWithErrno(FileOp::Commit);
  }

 private:
  int fd_;
};

// The operation whose meaning the errors of opening a file take.
FileOp opOf(OpenOptions::Access access) {
  return access == OpenOptions::Access::Read ? FileOp::OpenForReading : FileOp::Create;
}

std::atomic<unsigned> tagCounter{0};

// Random bytes without waiting for the system's pool to fill; false where
// there are none to be had.
bool randomBytes(unsigned char* bytes, std::size_t n) {
#if QB_HAVE_GETRANDOM
  return ::getrandom(bytes, n, GRND_NONBLOCK) == static_cast<ssize_t>(n);
#elif QB_HAVE_ARC4RANDOM_BUF
  ::arc4random_buf(bytes, n);
  return true;
#elif QB_HAVE_GETENTROPY
  return ::getentropy(bytes, n) == 0;
#else
  (void)bytes;
  (void)n;
  return false;
#endif
}

// getpwuid_r with a buffer that grows as the entry needs.
template <typename Use>
auto withPasswd(unsigned user, Use use) -> decltype(use(static_cast<const passwd*>(nullptr))) {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error =
        ::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return use(error == 0 ? found : nullptr);
  }
}

class PosixFileSystem : public FileSystem {
 public:
  IoStatus status(const std::string& path, bool followLinks, FileInfo& info) override {
    struct stat st {};
    const int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) return failedWithErrno(FileOp::Create);
    info = infoOf(st);
    return IoStatus::success();
  }

  IoStatus open(const std::string& path, const OpenOptions& options,
                std::unique_ptr<OpenFile>& file) override {
    using Access = OpenOptions::Access;
    const FileOp op = opOf(options.access);
    // Never waits on a FIFO or takes a terminal; never follows a link when
    // it is not asked to.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!options.followLinks) flags |= O_NOFOLLOW;
    if (options.access == Access::CreateNew) {
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    } else {
      // What the name shows is not a regular file: it is not opened at all.
      struct stat named {};
      const int looked =
          options.followLinks ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
      if (looked != 0) return failedWithErrno(op);
      if (S_ISLNK(named.st_mode)) return IoStatus::failed(op, ELOOP);
      if (!S_ISREG(named.st_mode)) return IoStatus::failed(op, EISDIR);
      flags |= options.access == Access::Read ? O_RDONLY : O_RDWR;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.createMode));
    if (fd < 0) {
      const bool refused =
          (errno == EACCES || errno == EPERM) && options.access == Access::ReadWrite;
      return failedWithErrno(refused ? FileOp::WriteAccess : op);
    }
    // The name may lead elsewhere by now: what was opened is looked at
    // again.  (O_NONBLOCK stays: regular files take no notice of it.)
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      const IoStatus failed = failedWithErrno(op);
      ::close(fd);
      return failed;
    }
    if (!S_ISREG(opened.st_mode)) {
      ::close(fd);
      return IoStatus::failed(op, EISDIR);
    }
    file = std::make_unique<PosixOpenFile>(fd);
    return IoStatus::success();
  }

  IoStatus accessToWrite(const std::string& path) override {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0
               ? IoStatus::success()
               : failedWithErrno(FileOp::WriteAccess);
  }

  IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failedWithErrno(FileOp::Create);
    folder = std::make_unique<PosixOpenFile>(fd);
    return IoStatus::success();
  }

  IoStatus rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? IoStatus::success()
                                                   : failedWithErrno(FileOp::Commit);
  }

  IoStatus remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? IoStatus::success() : failedWithErrno(FileOp::Commit);
  }

  IoStatus list(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return failedWithErrno(FileOp::Read);
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return IoStatus::success();
  }

  Saver saver() override { return {::geteuid(), ::getegid()}; }

  std::optional<bool> memberOf(unsigned user, unsigned group) override {
    return withPasswd(user, [group](const passwd* entry) -> std::optional<bool> {
      if (entry == nullptr) return std::nullopt;
      if (entry->pw_gid == static_cast<gid_t>(group)) return true;
      std::vector<gid_t> groups(64);
      for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) >= 0) {
          groups.resize(static_cast<std::size_t>(count));
          break;
        }
        if (count <= static_cast<int>(groups.size()) || count > 65536) return std::nullopt;
        groups.resize(static_cast<std::size_t>(count));
      }
      for (const gid_t g : groups) {
        if (g == static_cast<gid_t>(group)) return true;
      }
      return false;
    });
  }

  std::string userName(unsigned user) override {
    return withPasswd(user, [](const passwd* entry) {
      return entry == nullptr ? std::string() : std::string(entry->pw_name);
    });
  }

  std::string uniqueTag() override {
    unsigned char bytes[8] = {};
    if (!randomBytes(bytes, sizeof bytes)) {
      // No randomness yet: the time, the process and a counter.
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      const unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                     (static_cast<unsigned long long>(::getpid()) << 32) ^
                                     (static_cast<unsigned long long>(tagCounter++) << 48);
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
  }

  std::int64_t steadyMs() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  void pause() override {
    timespec wait{0, 10 * 1000 * 1000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace qb
