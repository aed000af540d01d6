/*
 * Finds out whether the machine can run tmux and open pseudo-terminals, and whether the
 * environment makes these compulsory.
 */
#include "support/requirements.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/tmux_session.h"

namespace qb::test {

bool tmuxAvailable() {
  // The static keeps the first answer, so tmux is started once per test process.
  static const bool available = TmuxSession::available();
  return available;
}

bool pseudoTerminalsAvailable() {
  static const bool available = [] {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    bool ok = false;
    // Opening the other side by name is the real test, since a master alone can succeed without a
    // usable /dev/pts.
    if (::grantpt(master) == 0 && ::unlockpt(master) == 0) {
      const char* name = ::ptsname(master);
      const int slave = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY);
      ok = slave >= 0;
      if (slave >= 0) ::close(slave);
    }
    ::close(master);
    return ok;
  }();
  return available;
}

bool requireTestTools() {
  const char* value = std::getenv("QB_REQUIRE_TEST_TOOLS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace qb::test
