#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace qb::test {

std::string builtProgram(const std::string& name) { return std::string(QB_BUILD_DIR) + "/" + name; }

namespace {

// The folder of programForAnyone(), removed when the tests end.
class ProgramsForAnyone {
 public:
  ProgramsForAnyone() {
    char pattern[] = "/tmp/quillbox-programs-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why_ = std::string("no folder for the programs: ") + std::strerror(errno);
      return;
    }
    folder_ = pattern;
    std::error_code error;
    for (const char* name : {"quillbox", "quillbox-cmd"}) {
      std::filesystem::copy_file(builtProgram(name), folder_ + "/" + name, error);
      if (error) {
        why_ = "cannot copy " + std::string(name) + ": " + error.message();
        return;
      }
      ::chmod((folder_ + "/" + name).c_str(), 0755);
    }
    ::chmod(folder_.c_str(), 0755);
    // Every folder on the way must let everyone pass.
    for (std::filesystem::path p = folder_; p != p.parent_path(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        why_ = p.string() + " does not let other users pass";
        return;
      }
    }
    ready_ = true;
  }
  ~ProgramsForAnyone() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string path(const std::string& name, std::string* why) const {
    if (why != nullptr) *why = why_;
    return ready_ ? folder_ + "/" + name : std::string();
  }

 private:
  std::string folder_;
  std::string why_;
  bool ready_ = false;
};

}  // namespace

std::string programForAnyone(const std::string& name, std::string* why) {
  static const ProgramsForAnyone programs;
  return programs.path(name, why);
}

ProcessResult runProgram(const std::string& program, const ProcessOptions& options) {
  int in[2];
  int out[2];
  int err[2] = {-1, -1};
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  if (options.captureErrors && ::pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end();
    for (const std::string& add : options.environment) {
      if (add.substr(0, add.find('=')) == name) drop = true;
    }
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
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
    if (options.captureErrors) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
    }
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    // No controlling-terminal surprises: stdin and stdout are pipes.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    if (options.inChild) options.inChild();
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (options.captureErrors) ::close(err[1]);
  // Feed the input from a second child so a large input cannot deadlock
  // against a large output.
  const pid_t feeder = ::fork();
  if (feeder == 0) {
    ::close(out[0]);
    if (options.captureErrors) ::close(err[0]);
    std::signal(SIGPIPE, SIG_IGN);
    const char* p = options.input.data();
    std::size_t left = options.input.size();
    while (left > 0) {
      const ssize_t n = ::write(in[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(in[1]);
  ProcessResult result;
  // Both outputs at once, so that neither pipe fills up while the other is read.
  pollfd ends[2] = {{out[0], POLLIN, 0}, {options.captureErrors ? err[0] : -1, POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.errors};
  char buffer[65536];
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(ends[i].fd);
        ends[i].fd = -1;
        continue;
      }
      into[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ::waitpid(feeder, nullptr, 0);
  result.maxResidentKb = usage.ru_maxrss;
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
  // A set-up that did not happen fails the test that relies on it, with
  // the reason, rather than leaving it to fail later for another one.
  const std::string path = file(name);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    ADD_FAILURE() << "fopen " << path << ": " << std::strerror(errno);
    return;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const int writeError = errno;
  if (std::fclose(out) != 0 || !written) {
    ADD_FAILURE() << "writing " << path << ": " << std::strerror(written ? errno : writeError);
  }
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
