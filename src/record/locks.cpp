#include "record/locks.h"

#include <cerrno>

namespace qb {

bool locksUnsupported(const IoStatus& status) {
  return status.error == ENOLCK || status.error == EOPNOTSUPP || status.error == ENOTSUP ||
         status.error == EBADF || status.error == EINVAL;
}

IoStatus waitForLock(OpenFile& file, LockKind kind, Deadline& deadline) {
  for (;;) {
    const IoStatus status = file.tryLock(kind);
    if (status.ok() || status.error != EWOULDBLOCK || !deadline.pause()) return status;
  }
}

FolderLock FolderLock::tryTake(FileSystem& fs, const std::string& folder) {
  Deadline now(fs, 0);
  return take(fs, folder, now);
}

FolderLock FolderLock::take(FileSystem& fs, const std::string& folder, Deadline& deadline) {
  FolderLock lock;
  if (!fs.openFolder(folder, lock.folder_).ok()) return lock;
  const IoStatus status = waitForLock(*lock.folder_, LockKind::Exclusive, deadline);
  if (status.ok()) {
    lock.state_ = State::Held;
  } else if (status.error == EWOULDBLOCK) {
    lock.state_ = State::Busy;
  }
  return lock;
}

IoStatus FolderLock::syncNames() { return folder_ ? folder_->sync() : IoStatus::success(); }

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string besidePath(const std::string& path, const std::string& name) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

}  // namespace qb
