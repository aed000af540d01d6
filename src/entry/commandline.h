// The command line: what quillbox is asked to do before, or instead of, a
// session.  A session reads no argument; options are taken as GNU programs
// take them.
#pragma once

#include <string>
#include <string_view>

#include "record/filesystem.h"

namespace qb {

struct CommandLine {
  enum class Action {
    Session,        // no option: the program itself
    Help,           // -h, --help
    Version,        // --version
    NewRecord,      // --new
    UnknownOption,  // any other argument that begins with "-" (but "-" itself)
  };
  Action action = Action::Session;
  std::string unknown;  // for UnknownOption: the first such argument
};

// Reads the arguments after the program's name.  "--" ends the options;
// arguments that are no options are ignored.  An unknown option anywhere
// wins, so that nothing is done on a mistyped command; otherwise help
// comes before the version, and both before --new.
CommandLine readCommandLine(int argc, const char* const* argv);

// The usage text of --help.
std::string_view usageText();

// What placing the starter record said: the exit status and the line for
// standard output (status 0) or standard error (any other).
struct Placed {
  int exitStatus = 0;
  std::string message;
};

// --new: places `bytes` as a new record file in the current folder.  The
// file is made only where no name of that name exists (not even a link,
// dangling or not), with mode 0666 less the umask, and it and the folder
// are made durable; a file that could not be written whole is removed
// again.
Placed placeStarterRecord(FileSystem& fs, std::string_view bytes);

}  // namespace qb
