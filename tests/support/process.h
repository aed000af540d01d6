// Running the built programs as a user would, with redirected input and
// output, in a folder of the test's own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qb::test {

// The path of a program built beside the tests ("quillbox", "quillbox-cmd").
std::string builtProgram(const std::string& name);
// The same program, copied with the other one into a folder that every
// user may reach and run programs from, as they lie in the build folder
// (quillbox finds its helper beside itself): for runs as another user,
// since the build folder may lie under a private one.  Empty, with
// `why` set, when no such folder can be made.
std::string programForAnyone(const std::string& name, std::string* why = nullptr);

struct ProcessResult {
  std::string output;   // standard output
  std::string errors;   // standard error, with ProcessOptions::captureErrors
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  long maxResidentKb = 0;
};

struct ProcessOptions {
  std::string directory;
  std::string input;                     // standard input (a pipe)
  std::vector<std::string> arguments;    // after the program's name
  std::vector<std::string> environment;  // "NAME=value" entries added or replacing
  std::vector<std::string> unset;        // names removed from the environment
  bool captureErrors = false;            // standard error into `errors` (else inherited)
  // Resource limits and the like, applied in the child before exec.
  std::function<void()> inChild;
};

ProcessResult runProgram(const std::string& program, const ProcessOptions& options);

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// The built quillbox in `folder`, with `input` as its standard input and
// `inChild` run in the child before exec (nothing when empty).
ProcessResult quillbox(const ScratchFolder& folder, const std::string& input,
                       std::function<void()> inChild = nullptr);

// The state letter of a process, from /proc ('T' while stopped, 'S' while
// sleeping); '?' when it is gone.
char processState(pid_t pid);
// Waits up to three seconds for the process to reach the state.
bool waitForState(pid_t pid, char state);

}  // namespace qb::test
