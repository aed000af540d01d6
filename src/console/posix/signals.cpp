#include "console/posix/signals.h"

#include <unistd.h>

namespace qb {

void endBySignal(int sig) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(sig, &defaults, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  std::raise(sig);  // pending while blocked: delivered when unblocked below
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);  // not reached: the default action of every listed signal ends the program
}

}  // namespace qb
