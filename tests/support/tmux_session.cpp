#include "support/tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qb::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A missing file gives nullopt, an empty one an empty string.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the file exists and ends with a newline.
std::optional<std::string> waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto text = readFile(path);
    // The final newline shows that the line was written to its end; a file caught half written is
    // read again.
    if (text && !text->empty() && text->back() == '\n') return text;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// Runs a program found through PATH, with no input, and returns its standard output; its standard
// error stays the test's own. A program that cannot be started is not an exception but status 127,
// and one ended by a signal gives 128.
std::string runCaptured(const std::vector<std::string>& argv, int* status) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    // The tests may themselves run inside tmux; without these two variables the child does not
    // take that session for its own.
    if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_PANE=", 10) != 0) {
      envStrings.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int out[2];
  // Both ends close on exec, and the copy made as standard output does not, so the program keeps
  // just that one.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this end stayed open here, the read below would never come to an end.
  close(out[1]);
  std::string output;
  if (rc == 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(out[0]);
  int waitStatus = 0;
  // Waiting comes after reading: a program with more output than the pipe holds would otherwise
  // block, and so would this wait.
  if (rc == 0) waitpid(pid, &waitStatus, 0);
  if (status != nullptr) {
    *status = rc != 0 ? 127 : WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128;
  }
  return output;
}

bool TmuxSession::available() {
  int status = 0;
  runCaptured({"tmux", "-V"}, &status);
  return status == 0;
}

TmuxSession::TmuxSession(const std::string& command, TmuxOptions options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qb-tmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  socket_ = dir_ + "/socket";
  {
    std::ofstream conf(dir_ + "/tmux.conf");
    // The pane's command runs through default-shell, which is otherwise
    // the user's login shell: for a user whose shell is nologin (and no
    // SHELL set) the session would end at once.
    conf << "set -g status off\n"
         << "set -g default-shell /bin/sh\n";
  }
  {
    // The wrapper records the command's status and the terminal's modes
    // afterwards, then keeps the pane alive so its last screen can be read.
    std::ofstream script(dir_ + "/run.sh");
    const std::string workDir =
        options.workDir.empty() ? std::filesystem::current_path().string() : options.workDir;
    script << "cd " << shellQuote(workDir) << " || exit 126\n";
    // The caller's locale does not reach the pane: a UTF-8 one unless the
    // test names its own.
    script << "unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE\n"
           << "export LANG=C.UTF-8\n";
    for (const auto& [name, value] : options.env) {
      script << "export " << name << "=" << shellQuote(value) << "\n";
    }
    // The command runs in a subshell, so its own "exit" ends only that; the
    // wrapper outlives a Ctrl+C meant for the command (a caught signal is
    // reset to the default in the command).
    script << "trap : INT QUIT\n"
           << "(\n"
           << command << "\n)\n"
           << "qb_status=$?\n"
           << "stty -a > " << shellQuote(dir_ + "/stty") << " 2>&1\n"
           << "echo $qb_status > " << shellQuote(dir_ + "/status.tmp") << "\n"
           << "mv " << shellQuote(dir_ + "/status.tmp") << " " << shellQuote(dir_ + "/status")
           << "\n"
           << "exec sleep 100000\n";
  }
  int status = 0;
  runCaptured({"tmux", "-u", "-S", socket_, "-f", dir_ + "/tmux.conf", "new-session", "-d", "-s",
               "qb", "-x", std::to_string(options.columns), "-y", std::to_string(options.rows),
               "sh " + shellQuote(dir_ + "/run.sh")},
              &status);
  if (status != 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("tmux new-session failed");
  }
}

