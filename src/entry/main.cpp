// Quillbox: keeps a running record of the names of downloaded files.
//
// The program reads no command line and no configuration; it works on the
// record file in the current folder and always exits with status 0.
#include <csignal>

#include "console/clock.h"
#include "console/console.h"
#include "console/posix/standardio.h"
#include "entry/driver.h"
#include "entry/shortcuts.h"
#include "record/filesystem.h"

int main() {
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
