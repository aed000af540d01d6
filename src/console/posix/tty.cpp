#include "console/posix/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "console/posix/ttystate.h"
#include "console/posix/wakepipe.h"

namespace qb {

namespace ttyimpl {
TtyState state;
}  // namespace ttyimpl

using ttyimpl::state;

namespace {

void wake() {
  if (state.wakePipe[1] >= 0) {
    const char byte = 'x';
    [[maybe_unused]] const ssize_t n = ::write(state.wakePipe[1], &byte, 1);
  }
}

// Restores the terminal; safe in a signal handler.  While another program
// has the terminal it is in its normal mode already, but the scroll region
// and whatever else the restore text resets may still be that program's.
void restoreTerminal() {
  const bool raw = state.rawActive.exchange(0) != 0;
  const bool handedOver = state.handedOver.exchange(0) != 0;
  if (!raw && !handedOver) return;
  const int fd = state.restoreFd.load();
  const int slot = state.restoreSlot.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(
        fd, state.restoreText[slot], static_cast<std::size_t>(state.restoreLength[slot].load()));
  }
  for (int i = state.savedCount - 1; i >= 0; --i)
    tcsetattr(state.saved[i].fd, TCSANOW, &state.saved[i].mode);
}

void handleTerminate(int sig) {
  const int savedErrno = errno;
  if (sig == SIGQUIT && state.handedOver.load() != 0) {
    errno = savedErrno;
    return;  // Ctrl+\ meant for the other program
  }
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // delivered with the default action once the handler returns
  errno = savedErrno;
}

void handleInterrupt(int sig) {
  if (state.handedOver.load() != 0) return;  // Ctrl+C meant for the other program
  if (state.interruptIsBreak.load() == 0) {
    handleTerminate(sig);
    return;
  }
  const int savedErrno = errno;
  state.interrupts.fetch_add(1);
  wake();
  errno = savedErrno;
}

// Raw mode again if the program was in it, and everything redrawn on the
// next update, since the terminal may show anything now; safe in a signal
// handler.
void resumeTerminal() {
  if (state.wantRaw.load() == 0 || state.handedOver.load() != 0) return;
  for (int i = 0; i < state.savedCount; ++i) tcsetattr(state.saved[i].fd, TCSANOW, &state.raw[i]);
  state.rawActive = 1;
  state.resizes.fetch_add(1);
  wake();
}

// SIGTSTP from outside (typed Ctrl+Z reaches no one: ISIG is off): the
// terminal goes back to its normal mode before the program stops, as a
// shell expects of a job it suspends.  In a process group that no shell
// controls the stop is discarded, and the program goes on at once.
void handleStop(int sig) {
  const int savedErrno = errno;
  if (state.handedOver.load() == 0) restoreTerminal();
  struct sigaction ours {};
  sigaction(sig, nullptr, &ours);
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);  // stops here until SIGCONT
  sigaction(sig, &ours, nullptr);
  resumeTerminal();
  errno = savedErrno;
}

// SIGCONT, after SIGTSTP or SIGSTOP (which a shell follows with modes of
// its own).
void handleContinue(int) {
  const int savedErrno = errno;
  resumeTerminal();
  errno = savedErrno;
}

void handleResize(int) {
  const int savedErrno = errno;
  state.resizes.fetch_add(1);
  wake();
  errno = savedErrno;
}

void restoreAtExit() { restoreTerminal(); }

// The mode in which keys are read one by one: raw, or in line mode the key
// wait's (no echo and no line editing, but signal keys still work).
termios oneByOne(termios mode) {
  if (!state.lineMode) {
    mode.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                           IXOFF | IXANY);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_lflag &= ~static_cast<tcflag_t>(IEXTEN | ISIG);
  }
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  mode.c_cc[VMIN] = 0;  // reads never block: poll() does the waiting
  mode.c_cc[VTIME] = 0;
  return mode;
}

void enterRaw() {
  if (state.rawActive.load() != 0) return;
  for (int i = 0; i < state.savedCount; ++i) {
    state.raw[i] = oneByOne(state.saved[i].mode);
    tcsetattr(state.saved[i].fd, TCSADRAIN, &state.raw[i]);
  }
  state.rawActive = 1;
  state.wantRaw = 1;
}