TmuxSession::~TmuxSession() {
  try {
    // runCaptured can throw, and an exception leaving a destructor would end the test program.
    tmux({"kill-server"});
  } catch (...) {
    // The server is gone with its folder below either way.
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv = {"tmux", "-u", "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCaptured(argv, status);
}

void TmuxSession::type(std::string_view text) {
  // With -l the text goes as characters, so "Enter" is five letters and not the key; -- lets it
  // begin with a dash.
  tmux({"send-keys", "-t", "qb", "-l", "--", std::string(text)});
}

void TmuxSession::press(std::string_view key) {
  // Without -l tmux looks the word up as a key name, such as Enter or C-c.
  tmux({"send-keys", "-t", "qb", std::string(key)});
  // A byte that follows Escape at once could be read together with it as one key sequence; the
  // pause keeps them apart.
  if (key == "Escape") std::this_thread::sleep_for(150ms);
}

std::vector<std::string> TmuxSession::rows() {
  int count = 0;
  std::istringstream size(tmux({"display-message", "-p", "-t", "qb", "#{pane_height}"}));
  size >> count;
  std::istringstream text(tmux({"capture-pane", "-p", "-t", "qb"}));
  std::vector<std::string> rows;
  for (std::string line; std::getline(text, line);) {
    const auto end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    rows.push_back(line);
  }
  // Gives one entry per pane row even when the captured text has fewer lines. If tmux gives no
  // height, 25 is assumed.
  rows.resize(static_cast<std::size_t>(count > 0 ? count : 25));
  return rows;
}

std::string TmuxSession::screen() {
  std::vector<std::string> all = rows();
  while (!all.empty() && all.back().empty()) all.pop_back();
  std::string joined;
  // Newlines go between rows, so rows "a", "" and "b" give "a\n\nb".
  for (std::size_t i = 0; i < all.size(); ++i) joined += (i > 0 ? "\n" : "") + all[i];
  return joined;
}

std::pair<int, int> TmuxSession::cursor() {
  std::istringstream in(tmux({"display-message", "-p", "-t", "qb", "#{cursor_y} #{cursor_x}"}));
  int row = -1;
  int column = -1;
  in >> row >> column;
  // tmux counts from 0 and callers from 1. An empty answer leaves both at -1 and so gives 0, 0,
  // which is no real position.
  return {row + 1, column + 1};
}

void TmuxSession::resize(int columns, int rows) {
  tmux({"resize-window", "-t", "qb", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

bool TmuxSession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // The look comes before the deadline check, so even a timeout of 0 looks once. Rows are
    // trimmed and joined by newlines: text may span rows, but blanks at a row's end are not found.
    if (screen().find(text) != std::string::npos) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool TmuxSession::waitForStable(std::chrono::milliseconds quiet,
                                std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // The cursor is part of the snapshot, so a move without any change of text also counts as
  // activity.
  std::string last =
      screen() + "\n" + std::to_string(cursor().first) + "," + std::to_string(cursor().second);
  auto since = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(20ms);
    const auto [row, column] = cursor();
    const std::string now = screen() + "\n" + std::to_string(row) + "," + std::to_string(column);
    if (now != last) {
      last = now;
      // A change starts the quiet time over: with 100 ms asked for and a change seen at 60 ms, the
      // earliest success is at about 160 ms.
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
    if (Clock::now() >= end) return false;
  }
}

std::optional<int> TmuxSession::waitForExit(std::chrono::milliseconds timeout) {
  // The wrapper moves status into place as its last step before sleeping, so when it appears the
  // stty file is finished too.
  const auto text = waitForFile(dir_ + "/status", timeout);
  if (!text) return std::nullopt;
  // atoi stops at the newline, so "3\n" gives 3.
  return std::atoi(text->c_str());
}

std::string TmuxSession::sttyAfterExit(std::chrono::milliseconds timeout) {
  // No exit in time gives an empty string, for which sttyProblems lists all its flags.
  if (!waitForExit(timeout)) return {};
  return readFile(dir_ + "/stty").value_or("");
}

std::string TmuxSession::sttyProblems(const std::string& stty) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word, which would otherwise be left out.
  for (char c : stty + " ") {
    if (c == ' ' || c == '\n' || c == ';' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  const auto has = [&](const std::string& w) {
    for (const auto& x : words) {
      // Whole words are compared, so neither "-echo" nor "echoe" passes for "echo".
      if (x == w) return true;
    }
    return false;
  };
  std::string problems;
  // These are modes of a terminal in ordinary line use. If echo and icanon are off the result is
  // "-echo -icanon"; an empty result means that all of them are on.
  for (const char* flag : {"echo", "icanon", "isig", "iexten", "icrnl", "ixon", "opost", "onlcr"}) {
    if (!has(flag)) problems += std::string(problems.empty() ? "" : " ") + "-" + flag;
  }
  return problems;
}

}  // namespace qb::test
