// Quillbox: keeps a running record of the names of downloaded files.
//
// The program reads no command line and no configuration; it works on the
// record file in the current folder and always exits with status 0.
#include <csignal>

#include "console/clock.h"
#include "console/console.h"
#if __has_include("console/terminal.h")  // TEMPORARY until the terminal layer lands
#include "console/terminal.h"
#define QB_HAVE_TERMINAL 1
#endif
#include "entry/driver.h"
#include "entry/shortcuts.h"
#include "record/filesystem.h"

int main() {
  // A file-size limit must show as a failed write ("Disk full"), not end
  // the program.
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef QB_HAVE_TERMINAL
  qb::StandardIo io = qb::openStandardIo();
  qb::SystemClock clock;
  qb::Console console(*io.display, *io.keys, clock);
  qb::SpawnCommandRunner commands;
  qb::runProgram({console, qb::posixFileSystem(), commands});
#endif
  return 0;
}
