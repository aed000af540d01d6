// Quillbox: keeps a running record of the names of downloaded files.
//
// The program reads no configuration; it works on the record file in the
// current folder and exits with status 0 after every run.  Its command line
// is looked at only for --help (-h) and --version, which print to standard
// output and exit before anything else is touched; any other argument is
// ignored.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console/clock.h"
#include "console/console.h"
#include "console/posix/standardio.h"
#include "entry/driver.h"
#include "entry/shortcuts.h"
#include "record/filesystem.h"

#ifndef QB_VERSION
#define QB_VERSION "1.1"
#endif

namespace {

constexpr const char* Usage =
    "Usage: quillbox [--help | --version]\n"
    "\n"
    "Keeps a running record of the names of downloaded files in the record\n"
    "file qbox11.qbl in the current folder: type new names, look at directory\n"
    "listings, review, sort, save and list the record, on a terminal of at\n"
    "least 80 columns by 24 rows.  Quillbox never begins a record on its own;\n"
    "begin one with:\n"
    "\n"
    "  printf '\"Downloads\"\\r\\n0\\r\\n' > qbox11.qbl\n"
    "\n"
    "The directory listings come from the program that COMSPEC names, or else\n"
    "from Quillbox's own quillbox-cmd.  The manual: man quillbox.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

// Prints `text` on standard output; a failed write is an error, as for any
// program whose output is its result.
int printAndExit(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quillbox: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const char* option = argv[1];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
      return printAndExit(Usage);
    }
    if (std::strcmp(option, "--version") == 0) return printAndExit("quillbox " QB_VERSION "\n");
  }
  // Keys from the terminal but the screens going elsewhere: the user would
  // type blind, so say so where the user can see it, and go on.
  if (::isatty(0) == 1 && ::isatty(1) == 0 && ::isatty(2) == 1) {
    std::fputs("quillbox: warning: output is not to a terminal; screens go there as text\n",
               stderr);
  }
  // A file-size limit must show as a failed write ("Disk full"), not end
  // the program.
  std::signal(SIGXFSZ, SIG_IGN);
  qb::StandardIo io = qb::openStandardIo();
  qb::SystemClock clock;
  qb::Console console(*io.display, *io.keys, clock);
  qb::SpawnCommandRunner commands(io.tty);
  qb::runProgram({console, qb::posixFileSystem(), commands});
  return 0;
}