void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;
  state.handled[state.handledCount] = sig;
  sigaction(sig, &action, &state.previous[state.handledCount]);
  ++state.handledCount;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Tty::Tty(int inFd, int outFd, TtyMode mode, const SingleByteCharset* charset) {
  if (state.open) throw std::logic_error("one terminal at a time");
  state.open = true;
  state.lineMode = mode == TtyMode::Line;
  state.inFd = inFd;
  state.outFd = outFd;
  state.decoder.reset();
  state.decoder.setCharset(charset);
  state.keys.clear();
  state.dropKeys = false;
  state.savedCount = 0;
  for (int fd : {inFd, outFd}) {
    if (fd < 0) continue;
    termios saved{};
    if (tcgetattr(fd, &saved) == 0) state.saved[state.savedCount++] = ttyimpl::SavedMode{fd, saved};
  }
  // Without a terminal on input, the answer to a cursor position request
  // can still be read where output goes, if that is open for reading.
  if (inFd < 0 && outFd >= 0 && (fcntl(outFd, F_GETFL) & O_ACCMODE) == O_RDWR) state.inFd = outFd;
  state.restoreFd = outFd;
  state.restoreLength[0] = state.restoreLength[1] = 0;
  if (makeWakePipe(state.wakePipe) != 0) state.wakePipe[0] = state.wakePipe[1] = -1;

  state.handledCount = 0;
  // A signal ignored from the start stays ignored (nohup, and the
  // program's own SIGXFSZ).
  for (int sig : TerminatingSignals) {
    if (signalIgnored(sig)) continue;
    if (sig == SIGINT) {
      // The wake-up pipe ends a wait; other calls go on.
      handle(sig, handleInterrupt, SA_RESTART);
    } else {
      handle(sig, handleTerminate, 0);
    }
  }
  for (int sig : ttyimpl::FaultSignals) handle(sig, handleTerminate, 0);
  handle(SIGWINCH, handleResize, SA_RESTART);
  handle(SIGCONT, handleContinue, SA_RESTART);
  if (!signalIgnored(SIGTSTP)) handle(SIGTSTP, handleStop, SA_RESTART);
  if (!state.atExitRegistered) state.atExitRegistered = std::atexit(restoreAtExit) == 0;
  if (!state.lineMode) enterRaw();
}

Tty::~Tty() {
  restoreTerminal();
  for (std::size_t i = 0; i < state.handledCount; ++i) {
    sigaction(state.handled[i], &state.previous[i], nullptr);
  }
  state.handledCount = 0;
  for (int& fd : state.wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  state.savedCount = 0;
  state.restoreFd = -1;
  state.handedOver = 0;
  state.wantRaw = 0;
  state.interruptIsBreak = 0;
  state.decoder.setCharset(nullptr);
  state.open = false;
}

void Tty::leaveRaw() {
  state.wantRaw = 0;
  if (state.rawActive.exchange(0) == 0) return;
  for (int i = state.savedCount - 1; i >= 0; --i) {
    tcsetattr(state.saved[i].fd, TCSADRAIN, &state.saved[i].mode);
  }
}

void Tty::keysOneByOne() {
  if (state.lineMode) enterRaw();
}

void Tty::release() {
  if (state.handedOver.load() != 0) return;
  leaveRaw();
  state.sizeAtRelease = winsize{};
  if (state.outFd >= 0) ioctl(state.outFd, TIOCGWINSZ, &state.sizeAtRelease);
  state.handedOver = 1;
}

void Tty::reclaim() {
  if (state.handedOver.load() == 0) {
    if (!state.lineMode) enterRaw();
    return;
  }
  if (!state.lineMode) enterRaw();
  // Typed while the other program ran and left unread: ours now.
  ttyimpl::takePendingAsTyped();
  winsize now{};
  if (state.outFd >= 0 && ioctl(state.outFd, TIOCGWINSZ, &now) == 0 &&
      (now.ws_row != state.sizeAtRelease.ws_row || now.ws_col != state.sizeAtRelease.ws_col)) {
    state.resizes.fetch_add(1);
  }
  state.handedOver = 0;
}

int Tty::terminalFd() const {
  if (state.inFd >= 0 && isatty(state.inFd) == 1) return state.inFd;
  return state.outFd;
}

bool Tty::lineMode() const { return state.lineMode; }

void Tty::write(std::string_view bytes) {
  if (state.outFd >= 0) writeAll(state.outFd, bytes);
}

void Tty::setRestore(std::string_view text) {
  const int slot = 1 - state.restoreSlot.load();
  const std::size_t n = std::min(text.size(), sizeof state.restoreText[slot]);
  std::memcpy(state.restoreText[slot], text.data(), n);
  state.restoreLength[slot] = static_cast<int>(n);
  state.restoreSlot = slot;
}

bool Tty::size(int& rows, int& columns) const {
  winsize ws{};
  if (state.outFd < 0 || ioctl(state.outFd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 ||
      ws.ws_col == 0) {
    return false;
  }
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

void Tty::catchInterrupts() { state.interruptIsBreak = 1; }

long Tty::interrupts() const { return state.interrupts.load(); }

long Tty::resizes() const { return state.resizes.load(); }

}  // namespace qb
