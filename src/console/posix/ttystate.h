// The state of the one terminal, shared by the parts of the tty (tty.cpp:
// modes and signals; ttyinput.cpp: reading) and reached by the signal
// handlers.  Not for use outside them.
#pragma once

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <deque>
#include <iterator>

#include "console/keys.h"
#include "console/posix/keydecoder.h"
#include "console/signals.h"

namespace qb::ttyimpl {

// Signals raised by a fault of the program itself.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Those, the terminating signals, and SIGWINCH, SIGCONT and SIGTSTP.
constexpr std::size_t MaxHandled = std::size(TerminatingSignals) + std::size(FaultSignals) + 3;

struct SavedMode {
  int fd;
  termios mode;
};

// Everything the tty keeps, in one place (there is one terminal).  The
// signal handlers touch only the lock-free atomics and plain data that is
// written before they may read it: before they are installed (the saved
// modes, the wake-up pipe), before the atomic that lets them read it is set
// (`raw` before `wantRaw`), or in the half of a double buffer they are not
// reading (`restoreText`).
static_assert(std::atomic<int>::is_always_lock_free);
struct TtyState {
  // A Tty exists; there is one at a time.
  bool open = false;
  // restoreAtExit() is registered with atexit() (once per process).
  bool atExitRegistered = false;
  // The terminal keeps its normal mode; replies come as lines.
  bool lineMode = false;
  // Where keys and cursor reports are read; -1: nowhere.
  int inFd = -1;
  // Where output goes; -1: not to a terminal.
  int outFd = -1;

  // The modes the terminal descriptors had when the Tty was made.
  SavedMode saved[2];
  // The raw modes set on them (in line mode: the key wait's), to set again
  // on SIGCONT.
  termios raw[2];
  // How many entries of `saved` and `raw` are in use.
  int savedCount = 0;
  // Raw mode is set now, so a restore is due on the way out.
  std::atomic<int> rawActive{0};
  // The program means the terminal to be raw (from entering raw mode to
  // leaveRaw()), so a program stopped and continued sets it again: a shell
  // puts its own modes back while a job is stopped.
  std::atomic<int> wantRaw{0};
  // Another program has the terminal (release() to reclaim()).
  std::atomic<int> handedOver{0};
  // The terminal's size at release(), to tell a change at reclaim().
  winsize sizeAtRelease{};

  // Where a terminating signal sends the restore text; -1: nowhere.
  std::atomic<int> restoreFd{-1};
  // That text, double-buffered so that a signal during setRestore() still
  // finds a whole one.
  char restoreText[2][96];
  // How many bytes of each buffer are the text.
  std::atomic<int> restoreLength[2] = {0, 0};
  // The buffer that holds the current text.
  std::atomic<int> restoreSlot{0};

  // The handlers write a byte to [1], so that a poll() on [0] ends.
  int wakePipe[2] = {-1, -1};
  // SIGWINCHs so far, and SIGCONTs that set raw mode again.
  std::atomic<int> resizes{0};
  // SIGINTs caught as the break key so far.
  std::atomic<int> interrupts{0};
  // SIGINT is counted as the break key instead of ending the program.
  std::atomic<int> interruptIsBreak{0};
  // The signals given handlers, and the handlers in place before ours, put
  // back when the Tty ends.
  int handled[MaxHandled] = {};
  struct sigaction previous[MaxHandled];
  std::size_t handledCount = 0;

  // Turns the bytes read into keys and cursor reports.
  KeyDecoder decoder;
  // Keys decoded and not yet taken, in the order they were typed.
  std::deque<Key> keys;
  // Keys decoded are thrown away, but the break key (dropTypedKeys()).
  bool dropKeys = false;
};

extern TtyState state;

// Reads what is waiting on the terminal into the decoder without waiting,
// each line feed as Enter unless told otherwise; false at the end of the
// input.
bool takePendingAsTyped(bool lineFeedIsEnter = true);

}  // namespace qb::ttyimpl
