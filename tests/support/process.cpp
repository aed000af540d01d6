/*
 * Runs a program with its standard input and output on pipes and gives tests scratch folders and
 * process states to work with. runProgram prepares the environment and arguments, forks the
 * program and a second child that feeds it, reads the output to its end and then reaps both.
 * quillbox() is the short way in: it runs the built program inside a ScratchFolder. processState
 * and waitForState look at a process through /proc.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace qb::test {

std::string builtProgram(const std::string& name) { return std::string(QB_BUILD_DIR) + "/" + name; }

ProcessResult runProgram(const std::string& program, const ProcessOptions& options) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An entry goes when its name is in `unset` or is about to be added. With "LANG=C" inherited
    // and "LANG=de" added, the program sees "LANG=de" alone, not two entries for one name.
    bool drop = std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end();
    for (const std::string& add : options.environment) {
      if (add.substr(0, add.find('=')) == name) drop = true;
    }
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must be complete by now: growing it later
  // could move them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve takes pointers to non-const characters, hence the copies of the path and the arguments.
  // They are made before the fork, so the child has little left to do.
  std::string path = program;
  std::vector<std::string> arguments = options.arguments;
  std::vector<char*> argv{path.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    // No controlling-terminal surprises: stdin and stdout are pipes.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    // Runs after the change of folder and the redirection, and in the child, so limits set here do
    // not touch the test process.
    if (options.inChild) options.inChild();
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Feed the input from a second child so a large input cannot deadlock
  // against a large output.
  const pid_t feeder = ::fork();
  if (feeder == 0) {
    ::close(out[0]);
    // A program may end without reading all its input. With SIGPIPE ignored, write then returns an
    // error and the loop ends quietly.
    std::signal(SIGPIPE, SIG_IGN);
    const char* p = options.input.data();
    std::size_t left = options.input.size();
    while (left > 0) {
      // A pipe may take part of the bytes, so p and left move on by what was written.
      const ssize_t n = ::write(in[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(in[1]);
  ProcessResult result;
  char buffer[65536];
  // The end comes when no process holds the write end any more, which is why the parent closed its
  // own copy. Reading before waiting matters too: a program blocked on a full pipe would not exit.
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 also gives the resource usage of this one child; Linux counts ru_maxrss in kilobytes.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ::waitpid(feeder, nullptr, 0);
  result.maxResidentKb = usage.ru_maxrss;
  // Besides the program's own statuses, 126 can mean that the folder could not be entered and 127
  // that execve failed.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ScratchFolder::ScratchFolder() {
  char pattern[] = "/tmp/quillbox-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Make read-only folders removable again.
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // The iterator enters a folder when it is advanced, so the rights added here are in place
    // before it goes down.
    if (e.is_directory(ignored)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScratchFolder::write(const std::string& name, const std::string& bytes) const {
  // The temporary stream closes at the end of the statement, so the bytes are flushed before a
  // program started next reads them.
  std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ScratchFolder::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ScratchFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    names.push_back(e.path().filename());
  }
  // Folder iteration has no fixed order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

ProcessResult quillbox(const ScratchFolder& folder, const std::string& input,
                       std::function<void()> inChild) {
  ProcessOptions options;
  options.directory = folder.path();
  options.input = input;
  options.inChild = std::move(inChild);
  return runProgram(builtProgram("quillbox"), options);
}

char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses and may
  // hold anything, blanks and parentheses included.
  const auto close = line.rfind(')');
  // In "12 (a b) S 1" the last parenthesis is at index 7 and the state at 9. A process that is
  // gone gives an empty line and so '?'.
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool waitForState(pid_t pid, char state) {
  // 300 looks with 10 ms between them make the three seconds. An ended child that nobody has
  // reaped still shows 'Z', not '?'.
  for (int i = 0; i < 300; ++i) {
    if (processState(pid) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qb::test
