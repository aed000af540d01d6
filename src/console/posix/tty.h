// The terminal itself, which the terminal display and the terminal key
// source share: its modes, the signal handlers that put it right on every
// way out, and all reading of what it sends (keys, and its answer when asked
// where the cursor is).
//
// While the program owns the terminal it is in raw mode: no echo, no line
// editing, no signal keys, no flow control, no CR-NL translation, reads
// that never block.  (In line mode, for a terminal that cannot address the
// cursor, the terminal keeps its normal mode, replies arrive as lines and
// typed Ctrl+C is a SIGINT; only the key wait before the end takes the keys
// one by one.)  The saved mode comes back on every way out: leaveRaw(),
// destruction, exit(), the terminating signals (console/signals.h;
// those ignored from the start stay ignored) and SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT, whose handlers send the
// restore text (setRestore()), set the saved mode, then die by the signal's
// default action.  SIGINT does so only until catchInterrupts().  While
// another program has the terminal (release() to reclaim()), SIGINT and
// SIGQUIT (Ctrl+C, Ctrl+\ meant for it when it shares our process group)
// are ignored here; the other terminating signals still restore the
// terminal (the wait for that program normally catches them first, see
// console/posix/handover.h).  SIGTSTP from outside restores the terminal
// before the program stops; on SIGCONT (after it or SIGSTOP) raw mode is
// set again, if the program was in it and has the terminal, and resizes()
// goes up, so the display draws everything afresh.  SIGWINCH makes
// resizes() go up too.  These signals and a caught SIGINT end a wait in
// nextKey() at once, through a wake-up pipe.
//
// All of the tty's state is one struct (console/posix/ttystate.h), since
// the signal handlers reach it too; so one Tty exists at a time.
#pragma once

#include <optional>
#include <string_view>

#include "console/keys.h"

namespace qb {

class SingleByteCharset;

enum class TtyMode {
  Raw,   // the program edits every line itself
  Line,  // the terminal's own line editing, for a terminal without cursor addressing
};

class Tty {
 public:
  // Takes the terminal on `inFd` (keys) and `outFd` (output); either may be
  // -1 when it is not a terminal.  Saves their modes, installs the signal
  // handlers and, in Raw mode, sets raw mode.  Typed bytes of 128 and above
  // are read as UTF-8, or through `charset` when it is given (a single-byte
  // locale).  Throws std::logic_error while another Tty exists.
  Tty(int inFd, int outFd, TtyMode mode = TtyMode::Raw, const SingleByteCharset* charset = nullptr);
  // Restores the saved mode (when raw) and the previous signal handlers.
  ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Sets the saved mode again and keeps it, a stop and continue included
  // (the end of the program).
  void leaveRaw();
  // Line mode: keys one at a time from now on, without echo (the key wait
  // before the end); leaveRaw() ends it.  Raw mode: nothing to do.
  void keysOneByOne();
  // Before another program uses the terminal: the saved mode is set.  Keys
  // already read, and the bytes of an unfinished key sequence, stay for
  // nextKey().
  void release();
  // After the other program: raw mode again, and SIGINT and SIGQUIT are
  // this program's again.  What was typed and not read meanwhile is taken
  // in for nextKey(), a line feed as Enter (the terminal's normal mode
  // turns Enter into one).  When the terminal's size differs from what it
  // was at release() (no SIGWINCH reaches a program in the background),
  // resizes() goes up.
  void reclaim();
  // The descriptor of the terminal (keys, else output); -1 without one.
  int terminalFd() const;
  // Whether the tty is in line mode.
  bool lineMode() const;

  // Sends every byte of `bytes` to the terminal (nothing without one).
  void write(std::string_view bytes);
  // What a terminating signal sends before the mode is restored: the first
  // 96 bytes of `text`.  A signal arriving during the call finds either the
  // old text or the new one, whole.
  void setRestore(std::string_view text);
  // The terminal's size; false when it cannot be known.
  bool size(int& rows, int& columns) const;

  // The next key.  Keys already read come first and at once; otherwise
  // waits for input up to `timeoutMs` (0: no wait, -1: no limit).  A lone
  // ESC is told from the start of a sequence by a wait of 50 ms for more;
  // the first byte of a UTF-8 character waits up to 1 s for the others,
  // which a slow link may bring late, and a byte that cannot continue it
  // (Ctrl+C, say) ends the wait at once.  A limit that ends sooner leaves
  // the unfinished key held for the next call.
  // Cursor reports that come late are dropped.  In line mode a line feed is
  // Enter.  Nothing when the time is up or a signal ended the wait, so the
  // caller can look at interrupts() and resizes().  Raises "Input past end
  // of file" when the input has ended (a hang-up).
  std::optional<Key> nextKey(int timeoutMs);
  // Whether nextKey() has a key without reading or waiting: one already
  // read and decoded.
  bool keyReady();
  // Throws away everything typed and not yet taken by nextKey().
  void discardInput();
  // While the screen is hidden (the notice for a small terminal shows):
  // with `drop`, keys decoded from now on are thrown away, with one beep
  // (BEL) for each burst of them that came in together, all but Ctrl+C
  // (byte 3), which is kept so that the break still works.  Keys decoded
  // before stay for nextKey().  Without `drop`, keys are kept again.
  void dropTypedKeys(bool drop);
  // Asks the terminal where its cursor is (ESC [ 6 n) and waits up to
  // 200 ms for the answer.  Keys that arrive meanwhile are kept for
  // nextKey(), in the order they were typed.  True with the 1-based
  // position; false, with 0 and 0, when no answer came.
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
