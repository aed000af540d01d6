// Directory shortcuts: extension words and DIR typed at the entry prompt
// show a directory listing through the command interpreter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"

namespace qb {

class Tty;

enum class Shortcut { None, Extension, Dir };

// Whether the reply, upper-cased, is one of the nine extension words (GIF,
// TXT, EXE, ZIP, ARJ, PCX, DOC, ARC, STY) or DIR; whole-reply equality.
Shortcut shortcutFor(std::string_view reply);

// The command text for a shortcut, built from the reply as typed:
// "dir *.<reply>/w" for an extension word, "dir/w/p" for DIR.
Text commandTextFor(Shortcut shortcut, std::string_view reply);

inline constexpr std::size_t MaxCommandTextLength = 124;

// Runs one command text through the system's command interpreter and waits
// for it, with the screen and keyboard handed over meanwhile.  An
// interpreter that cannot be started raises "Illegal function call" (or
// "Out of memory") at the current step; what the command itself does is
// not looked at.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual void run(Console& console, const Text& commandText) = 0;
};

// The interpreter named by the first environment entry that begins with
// exactly "COMSPEC=", or else our own, installed beside the program.  It is
// started directly (never through a shell) with the arguments "/C" and the
// command text, and the environment passed on unchanged, on the terminal
// the console uses (console/posix/handover.h: a process group of its own,
// the terminal's foreground while it runs).  A terminating signal that
// arrives meanwhile ends it, restores the terminal (the console finished)
// and ends the program by that signal.
class SpawnCommandRunner : public CommandRunner {
 public:
  // `terminal`: the console's terminal; null when it has none.
  explicit SpawnCommandRunner(std::shared_ptr<Tty> terminal = nullptr);
  void run(Console& console, const Text& commandText) override;

 private:
  std::shared_ptr<Tty> terminal_;
};

// The interpreter program SpawnCommandRunner starts: COMSPEC's value, or
// else our own, `helperPath` of the running program's folder.
std::string interpreterPath();

// Where our own interpreter, quillbox-cmd, is installed: `fromProgram`
// relative to the folder of the program (empty when the installed folders
// are absolute, so that a relative path would not follow them), and the
// configured absolute folder `installed`.
struct HelperPlaces {
  std::string fromProgram;
  std::string installed;
};

// The path of quillbox-cmd for a program in `programFolder`: beside it
// when `executable` says one is there (the build tree), else where the
// install puts it, relative to the program when that is known.  An empty
// `programFolder` (the system did not tell) gives the configured absolute
// folder: never the current folder.
std::string helperPath(const std::string& programFolder, const HelperPlaces& places,
                       const std::function<bool(const std::string&)>& executable);

}  // namespace qb
