#include "record/filesystem.h"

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

}  // namespace qb
