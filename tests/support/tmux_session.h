// A command run in a terminal of its own, for end-to-end tests: a private
// tmux server (its socket and files in a fresh temporary folder) with one
// 80 x 25 pane and no status line.  Keys are sent as a user would type
// them, the pane is read back as rows of text, and after the command ends
// its exit status and the terminal's modes (`stty -a` run in the same pane)
// can be checked.  The destructor kills the server and removes the folder,
// so no tmux server is left behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::test {

struct TmuxOptions {
  std::string workDir;  // empty: the test's current folder
  std::vector<std::pair<std::string, std::string>> env = {{"TERM", "xterm-256color"},
                                                          {"LANG", "C.UTF-8"}};
  int columns = 80;
  int rows = 25;
};

class TmuxSession {
 public:
  // Whether a tmux program can be run at all (tests skip without one).
  static bool available();

  // Starts `command`, a shell command line, in the pane.
  explicit TmuxSession(const std::string& command, TmuxOptions options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types text as it is (UTF-8 included).
  void type(std::string_view text);
  // Presses one named key: "Enter", "Escape", "C-c", "Left", "BSpace",
  // "Home", "F1", ... (tmux key names).  After Escape it pauses, so the
  // next key is not taken as part of an escape sequence.
  void press(std::string_view key);

  // Waits until the pane shows `text` somewhere; false on timeout.
  bool waitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the pane has not changed for `quiet`; false on timeout.
  bool waitForStable(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The pane's rows (exactly `rows` of them), trailing blanks removed.
  std::vector<std::string> rows();
  // The rows joined by newlines, without the empty rows at the end.
  std::string screen();
  // The cursor, 1-based.
  std::pair<int, int> cursor();
  // Changes the pane's size (the command receives SIGWINCH).
  void resize(int columns, int rows);

  // Waits for the command to end and gives its exit status (128 + n when a
  // signal n ended it); none on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The output of `stty -a` run in the pane after the command ended.
  std::string sttyAfterExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What is wrong with the modes in `stty -a` output: a terminal left in
  // raw mode lacks echo, icanon, isig, iexten, icrnl, ixon, opost or onlcr.
  // Empty when they are all on.
  static std::string sttyProblems(const std::string& stty);

  // Runs a tmux command against this server and gives its output.
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr);
  const std::string& socketPath() const { return socket_; }

 private:
  std::string dir_;
  std::string socket_;
};

// Runs a program (found on PATH) with `args` and the test's environment
// minus any TMUX variables; gives its standard output.
std::string runCaptured(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace qb::test
