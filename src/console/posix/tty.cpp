#include "console/posix/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "console/failure.h"
#include "console/posix/keydecoder.h"
#include "console/posix/renderer.h"

namespace qb {

namespace {

constexpr int EscapeWaitMs = 50;
constexpr int CursorReportWaitMs = 200;

constexpr int TerminatingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                      SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
// The terminating signals, then SIGINT, SIGWINCH, SIGCONT and SIGTSTP.
constexpr std::size_t HandledSignals = std::size(TerminatingSignals) + 4;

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
  // Where keys and cursor reports are read; -1: nowhere.
  int inFd = -1;
  // Where output goes; -1: not to a terminal.
  int outFd = -1;

  // The modes the terminal descriptors had when the Tty was made.
  SavedMode saved[2];
  // The raw modes set on them, to set again on SIGCONT.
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

  // Where a terminating signal sends the restore text; -1: nowhere.
  std::atomic<int> restoreFd{-1};
  // That text, double-buffered so that a signal during setRestore() still
  // finds a whole one.
  char restoreText[2][64];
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
  // The handlers in place before ours, put back when the Tty ends.
  struct sigaction previous[HandledSignals];

  // Turns the bytes read into keys and cursor reports.
  KeyDecoder decoder;
  // Keys taken from the decoder ahead of nextKey(): during a cursor query,
  // or by keyReady(); they come before the decoder's.
  std::deque<Key> keys;
};

TtyState state;

void wake() {
  if (state.wakePipe[1] >= 0) {
    const char byte = 'x';
    [[maybe_unused]] const ssize_t n = ::write(state.wakePipe[1], &byte, 1);
  }
}

// Restores the terminal; safe in a signal handler.
void restoreTerminal() {
  if (state.rawActive.exchange(0) == 0) return;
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

void enterRaw() {
  if (state.rawActive.load() != 0) return;
  for (int i = 0; i < state.savedCount; ++i) {
    termios raw = state.saved[i].mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                          IXOFF | IXANY);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 0;  // reads never block: poll() does the waiting
    raw.c_cc[VTIME] = 0;
    state.raw[i] = raw;
    tcsetattr(state.saved[i].fd, TCSADRAIN, &raw);
  }
  state.rawActive = 1;
  state.wantRaw = 1;
}

enum class Wake { Input, Timeout, Signal };

// Waits for input or a signal, up to `timeoutMs` (-1: no limit).
Wake waitForInput(int timeoutMs) {
  pollfd fds[2] = {{state.wakePipe[0], POLLIN, 0}, {state.inFd, POLLIN, 0}};
  const nfds_t count = state.inFd >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeoutMs);
  if (ready == 0) return Wake::Timeout;
  if (ready < 0) return Wake::Signal;
  if ((fds[0].revents & POLLIN) != 0) {
    char drain[64];
    while (::read(state.wakePipe[0], drain, sizeof drain) > 0) {
    }
    return Wake::Signal;
  }
  return Wake::Input;
}

