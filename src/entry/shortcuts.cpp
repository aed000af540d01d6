#include "entry/shortcuts.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "console/failure.h"
#include "console/posix/handover.h"
#include "console/signals.h"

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
  // readlink writes no terminating zero, so the length has to come from n.
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path[0] != '/') return {};
  // "/opt/bin/prog" gives "/opt/bin". For "/prog" the cut would leave an empty string, which
  // callers read as an unknown folder, hence "/".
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
  // Every value but Dir takes the extension form, None included, so the caller must rule out None
  // first.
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
    // This path is returned without asking `executable`; a missing helper shows only when it is
    // started.
    if (!places.fromProgram.empty()) return folder + "/" + places.fromProgram + "/quillbox-cmd";
  }
  return places.installed + "/quillbox-cmd";
}

std::string interpreterPath() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // An empty value is returned as it is, without falling back to our own interpreter; run()
    // refuses it.
    if (std::strncmp(*entry, "COMSPEC=", 8) == 0) return std::string(*entry + 8);
  }
  return helperPath(ownFolder(), HelperPlaces{QB_CMD_FROM_BIN, QB_CMD_DIR}, isExecutable);
}

SpawnCommandRunner::SpawnCommandRunner(std::shared_ptr<Tty> terminal)
    : terminal_(std::move(terminal)) {}

void SpawnCommandRunner::run(Console& console, const Text& commandText) {
  // Both refusals come before the handover, so the console is still ours when they are raised.
  if (commandText.size() > MaxCommandTextLength) raiseFailure(FailureCode::IllegalFunctionCall);
  std::string program = interpreterPath();
  // An empty COMSPEC names no program at all.
  if (program.empty()) raiseFailure(FailureCode::IllegalFunctionCall);
  // argv needs writable strings, and these locals own them until runOnTerminal returns.
  std::string slashC = "/C";
  std::string text = commandText;
  std::array<char*, 4> argv = {program.data(), slashC.data(), text.data(), nullptr};

  console.handOverToCommand();
  const CommandEnd end = runOnTerminal(terminal_.get(), program.c_str(), argv.data(), environ);
  // Comes before either outcome is examined, so that a start failure is raised with the console
  // already resumed.
  console.resumeAfterCommand();
  if (end.signal != 0) {
    // Ended from outside while the interpreter ran: the terminal restored
    // as at any end, then the end by that signal.
    console.finish();
    endBySignal(end.signal);
  }
  if (end.startError != 0) {
    raiseFailure(end.startError == ENOMEM ? FailureCode::OutOfMemory
                                          : FailureCode::IllegalFunctionCall);
  }
}

}  // namespace qb
