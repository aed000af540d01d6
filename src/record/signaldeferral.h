// Holding off the signals that would end the program in the middle of a
// save.
#pragma once

#include <csignal>

namespace qb {

// While an object of this class lives, the terminating signals
// (console/posix/signals.h) are blocked: a save in progress is never cut
// short, so no half-written record file or temporary file is left behind.
// Signals that arrive meanwhile are delivered when it ends.  Objects may
// nest.
class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace qb
