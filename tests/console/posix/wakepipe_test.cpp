// The wake-up pipe, in whichever form the build took (pipe2, or pipe and
// fcntl): both ends close on exec and never block.
#include "console/posix/wakepipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace qb {
namespace {

TEST(WakePipe, BothEndsCloseOnExecAndNeverBlock) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(makeWakePipe(ends), 0) << errno;
  for (int fd : ends) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
  }
  // An empty pipe's read end answers at once.
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  // And what is written reaches it.
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_EQ(::read(ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  for (int fd : ends) ::close(fd);
}

}  // namespace
}  // namespace qb