// Reads what has come into the decoder; false at the end of the input.
bool readInput() {
  unsigned char buffer[256];
  const ssize_t n = ::read(state.inFd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;  // poll() saw input: this is a hang-up
  for (ssize_t i = 0; i < n; ++i) state.decoder.feed(buffer[i]);
  return true;
}

// The next key already read, cursor reports skipped.
std::optional<Key> takeKey() {
  if (!state.keys.empty()) {
    const Key key = state.keys.front();
    state.keys.pop_front();
    return key;
  }
  while (const auto input = state.decoder.next()) {
    if (!input->cursorReport) return input->key;  // a late answer is dropped
  }
  return std::nullopt;
}

// The milliseconds from now until `deadline`, at least 0.
int msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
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

Tty::Tty(int inFd, int outFd) {
  if (state.open) throw std::logic_error("one terminal at a time");
  state.open = true;
  state.inFd = inFd;
  state.outFd = outFd;
  state.decoder.reset();
  state.keys.clear();
  state.savedCount = 0;
  for (int fd : {inFd, outFd}) {
    if (fd < 0) continue;
    termios mode{};
    if (tcgetattr(fd, &mode) == 0) state.saved[state.savedCount++] = SavedMode{fd, mode};
  }
  // Without a terminal on input, the answer to a cursor position request
  // can still be read where output goes, if that is open for reading.
  if (inFd < 0 && outFd >= 0 && (fcntl(outFd, F_GETFL) & O_ACCMODE) == O_RDWR) state.inFd = outFd;
  state.restoreFd = outFd;
  state.restoreLength[0] = state.restoreLength[1] = 0;
  if (pipe2(state.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    state.wakePipe[0] = state.wakePipe[1] = -1;

  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_handler = handleTerminate;
  std::size_t i = 0;
  for (int sig : TerminatingSignals) sigaction(sig, &action, &state.previous[i++]);
  action.sa_flags = SA_RESTART;  // the wake-up pipe ends a wait; other calls go on
  action.sa_handler = handleInterrupt;
  sigaction(SIGINT, &action, &state.previous[i++]);
  action.sa_handler = handleResize;
  sigaction(SIGWINCH, &action, &state.previous[i++]);
  action.sa_handler = handleContinue;
  sigaction(SIGCONT, &action, &state.previous[i++]);
  // A program started with job control off keeps SIGTSTP ignored.
  sigaction(SIGTSTP, nullptr, &state.previous[i]);
  if (state.previous[i].sa_handler != SIG_IGN) {
    action.sa_handler = handleStop;
    sigaction(SIGTSTP, &action, nullptr);
  }
  if (!state.atExitRegistered) state.atExitRegistered = std::atexit(restoreAtExit) == 0;
  enterRaw();
}

Tty::~Tty() {
  restoreTerminal();
  std::size_t i = 0;
  for (int sig : TerminatingSignals) sigaction(sig, &state.previous[i++], nullptr);
  sigaction(SIGINT, &state.previous[i++], nullptr);
  sigaction(SIGWINCH, &state.previous[i++], nullptr);
  sigaction(SIGCONT, &state.previous[i++], nullptr);
  sigaction(SIGTSTP, &state.previous[i++], nullptr);
  for (int& fd : state.wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  state.savedCount = 0;
  state.restoreFd = -1;
  state.handedOver = 0;
  state.interruptIsBreak = 0;
  state.open = false;
}

void Tty::leaveRaw() {
  state.wantRaw = 0;
  if (state.rawActive.exchange(0) == 0) return;
  for (int i = state.savedCount - 1; i >= 0; --i) {
    tcsetattr(state.saved[i].fd, TCSADRAIN, &state.saved[i].mode);
  }
}

void Tty::release() {
  state.decoder.reset();
  leaveRaw();
  state.handedOver = 1;
}

void Tty::reclaim() {
  enterRaw();
  state.handedOver = 0;
}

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

std::optional<Key> Tty::nextKey(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const auto key = takeKey()) return key;
    int wait = timeoutMs < 0 ? -1 : msUntil(deadline);
    if (wait == 0) return std::nullopt;
    // An unfinished sequence: a lone ESC unless more comes soon.
    const bool escapeWait = state.decoder.pending() && (wait < 0 || wait > EscapeWaitMs);
    if (escapeWait) wait = EscapeWaitMs;
    switch (waitForInput(wait)) {
      case Wake::Input:
        if (!readInput()) raiseFailure(FailureCode::InputPastEndOfFile);
        break;
      case Wake::Timeout:
        if (!escapeWait) return std::nullopt;
        state.decoder.timeout();
        break;
      case Wake::Signal: return std::nullopt;
    }
  }
}

bool Tty::keyReady() {
  if (!state.keys.empty()) return true;
  while (const auto input = state.decoder.next()) {
    if (input->cursorReport) continue;  // a late answer is dropped, as by takeKey()
    state.keys.push_back(input->key);   // and taken from here first
    return true;
  }
  return false;
}

void Tty::discardInput() {
  tcflush(state.inFd, TCIFLUSH);
  state.decoder.reset();
  state.keys.clear();
}

bool Tty::cursorPosition(int& row, int& column) {
  row = column = 0;
  write(Renderer::cursorReportRequest());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CursorReportWaitMs);
  bool answered = false;
  while (!answered) {
    const int left = msUntil(deadline);
    if (left <= 0) break;
    const Wake woken = waitForInput(left);
    if (woken == Wake::Timeout) break;
    if (woken != Wake::Input) continue;
    if (!readInput()) break;
    while (const auto input = state.decoder.next()) {
      if (input->cursorReport && !answered) {
        row = input->row;
        column = input->column;
        answered = true;
      } else if (!input->cursorReport) {
        state.keys.push_back(input->key);  // typed meanwhile: kept for nextKey()
      }
    }
  }
  return answered;
}

void Tty::catchInterrupts() { state.interruptIsBreak = 1; }

long Tty::interrupts() const { return state.interrupts.load(); }

long Tty::resizes() const { return state.resizes.load(); }

}  // namespace qb
