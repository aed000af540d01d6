// A pipe whose two ends are closed on exec and never block: what a signal
// handler writes to wake a wait that polls the other end.
#pragma once

namespace qb {

// As pipe(2), both ends close-on-exec and non-blocking: with pipe2 where
// the system has it, else with pipe and fcntl, which leaves a moment in
// which a program started by another thread would inherit the ends (this
// program starts others from its one thread only).  0, or -1 with errno.
int makeWakePipe(int ends[2]);

}  // namespace qb
