// The terminal itself, which the terminal display and the terminal key
// source share: its modes, the signal handlers that put it right on every
// way out, and all reading of what it sends (keys, and its answer when asked
// where the cursor is).
//
// While the program owns the terminal it is in raw mode: no echo, no line
// editing, no signal keys, no flow control, no CR-NL translation, reads
// that never block.  The saved mode comes back on every way out:
// leaveRaw(), destruction, exit(), and the signals SIGTERM, SIGHUP, SIGQUIT,
// SIGINT (until catchInterrupts()), SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT, whose handlers send the restore text (setRestore()), set the
// saved mode, then die by the signal's default action.  While another
// program has the terminal (release() to reclaim()), SIGINT and SIGQUIT
// (Ctrl+C, Ctrl+\ meant for it) are ignored here.  SIGTSTP from outside
// restores the terminal before the program stops; on SIGCONT (after it or
// SIGSTOP) raw mode is set again, if the program was in it and has the
// terminal, and resizes() goes up, so the display draws everything afresh.
// SIGWINCH makes resizes() go up too.  These signals and a caught SIGINT
// end a wait in nextKey() at once, through a wake-up pipe.
//
// All of the tty's state is one struct in tty.cpp, since the signal
// handlers reach it too; so one Tty exists at a time.
#pragma once

#include <optional>
#include <string_view>

#include "console/keys.h"

namespace qb {

class Tty {
 public:
  // Takes the terminal on `inFd` (keys) and `outFd` (output); either may be
  // -1 when it is not a terminal.  Saves their modes, installs the signal
  // handlers and sets raw mode.  Throws std::logic_error while another Tty
  // exists.
  Tty(int inFd, int outFd);
  // Restores the saved mode (when raw) and the previous signal handlers.
  ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Sets the saved mode again and keeps it, a stop and continue included
  // (the end of the program).
  void leaveRaw();
  // Before another program uses the terminal: the bytes of an unfinished
  // key sequence are forgotten and the saved mode is set.  Keys already
  // read stay for nextKey().
  void release();
  // After the other program: raw mode again, and SIGINT and SIGQUIT are
  // this program's again.
  void reclaim();

  // Sends every byte of `bytes` to the terminal (nothing without one).
  void write(std::string_view bytes);
  // What a terminating signal sends before the mode is restored: the first
  // 64 bytes of `text`.  A signal arriving during the call finds either the
  // old text or the new one, whole.
  void setRestore(std::string_view text);
  // The terminal's size; false when it cannot be known.
  bool size(int& rows, int& columns) const;

  // The next key.  Keys already read come first and at once; otherwise
  // waits for input up to `timeoutMs` (0: no wait, -1: no limit).  A lone
  // ESC is told from the start of a sequence by a wait of 50 ms for more
  // (a limit that ends sooner leaves the ESC held for the next call).
  // Cursor reports that come late are dropped.  Nothing when the time is
  // up or a signal ended the wait, so the caller can look at interrupts()
  // and resizes().  Raises "Input past end of file" when the input has
  // ended (a hang-up).
  std::optional<Key> nextKey(int timeoutMs);
  // Whether nextKey() has a key without reading or waiting: one already
  // read and decoded.
  bool keyReady();
  // Throws away everything typed and not yet taken by nextKey().
  void discardInput();
  // Asks the terminal where its cursor is (ESC [ 6 n) and waits up to
  // 200 ms for the answer.  Keys that arrive meanwhile are kept for
  // nextKey().  True with the 1-based position; false, with 0 and 0, when
  // no answer came.
  bool cursorPosition(int& row, int& column);

  // From now on SIGINT, unless another program has the terminal, no longer
  // ends the program: it counts in interrupts() and ends a wait.
  void catchInterrupts();
  // How many SIGINTs were caught so far.
  long interrupts() const;
  // How many times so far the terminal may have changed its size (SIGWINCH)
  // or lost what it showed (SIGCONT after a stop); it only goes up.
  long resizes() const;
};

// Writes every byte of `bytes` to `fd`, going on after partial writes and
// EINTR; false when a write fails.  The tty writes with it, and so does
// the transcript of redirected output.
bool writeAll(int fd, std::string_view bytes);

}  // namespace qb
