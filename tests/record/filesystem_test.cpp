// What an error of the file system means, operation by operation.
#include "record/filesystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace qb {
namespace {

// An errno value and the failure it must become for the operation at hand.
struct Meaning {
  int error;
  FailureCode code;
};

// The expected meanings for one operation; name serves only the failure messages.
struct OperationCase {
  FileOp op;
  const char* name;
  std::vector<Meaning> meanings;
};

TEST(FailureFor, EachOperationGivesItsErrorsTheirOwnMeaning) {
  using enum FailureCode;
  // An errno alone does not settle the failure, so the table goes by operation. EMFILE gives
  // FileNotFound when opening for reading but TooManyFiles when creating; EACCES gives
  // PathFileAccessError under WriteAccess and PermissionDenied under OpenForReading, Create and
  // Commit; EOVERFLOW gives PathFileAccessError under Create and DeviceIOError in the other
  // operations that list it.
  const OperationCase cases[] = {
      {FileOp::OpenForReading,
       "openForReading",
       {{ENOENT, FileNotFound},
        {ENOTDIR, FileNotFound},
        {EMFILE, FileNotFound},  // no handle free: the file cannot be found
        {ENFILE, FileNotFound},
        {EACCES, PermissionDenied},
        {EPERM, PermissionDenied},
        {EISDIR, PathFileAccessError},
        {ELOOP, PathFileAccessError},
        {ENAMETOOLONG, PathFileAccessError},
        {EIO, DeviceIOError},
        {ENXIO, DiskNotReady},
        {ENOMEM, OutOfMemory},
        {EOVERFLOW, DeviceIOError}}},
      {FileOp::Read,
       "read",
       {{EIO, DeviceIOError}, {EISDIR, PathFileAccessError}, {EOVERFLOW, DeviceIOError}}},
      {FileOp::WriteAccess,
       "writeAccess",
       {{EACCES, PathFileAccessError}, {EPERM, PathFileAccessError}}},
      {FileOp::Create,
       "create",
       {{EACCES, PermissionDenied},
        {EROFS, PermissionDenied},
        {EMFILE, TooManyFiles},  // no handle free: too many files
        {ENFILE, TooManyFiles},
        {ENOENT, PathFileAccessError},
        {ENOTDIR, PathFileAccessError},
        {ENOSPC, DiskFull},
        {EDQUOT, DiskFull},
        {ELOOP, PathFileAccessError},
        {EIO, DeviceIOError},
        {EOVERFLOW, PathFileAccessError}}},
      {FileOp::Write,
       "write",
       {{ENOSPC, DiskFull},
        {EDQUOT, DiskFull},
        {EFBIG, DiskFull},
        {EIO, DeviceIOError},
        {ENODEV, DiskNotReady},
        {EOVERFLOW, DeviceIOError}}},
      {FileOp::Commit,
       "commit",
       {{EIO, DeviceIOError},
        {ENOSPC, DiskFull},
        {EACCES, PermissionDenied},  // a sticky folder refuses the rename
        {EROFS, PermissionDenied},
        {EOVERFLOW, DeviceIOError}}},
  };
  for (const OperationCase& c : cases) {
    for (const Meaning& m : c.meanings) {
      // EXPECT rather than ASSERT lets the loops go on, so one run reports every wrong pair with
      // its operation and error text.
      EXPECT_EQ(failureFor(c.op, m.error), m.code)
          << c.name << " with " << std::strerror(m.error) << ": got \""
          << failureMessage(failureFor(c.op, m.error)) << "\"";
      // The form taking an IoStatus must agree with the one above, so failed() has to carry both
      // the operation and the errno.
      EXPECT_EQ(failureFor(IoStatus::failed(c.op, m.error)), m.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace qb
