// The command line: --help, -h and --version print and exit without a
// session; other arguments change nothing; keys from a terminal with the
// screens going elsewhere bring a warning on the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/requirements.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// A record without names: a title line and a count of 0, both ended by CR LF. Adding one name
// turns the count into 1 and appends a quoted line.
const std::string Starter = "\"Downloads\"\r\n0\r\n";

// Compared byte for byte with the output, so spacing and the final line end count. In this raw
// literal the \r\n of the printf line are backslashes and letters, not line ends.
const std::string Usage = R"(Usage: quillbox [--help | --version]

Keeps a running record of the names of downloaded files in the record
file qbox11.qbl in the current folder: type new names, look at directory
listings, review, sort, save and list the record, on a terminal of at
least 80 columns by 24 rows.  Quillbox never begins a record on its own;
begin one with:

  printf '"Downloads"\r\n0\r\n' > qbox11.qbl

The directory listings come from the program that COMSPEC names, or else
from Quillbox's own quillbox-cmd.  The manual: man quillbox.

  -h, --help     show this help and exit
      --version  show the version and exit
)";

ProcessResult quillboxWith(const ScratchFolder& folder, std::vector<std::string> arguments,
                           const std::string& input) {
  ProcessOptions options;
  options.directory = folder.path();
  options.arguments = std::move(arguments);
  options.input = input;
  // A session in a folder without a record would wait for ever.
  options.inChild = [] { ::alarm(20); };
  // An alarm set in the child stays pending across an exec, so SIGALRM ends a run that hangs after
  // 20 seconds.
  return runProgram(builtProgram("quillbox"), options);
}

struct OptionCase {
  std::vector<std::string> arguments;
  std::string output;
};

TEST(CommandLine, HelpAndVersionPrintAndExitWithoutASession) {
  const OptionCase cases[] = {
      {{"--help"}, Usage},
      {{"-h"}, Usage},
      {{"--version"}, "quillbox 1.1\n"},
      {{"--help", "ignored"}, Usage},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    // A folder without a record: a session would show the load notice.
    ScratchFolder folder;
    const ProcessResult run = quillboxWith(folder, c.arguments, "\n\n\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, c.output);
    // No file may appear in the folder either, even though line ends were waiting as input.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
  }
}

TEST(CommandLine, HelpThatCannotBeWrittenIsAnError) {
  ProcessOptions options;
  options.arguments = {"--help"};
  // Each write to /dev/full fails for lack of space, so exit status 1 shows that the program
  // noticed its help text was lost.
  options.inChild = [] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) ::dup2(full, 1);
  };
  // Without the device the child would keep its normal output and exit with 0, so the test is
  // skipped before anything runs.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const ProcessResult run = runProgram(builtProgram("quillbox"), options);
  EXPECT_EQ(run.exitStatus, 1);
}

TEST(CommandLine, OtherArgumentsChangeNothing) {
  ScratchFolder plain;
  ScratchFolder withArguments;
  plain.write("qbox11.qbl", Starter);
  withArguments.write("qbox11.qbl", Starter);
  const std::string input = "abc.zip\n\ny\ny\nn\n";
  const ProcessResult expected = quillboxWith(plain, {}, input);
  const ProcessResult run = quillboxWith(withArguments, {"-x", "--verbose", "qbox11.qbl"}, input);
  // Checks that the run without arguments reached its end; otherwise two runs that broke off in
  // the same way would compare as equal.
  EXPECT_HAS_ROWS(expected.output, "End of program.\n\n");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, expected.output);
  EXPECT_EQ(withArguments.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"ABC.ZIP\"\r\n");
}

// Quillbox with its keys (and, in `stderrOnTerminal`, its standard error) on
// a pseudo-terminal and its standard output in a pipe.  Gives what reached
// the terminal until `expected` did, or for `wait`; then the terminal is
// hung up, which ends the run.
std::string terminalSideOfARedirectedRun(const ScratchFolder& folder, bool stderrOnTerminal,
                                         const std::string& expected,
                                         std::chrono::milliseconds wait) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process itself.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  // ptsname returns a pointer to static storage, so the name is copied at once.
  const std::string slaveName = ::ptsname(master);
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const std::string program = builtProgram("quillbox");
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // The child has just become a session leader without a terminal, so on Linux this open makes
    // the pseudo-terminal its controlling one. The later hang-up depends on that order.
    const int tty = ::open(slaveName.c_str(), O_RDWR);
    if (tty < 0 || ::chdir(folder.path().c_str()) != 0) ::_exit(126);
    ::dup2(tty, 0);
    ::dup2(out[1], 1);
    ::dup2(stderrOnTerminal ? tty : out[1], 2);
    // The child must not keep a copy of the master: the terminal hangs up only when the last
    // master descriptor is closed.
    for (int fd : {tty, master, out[0], out[1]}) ::close(fd);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + wait;
  // An empty expected text never ends the loop early, so silence is watched for the whole wait.
  // The 20 ms limit on each poll lets the clock be looked at again when nothing arrives.
  while (std::chrono::steady_clock::now() < end &&
         (expected.empty() || seen.find(expected) == std::string::npos)) {
    pollfd p[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (::poll(p, 2, 20) <= 0) continue;
    char buffer[4096];
    if ((p[0].revents & POLLIN) != 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
    // The transcript is not looked at here; keep the pipe flowing.
    if ((p[1].revents & POLLIN) != 0 && ::read(out[0], buffer, sizeof buffer) < 0) break;
  }
  ::close(master);
  // Closing the master hangs up the terminal, which sends SIGHUP to the session leader. While the
  // child still runs, waitpid with WNOHANG gives 0 and the loop goes on.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      // The added text makes the caller's comparison fail, so a run that had to be killed is
      // reported even if the terminal showed what was expected.
      seen += "[did not end on the hang-up]";
      break;
    }
    char buffer[4096];
    // A child blocked on a full pipe could not exit, so what it wrote is read and dropped. The
    // read gives 0 once no write end is open, which is why the parent closed its own right after
    // the fork.
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::usleep(10000);
  }
  ::close(out[0]);
  return seen;
}

TEST(CommandLine, KeysFromATerminalWithTheScreensElsewhereBringAWarning) {
  QB_REQUIRE_PSEUDO_TERMINALS();
  // The text is compared as the master side reads it, after the terminal's output processing,
  // which by default turns \n into \r\n.
  const std::string warning =
      "quillbox: warning: output is not to a terminal; screens go there as text\r\n";
  struct Case {
    bool stderrOnTerminal;
    std::string terminalShows;
  };
  // With standard error in the pipe as well, the terminal must stay empty.
  const Case cases[] = {{true, warning}, {false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderrOnTerminal);
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    // The 10 seconds are an upper limit, as the wait ends when the warning arrives; the 2 seconds
    // for the silent case are spent in full.
    EXPECT_EQ(terminalSideOfARedirectedRun(folder, c.stderrOnTerminal, c.terminalShows,
                                           std::chrono::seconds(c.terminalShows.empty() ? 2 : 10)),
              c.terminalShows);
    // A run ended by the hang-up must leave the record as it was.
    EXPECT_EQ(folder.read("qbox11.qbl"), Starter);
  }
}

}  // namespace
}  // namespace qb::test
