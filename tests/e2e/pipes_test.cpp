// Scripted runs whose output is closed or failing, and reply lines of any
// length, with the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/process.h"
#include "support/rows.h"
#include "support/run_harness.h"
#include "support/tmux_session.h"

namespace qb::test {
namespace {

const std::string Starter = "\"Downloads\"\r\n0\r\n";

struct OutputCase {
  const char* name;
  std::function<void()> output;  // puts standard output in place
};

// Writes that fail (a reader that has gone, a full disk) end nothing: the
// run reads its script to the end, saves, and exits with status 0.
TEST(Pipes, AClosedOrFailingOutputNeverEndsTheRun) {
  const OutputCase cases[] = {
      {"closed pipe",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) ::_exit(125);
         ::close(fds[0]);
         ::dup2(fds[1], 1);
         ::close(fds[1]);
       }},
      {"full device",
       [] {
         const int fd = ::open("/dev/full", O_WRONLY);
         if (fd < 0) ::_exit(125);
         ::dup2(fd, 1);
         ::close(fd);
       }},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    const ProcessResult run = quillbox(folder, "abc.zip\n\ny\ny\nn\n", c.output);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"ABC.ZIP\"\r\n");
  }
}

// At a terminal, with the output piped into a reader that stops after one
// line: the keys still work, the run saves, and the terminal is left sane.
TEST(Pipes, OutputIntoAReaderThatStopsEarlyAtATerminal) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  TmuxOptions options;
  options.workDir = folder.path();
  TmuxSession s(
      "bash -c '" + builtProgram("quillbox") + " | head -1; echo ${PIPESTATUS[0]} > qbstatus'",
      options);
  ASSERT_TRUE(s.waitForText("Quillbox, version 1.1"));
  s.type("abc.zip\r\ry\ry\rn\r");
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"ABC.ZIP\"\r\n");
  EXPECT_EQ(TmuxSession::sttyProblems(s.sttyAfterExit()), "");
}

// Each byte of a redirected reply goes to the line editor as it is read,
// so a line of megabytes costs no more memory than a short one: here 2 MiB
// of refused keys (Ctrl+G, each a beep) before a name, which the editor
// keeps as it would typed.
TEST(Pipes, AVeryLongReplyLineIsReadInBoundedMemory) {
#ifdef QB_SANITIZED
  constexpr long MarginKb = 8192;
#else
  constexpr long MarginKb = 2048;
#endif
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  // The input comes from a file: the peak a child reports includes what it
  // held before it started the program, so the test holds no copy of it.
  folder.write("short", "\nn\n");
  folder.write("long", std::string(2 << 20, '\a') + "abc.zip\n\ny\ny\nn\n");
  const auto from = [&folder](const std::string& name) {
    const std::string path = folder.file(name);
    return [path] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) ::_exit(125);
      ::dup2(fd, 0);
      ::close(fd);
    };
  };
  const long baselineKb = quillbox(folder, "", from("short")).maxResidentKb;
  const ProcessResult run = quillbox(folder, "", from("long"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_HAS_ROWS(run.output, "Enter filename #1 (or <Enter> to continue): abc.zip\n");
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"ABC.ZIP\"\r\n");
  EXPECT_LT(run.maxResidentKb, baselineKb + MarginKb);
  std::printf("a reply line of 2 MiB: peak resident memory %ld kB (a short one: %ld kB)\n",
              run.maxResidentKb, baselineKb);
}

struct KeysCase {
  const char* name;
  std::string input;
  std::string shows;   // in the transcript
  std::string record;  // the record file afterwards
};

// Inside a redirected line, a rub-out and a break act as they do typed.
TEST(Pipes, ARubOutOrABreakInsideARedirectedLineActsAsTyped) {
  const KeysCase cases[] = {
      {"rub-out (DEL)", "abcd\x7f.zip\n\ny\ny\nn\n",
       "Enter filename #1 (or <Enter> to continue): abc.zip\n",
       "\"Downloads\"\r\n1\r\n\"ABC.ZIP\"\r\n"},
      {"Ctrl+H", "abcd\b.zip\n\ny\ny\nn\n", "Enter filename #1 (or <Enter> to continue): abc.zip\n",
       "\"Downloads\"\r\n1\r\n\"ABC.ZIP\"\r\n"},
      {"Ctrl+C",
       "ab\x03"
       "cd.zip\n\ny\ny\nn\n",
       "Enter filename #1 (or <Enter> to continue): ab*Break*\n", Starter},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    const ProcessResult run = quillbox(folder, c.input);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_HAS_ROWS(run.output, c.shows);
    EXPECT_EQ(folder.read("qbox11.qbl"), c.record);
  }
}

}  // namespace
}  // namespace qb::test
