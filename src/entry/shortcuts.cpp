#include "entry/shortcuts.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include "console/failure.h"

namespace qb {

namespace {

constexpr std::array<std::string_view, 9> ExtensionWords = {"GIF", "TXT", "EXE", "ZIP", "ARJ",
                                                            "PCX", "DOC", "ARC", "STY"};

#ifndef QB_CMD_FROM_BIN
#define QB_CMD_FROM_BIN "../libexec/quillbox"
#endif
#ifndef QB_CMD_DIR
#define QB_CMD_DIR "/usr/local/libexec/quillbox"
#endif

// The folder of the running executable, or empty when the system does not
// tell (no /proc).
std::string ownFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path[0] != '/') return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

Shortcut shortcutFor(std::string_view reply) {
  const Text upper = upperCase(reply);
  for (std::string_view word : ExtensionWords) {
    if (textEqual(upper, word)) return Shortcut::Extension;
  }
  if (textEqual(upper, "DIR")) return Shortcut::Dir;
  return Shortcut::None;
}

Text commandTextFor(Shortcut shortcut, std::string_view reply) {
  if (shortcut == Shortcut::Dir) return "dir/w/p";
  Text text = "dir *.";
  text += reply;
  text += "/w";
  return text;
}

std::string helperPath(const std::string& programFolder, const HelperPlaces& places,
                       const std::function<bool(const std::string&)>& executable) {
  if (!programFolder.empty()) {
    const std::string folder = programFolder == "/" ? "" : programFolder;
    // Beside the program in the build tree.
    std::string sibling = folder + "/quillbox-cmd";
    if (executable(sibling)) return sibling;
    if (!places.fromProgram.empty()) return folder + "/" + places.fromProgram + "/quillbox-cmd";
  }
  return places.installed + "/quillbox-cmd";
}

std::string interpreterPath() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "COMSPEC=", 8) == 0) return std::string(*entry + 8);
  }
  return helperPath(ownFolder(), HelperPlaces{QB_CMD_FROM_BIN, QB_CMD_DIR}, isExecutable);
}

void SpawnCommandRunner::run(Console& console, const Text& commandText) {
  if (commandText.size() > MaxCommandTextLength) raiseFailure(FailureCode::IllegalFunctionCall);
  std::string program = interpreterPath();
  // An empty COMSPEC names no program at all.
  if (program.empty()) raiseFailure(FailureCode::IllegalFunctionCall);
  std::string slashC = "/C";
  std::string text = commandText;
  std::array<char*, 4> argv = {program.data(), slashC.data(), text.data(), nullptr};

  // The child gets the default signal actions and an empty mask, while we
  // ignore the interrupt that Ctrl+C sends it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGWINCH, SIGTSTP}) {
    sigaddset(&defaults, sig);
  }
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &ignore, &previous);

  console.handOverToCommand();
  pid_t child = 0;
  const int error =
      posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &previous, nullptr);
  console.resumeAfterCommand();
  if (error != 0) {
    raiseFailure(error == ENOMEM ? FailureCode::OutOfMemory : FailureCode::IllegalFunctionCall);
  }
}

}  // namespace qb
