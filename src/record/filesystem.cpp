#include "record/filesystem.h"

#include <algorithm>
#include <cerrno>

namespace qb {

FailureCode failureFor(FileOp op, int error) {
  // What an error means in this operation in particular.
  switch (op) {
    case FileOp::OpenForReading:
      switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EMFILE:  // no handle free to open it with
        case ENFILE: return FailureCode::FileNotFound;
        default: break;
      }
      break;
    case FileOp::WriteAccess: return FailureCode::PathFileAccessError;
    case FileOp::Create:
      switch (error) {
        case ENOENT:
        case ENOTDIR: return FailureCode::PathFileAccessError;
        case EMFILE:
        case ENFILE: return FailureCode::TooManyFiles;
        default: break;
      }
      break;
    case FileOp::Lock: return FailureCode::PermissionDenied;
    case FileOp::Commit:
      switch (error) {
        // The folder was removed under the save: the file cannot be put there.
        case ENOENT:
        case ENOTDIR: return FailureCode::PathFileAccessError;
        case EMFILE:
        case ENFILE: return FailureCode::TooManyFiles;
        default: break;
      }
      break;
    case FileOp::Read:
    case FileOp::Write:
      switch (error) {
        case ENOENT:
        case ENOTDIR: return FailureCode::FileNotFound;
        case EMFILE:
        case ENFILE: return FailureCode::TooManyFiles;
        default: break;
      }
      break;
  }
  // What it means in any of them.
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FailureCode::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return FailureCode::PermissionDenied;
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG: return FailureCode::PathFileAccessError;
    case ENOMEM: return FailureCode::OutOfMemory;
    case EIO: return FailureCode::DeviceIOError;
    case ENXIO:
    case ENODEV: return FailureCode::DiskNotReady;
    default:
      return op == FileOp::Create ? FailureCode::PathFileAccessError : FailureCode::DeviceIOError;
  }
}

IoStatus readFully(OpenFile& file, std::uint64_t offset, std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t have = 0;
  while (have < n) {
    std::size_t got = 0;
    const IoStatus status = file.readAt(offset + have, out.data() + have, n - have, got);
    if (!status.ok()) return status;
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return IoStatus::success();
}

IoStatus readPieces(OpenFile& file, std::uint64_t from, std::uint64_t to,
                    const std::function<void(std::uint64_t offset, std::string_view piece)>& take,
                    std::uint64_t& end) {
  // Left unset: the reads fill what is handed on.
  const std::unique_ptr<char[]> piece(new char[FilePiece]);
  end = from;
  while (end < to) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(FilePiece, to - end));
    std::size_t got = 0;
    const IoStatus status = file.readAt(end, piece.get(), n, got);
    if (!status.ok()) return status;
    if (got == 0) break;
    take(end, std::string_view(piece.get(), got));
    end += got;
  }
  return IoStatus::success();
}

}  // namespace qb
