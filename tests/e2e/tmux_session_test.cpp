/*
 * Runs shell commands in tmux sessions and checks what a person at the terminal would see: pane
 * text, cursor, exit status, and the terminal modes left afterwards. The command runs on its own
 * beside the test, so a test waits for text, exit or a stable screen before it reads the pane.
 * Keys go in through type and press, and what comes back is compared as rows or as one joined
 * string. The last test checks that the end of a session's scope also ends its server.
 */
#include "support/tmux_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/requirements.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_TMUX() QB_REQUIRE_TMUX()

TEST(TmuxSession, TypesIntoACommandAndReadsThePane) {
  SKIP_WITHOUT_TMUX();
  TmuxSession session(R"(printf 'ready\n'; read x; echo "got $x")");
  ASSERT_TRUE(session.waitForText("ready"));
  // The pair is row then column, counted from 1: "ready" fills row 1 and its line end puts the
  // cursor at the start of row 2.
  EXPECT_EQ(session.cursor(), std::make_pair(2, 1));
  session.type("hello wörld");
  session.press("Enter");
  ASSERT_TRUE(session.waitForText("got hello"));
  EXPECT_EQ(session.waitForExit(), 0);
  const std::vector<std::string> rows = session.rows();
  // rows() keeps the blank rows down to the full height, while screen() below drops them.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], "ready");
  EXPECT_EQ(rows[1], "hello wörld");  // the terminal's own echo
  EXPECT_EQ(rows[2], "got hello wörld");
  EXPECT_EQ(session.screen(), "ready\nhello wörld\ngot hello wörld");
  EXPECT_EQ(TmuxSession::sttyProblems(session.sttyAfterExit()), "");
}

TEST(TmuxSession, GivesTheCommandItsFolderEnvironmentAndSize) {
  SKIP_WITHOUT_TMUX();
  const std::string dir = std::filesystem::temp_directory_path().string();
  TmuxSession session(
      "pwd; echo \"$LANG $TERM $EXTRA\"; stty size",
      TmuxOptions{dir, {{"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}, {"EXTRA", "it's here"}}});
  EXPECT_EQ(session.waitForExit(), 0);
  ASSERT_TRUE(session.waitForStable());
  // The temporary folder may be a symbolic link, so the expected path is resolved before it is
  // compared with the output of pwd.
  const std::string canonical = std::filesystem::canonical(dir).string();
  EXPECT_EQ(session.screen(), canonical + "\nC.UTF-8 xterm-256color it's here\n25 80");
}

TEST(TmuxSession, NamedKeysExitStatusAndResize) {
  SKIP_WITHOUT_TMUX();
  // The shell runs a trap between commands, so the loop uses short sleeps to let Ctrl+C take
  // effect quickly.
  TmuxSession session("trap 'stty size; exit 5' INT; echo armed; while :; do sleep 0.05; done");
  ASSERT_TRUE(session.waitForText("armed"));
  // resize takes columns first, but stty size prints rows first, so 100 by 30 is read back as "30
  // 100".
  session.resize(100, 30);
  session.press("C-c");
  EXPECT_EQ(session.waitForExit(), 5);
  EXPECT_TRUE(session.waitForText("30 100"));
}

TEST(TmuxSession, TellsATerminalLeftInRawMode) {
  SKIP_WITHOUT_TMUX();
  TmuxSession session("stty raw -echo");
  EXPECT_EQ(session.waitForExit(), 0);
  const std::string problems = TmuxSession::sttyProblems(session.sttyAfterExit());
  EXPECT_NE(problems.find("-echo"), std::string::npos) << problems;
  EXPECT_NE(problems.find("-icanon"), std::string::npos) << problems;
}

TEST(TmuxSession, LeavesNoServerBehind) {
  SKIP_WITHOUT_TMUX();
  std::string socket;
  {
    TmuxSession session("echo hi");
    socket = session.socketPath();
    ASSERT_TRUE(session.waitForText("hi"));
    // Starts at the opposite of the expected value, so a status that is never filled in fails the
    // check. The second call below does the same with 0.
    int status = 1;
    runCaptured({"tmux", "-S", socket, "has-session"}, &status);
    EXPECT_EQ(status, 0);
  }
  int status = 0;
  runCaptured({"tmux", "-S", socket, "has-session"}, &status);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace qb::test
