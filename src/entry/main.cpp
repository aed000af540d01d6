// Quillbox: keeps a running record of the names of downloaded files.
//
// The program reads no configuration; it works on the record file in the
// current folder and exits with status 0 after every session.  Its command
// line is looked at only for the options (commandline.h), which print or
// place a record and exit before the terminal is touched.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console/clock.h"
#include "console/console.h"
#include "console/posix/standardio.h"
#include "entry/commandline.h"
#include "entry/driver.h"
#include "entry/shortcuts.h"
#include "record/filesystem.h"
#include "starter_record.h"

#ifndef QB_VERSION
#define QB_VERSION "1.1"
#endif

namespace {

// Prints `text` on the stream; a failed write is an error, as for any
// program whose output is its result.
int printAndExit(std::FILE* stream, std::string_view text, int status) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    std::fprintf(stderr, "quillbox: cannot write to standard %s: %s\n",
                 stream == stdout ? "output" : "error", std::strerror(errno));
    return 1;
  }
  return status;
}

int session() {
  // Keys from the terminal but the screens going elsewhere: the user would
  // type blind, so say so where the user can see it, and go on.
  if (::isatty(0) == 1 && ::isatty(1) == 0 && ::isatty(2) == 1) {
    std::fputs("quillbox: warning: output is not to a terminal; screens go there as text\n",
               stderr);
  }
  // (The devices ignore SIGXFSZ and SIGPIPE from here on.)
  qb::StandardIo io = qb::openStandardIo();
  qb::SystemClock clock;
  qb::Console console(*io.display, *io.keys, clock);
  qb::SpawnCommandRunner commands(io.tty);
  qb::runProgram({console, qb::posixFileSystem(), commands});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using Action = qb::CommandLine::Action;
  const qb::CommandLine line = qb::readCommandLine(argc, argv);
  switch (line.action) {
    case Action::Session: return session();
    case Action::Help: return printAndExit(stdout, qb::usageText(), 0);
    case Action::Version: return printAndExit(stdout, "quillbox " QB_VERSION "\n", 0);
    case Action::NewRecord: {
      const qb::Placed placed = qb::placeStarterRecord(qb::posixFileSystem(), qb::StarterRecord);
      return printAndExit(placed.exitStatus == 0 ? stdout : stderr, placed.message + "\n",
                          placed.exitStatus);
    }
    case Action::UnknownOption:
      return printAndExit(
          stderr, "quillbox: unknown option '" + line.unknown + "'\nTry 'quillbox --help'.\n", 2);
  }
  return 0;
}
