/*
 * Saves the caller's whole signal mask while adding to it, so ending an inner object keeps an
 * outer one's blocking.
 */
#include "record/signaldeferral.h"

#include "console/posix/signals.h"

namespace qb {

DeferTermination::DeferTermination() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : TerminatingSignals) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

DeferTermination::~DeferTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qb
