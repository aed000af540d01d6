// The signals that end the program from outside, in one list, and what the
// terminal, the save and the command interpreter's wait do with them.
//
// Three places act on them: the terminal's handlers restore the terminal and
// then let the signal end the program; the save holds them off until the
// record file is complete (DeferTermination); and the wait for the command
// interpreter, on any of them, ends the interpreter first, takes the
// terminal back and then ends the program by that signal.
//
// SIGINT is on the list for the kill(1) kind: typed Ctrl+C reaches no one
// while the terminal is raw, and at a prompt a SIGINT is the break key.  A
// signal that is ignored is left so: one the program was started with
// ignored (nohup), and SIGXFSZ, which the program ignores so that a
// file-size limit shows as a failed write.  SIGPIPE is not on the list: the
// program ignores it, so a closed output never ends a run.
#pragma once

#include <csignal>

namespace qb {

inline constexpr int TerminatingSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                             SIGALRM, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPROF};

// Whether `sig` is on the list.
constexpr bool isTerminatingSignal(int sig) {
  for (int s : TerminatingSignals) {
    if (s == sig) return true;
  }
  return false;
}

// Ends the program by `sig` with its default action, whatever handler or
// mask is in place.  The terminal must be restored before.
[[noreturn]] void endBySignal(int sig);

// Whether `sig` is ignored now (a program started with job control off
// keeps SIGTSTP ignored, one started by nohup SIGHUP; the program ignores
// SIGXFSZ).  Such a signal is left ignored.
bool signalIgnored(int sig);

// While an object of this class lives, the terminating signals are
// blocked: a save in progress is never cut short, so no half-written record
// file or temporary file is left behind.  Signals that arrive meanwhile are
// delivered when it ends.  Objects may nest.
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
