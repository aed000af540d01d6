#include "console/signals.h"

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

bool signalIgnored(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

DeferTermination::DeferTermination() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : TerminatingSignals) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

DeferTermination::~DeferTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qb
