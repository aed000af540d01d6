// Running another program on the terminal (the command interpreter of a
// directory listing) and waiting for it.
//
// When the program has the terminal in the foreground, the other program
// gets a process group of its own, which is made the terminal's foreground
// group before it starts (so typed Ctrl+C, Ctrl+\ and Ctrl+Z reach it
// alone) and hands the terminal back when it ends.  If that cannot be done
// it shares the program's group, as a plain child does; typed Ctrl+C and
// Ctrl+\ are then ignored here.
//
// While it runs, the terminating signals (console/signals.h) are only
// noted; the wait then ends the other program's group (SIGTERM, then
// SIGKILL after half a second), reaps it, takes the terminal back and tells
// the caller, which restores the terminal and ends the program by that
// signal.  When the other program stops (Ctrl+Z), the terminal goes back
// to this program's group in its normal mode with the whole terminal
// scrolling, and this program stops too, as a job whose part stopped; on
// continue the other program gets the terminal, its own modes and the
// hand-over's scroll region back, and is continued.
#pragma once

namespace qb {

class Tty;

struct CommandEnd {
  int startError = 0;  // errno when the program could not be started, else 0
  int signal = 0;      // a terminating signal that arrived meanwhile, else 0
};

// Starts `path` with `argv` and `envp` and waits until it has ended.  The
// terminal must be handed over already (release()); `tty` may be null when
// neither standard input nor output is a terminal.  The started program
// has the default action for every signal and an empty signal mask.
CommandEnd runOnTerminal(Tty* tty, const char* path, char* const argv[], char* const envp[]);

}  // namespace qb
