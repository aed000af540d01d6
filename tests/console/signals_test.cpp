// Holding off terminating signals while the record is saved.
#include "console/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace qb {
namespace {

TEST(SignalDeferral, DeferTerminationHoldsSignalsUntilTheEnd) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      DeferTermination defer;
      std::raise(SIGTERM);
      [[maybe_unused]] ssize_t n = ::write(pipeFds[1], "saved", 5);  // still alive
    }
    _exit(99);  // never reached: SIGTERM is delivered as the guard ends
  }
  close(pipeFds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  char buffer[8] = {};
  EXPECT_EQ(read(pipeFds[0], buffer, sizeof buffer), 5);
  close(pipeFds[0]);
  EXPECT_STREQ(buffer, "saved");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace qb
