#include "record/signaldeferral.h"

#include <initializer_list>

namespace qb {

DeferTermination::DeferTermination() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

DeferTermination::~DeferTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qb
