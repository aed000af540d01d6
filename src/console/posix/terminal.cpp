#include "console/posix/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "console/failure.h"
#include "console/posix/cp437.h"

namespace qb {

namespace {

constexpr int EscapeWaitMs = 50;
constexpr int CursorReportWaitMs = 200;
constexpr int AnyKeyPauseMs = 250;

// What the signal handlers reach: plain data and lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free);
struct SavedMode {
  int fd;
  termios mode;
};
SavedMode savedModes[2];
termios rawModes[2];
int savedCount = 0;
std::atomic<int> rawActive{0};
// Whether the program means the terminal to be in raw mode: set between
// enterRaw() and leaveRaw(), so a program stopped and continued knows to
// set it again (a shell puts its own modes back while a job is stopped).
std::atomic<int> wantRaw{0};
std::atomic<int> restoreFd{-1};
int wakePipe[2] = {-1, -1};
// The restore text a terminating signal sends, double-buffered so that a
// signal during an update still finds a whole one.
char restoreText[2][64];
std::atomic<int> restoreLength[2] = {0, 0};
std::atomic<int> restoreSlot{0};
std::atomic<int> resizes{0};
std::atomic<int> interrupts{0};
std::atomic<int> handedOver{0};
std::atomic<int> interruptIsBreak{0};
bool ttyExists = false;

constexpr int TerminatingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                      SIGBUS,  SIGFPE, SIGILL,  SIGABRT};

void wake() {
  if (wakePipe[1] >= 0) {
    const char byte = 'x';
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
  }
}

// Restores the terminal; safe in a signal handler.
void restoreTerminal() {
  if (rawActive.exchange(0) == 0) return;
  const int fd = restoreFd.load();
  const int slot = restoreSlot.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n =
        ::write(fd, restoreText[slot], static_cast<std::size_t>(restoreLength[slot].load()));
  }
  for (int i = savedCount - 1; i >= 0; --i)
    tcsetattr(savedModes[i].fd, TCSANOW, &savedModes[i].mode);
}

void handleTerminate(int sig) {
  const int savedErrno = errno;
  if (sig == SIGQUIT && handedOver.load() != 0) {
    errno = savedErrno;
    return;  // Ctrl+\ meant for the other program
  }
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // delivered with the default action once the handler returns
  errno = savedErrno;
}

void handleInterrupt(int sig) {
  if (handedOver.load() != 0) return;  // Ctrl+C meant for the other program
  if (interruptIsBreak.load() == 0) {
    handleTerminate(sig);
    return;
  }
  const int savedErrno = errno;
  interrupts.fetch_add(1);
  wake();
  errno = savedErrno;
}

// Raw mode again if the program was in it, and everything redrawn on the
// next update, since the terminal may show anything now; safe in a signal
// handler.
void resumeTerminal() {
  if (wantRaw.load() == 0 || handedOver.load() != 0) return;
  for (int i = 0; i < savedCount; ++i) tcsetattr(savedModes[i].fd, TCSANOW, &rawModes[i]);
  rawActive = 1;
  resizes.fetch_add(1);
  wake();
}

// SIGTSTP from outside (typed Ctrl+Z reaches no one: ISIG is off): the
// terminal goes back to its normal mode before the program stops, as a
// shell expects of a job it suspends.  In a process group that no shell
// controls the stop is discarded, and the program goes on at once.
void handleStop(int sig) {
  const int savedErrno = errno;
  if (handedOver.load() == 0) restoreTerminal();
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
  resizes.fetch_add(1);
  wake();
  errno = savedErrno;
}

void restoreAtExit() { restoreTerminal(); }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

GlyphSet localeGlyphs() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return GlyphSet::Ascii;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  const bool utf8 =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8 ? GlyphSet::Utf8 : GlyphSet::Ascii;
}

void pause(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    poll(nullptr, 0, static_cast<int>(left.count()));
  }
}

}  // namespace

// The terminal device: its saved and raw modes, the signal handlers that
// restore it, the wake-up pipe the handlers write to, and the key decoder
// with keys that the display read while asking for the cursor position.
// One exists at a time.
class Tty {
 public:
  enum class Wake { Input, Timeout, Signal };

  Tty(int inFd, int outFd);
  ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  void enterRaw();
  void leaveRaw();
  // Another program gets the terminal in its normal mode, and gives it back.
  void release() {
    leaveRaw();
    handedOver = 1;
  }
  void reclaim() {
    enterRaw();
    handedOver = 0;
  }
  void write(std::string_view bytes) const {
    if (outFd_ >= 0) writeAll(outFd_, bytes);
  }
  void setRestore(const std::string& text);
  // Waits for input or a signal, up to `timeoutMs` (-1: no limit).
  Wake wait(int timeoutMs);
  // Reads what has come into the decoder; false at the end of the input.
  bool readInput();
  // The next key read, cursor reports skipped.
  std::optional<Key> takeKey();
  bool size(int& rows, int& columns) const;
  int inFd() const { return inFd_; }

  KeyDecoder decoder;
  std::deque<Key> keys;
  std::function<void()> onResize;  // set by the display

 private:
  int inFd_;
  int outFd_;
  struct sigaction previous_[std::size(TerminatingSignals) + 4];
};

Tty::Tty(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {
  if (ttyExists) throw std::logic_error("one terminal at a time");
  ttyExists = true;
  savedCount = 0;
  for (int fd : {inFd, outFd}) {
    if (fd < 0) continue;
    termios mode{};
    if (tcgetattr(fd, &mode) == 0) savedModes[savedCount++] = SavedMode{fd, mode};
  }
  // Without a terminal on input, the answer to a cursor position request
  // can still be read where output goes, if that is open for reading.
  if (inFd_ < 0 && outFd >= 0 && (fcntl(outFd, F_GETFL) & O_ACCMODE) == O_RDWR) inFd_ = outFd;
  restoreFd = outFd;
  restoreLength[0] = restoreLength[1] = 0;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;

  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_handler = handleTerminate;
  std::size_t i = 0;
  for (int sig : TerminatingSignals) sigaction(sig, &action, &previous_[i++]);
  action.sa_flags = SA_RESTART;  // the wake-up pipe ends a wait; other calls go on
  action.sa_handler = handleInterrupt;
  sigaction(SIGINT, &action, &previous_[i++]);
  action.sa_handler = handleResize;
  sigaction(SIGWINCH, &action, &previous_[i++]);
  action.sa_handler = handleContinue;
  sigaction(SIGCONT, &action, &previous_[i++]);
  // A program started with job control off keeps SIGTSTP ignored.
  sigaction(SIGTSTP, nullptr, &previous_[i]);
  if (previous_[i].sa_handler != SIG_IGN) {
    action.sa_handler = handleStop;
    sigaction(SIGTSTP, &action, nullptr);
  }
  ++i;
  static bool registered = false;
  if (!registered) registered = std::atexit(restoreAtExit) == 0;
  enterRaw();
}

Tty::~Tty() {
  restoreTerminal();
  std::size_t i = 0;
  for (int sig : TerminatingSignals) sigaction(sig, &previous_[i++], nullptr);
  sigaction(SIGINT, &previous_[i++], nullptr);
  sigaction(SIGWINCH, &previous_[i++], nullptr);
  sigaction(SIGCONT, &previous_[i++], nullptr);
  sigaction(SIGTSTP, &previous_[i++], nullptr);
  for (int& fd : wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  savedCount = 0;
  restoreFd = -1;
  handedOver = 0;
  interruptIsBreak = 0;
  ttyExists = false;
}

void Tty::enterRaw() {
  if (rawActive.load() != 0) return;
  for (int i = 0; i < savedCount; ++i) {
    termios raw = savedModes[i].mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                          IXOFF | IXANY);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 0;  // reads never block: poll() does the waiting
    raw.c_cc[VTIME] = 0;
    rawModes[i] = raw;
    tcsetattr(savedModes[i].fd, TCSADRAIN, &raw);
  }
  rawActive = 1;
  wantRaw = 1;
}

void Tty::leaveRaw() {
  wantRaw = 0;
  if (rawActive.exchange(0) == 0) return;
  for (int i = savedCount - 1; i >= 0; --i) {
    tcsetattr(savedModes[i].fd, TCSADRAIN, &savedModes[i].mode);
  }
}

void Tty::setRestore(const std::string& text) {
  const int slot = 1 - restoreSlot.load();
  const std::size_t n = std::min(text.size(), sizeof restoreText[slot]);
  std::memcpy(restoreText[slot], text.data(), n);
  restoreLength[slot] = static_cast<int>(n);
  restoreSlot = slot;
}

Tty::Wake Tty::wait(int timeoutMs) {
  pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {inFd_, POLLIN, 0}};
  const nfds_t count = inFd_ >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeoutMs);
  if (ready == 0) return Wake::Timeout;
  if (ready < 0) return Wake::Signal;
  if ((fds[0].revents & POLLIN) != 0) {
    char drain[64];
    while (::read(wakePipe[0], drain, sizeof drain) > 0) {
    }
    return Wake::Signal;
  }
  return Wake::Input;
}

bool Tty::readInput() {
  unsigned char buffer[256];
  const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;  // poll() saw input: this is a hang-up
  for (ssize_t i = 0; i < n; ++i) decoder.feed(buffer[i]);
  return true;
}

std::optional<Key> Tty::takeKey() {
  if (!keys.empty()) {
    const Key key = keys.front();
    keys.pop_front();
    return key;
  }
  while (const auto input = decoder.next()) {
    if (!input->cursorReport) return input->key;  // a late answer is dropped
  }
  return std::nullopt;
}

bool Tty::size(int& rows, int& columns) const {
  winsize ws{};
  if (outFd_ < 0 || ioctl(outFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    return false;
  }
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

// ---------------------------------------------------------------- display

TerminalDisplay::TerminalDisplay(std::shared_ptr<Tty> tty, GlyphSet glyphs)
    : tty_(std::move(tty)), renderer_(glyphs) {
  tty_->onResize = [this] {
    if (last_ != nullptr) present(*last_);
  };
}

TerminalDisplay::~TerminalDisplay() { tty_->onResize = nullptr; }

void TerminalDisplay::beforeScroll(const Screen&) { ++scrolls_; }

void TerminalDisplay::beforeClear(const Screen&) {
  cleared_ = true;
  scrolls_ = 0;
}

void TerminalDisplay::querySize() {
  const long seen = resizes.load();
  if (seen == sizeChanges_) return;
  if (sizeChanges_ >= 0) renderer_.invalidate();  // a resize: draw everything afresh
  sizeChanges_ = seen;
  noticeShown_ = false;
  int rows = 0;
  small_ = tty_->size(rows, columns_) && (rows < ScreenRows || columns_ < ScreenColumns);
}

std::string TerminalDisplay::update(const Screen& screen) {
  last_ = &screen;
  querySize();
  tty_->setRestore(Renderer::emergencyRestore(screen));
  std::string out;
  if (small_) {
    if (!noticeShown_) out = renderer_.smallTerminalNotice(columns_);
    noticeShown_ = true;
  } else {
    out = renderer_.render(screen, scrolls_, cleared_);
  }
  scrolls_ = 0;
  cleared_ = false;
  return out;
}

void TerminalDisplay::present(const Screen& screen) { tty_->write(update(screen)); }

void TerminalDisplay::beep() { tty_->write(Renderer::bell()); }

void TerminalDisplay::handOver(const Screen& screen) {
  std::string out = update(screen);
  if (!small_) out += renderer_.handOver(screen);
  tty_->write(out);
  tty_->release();
}

void TerminalDisplay::takeBack(Screen& screen, int& row, int& column) {
  tty_->reclaim();
  row = column = 0;
  tty_->write(Renderer::cursorReportRequest());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CursorReportWaitMs);
  bool answered = false;
  while (!answered) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const Tty::Wake wake = tty_->wait(static_cast<int>(left.count()));
    if (wake == Tty::Wake::Timeout) break;
    if (wake != Tty::Wake::Input) continue;
    if (!tty_->readInput()) break;
    while (const auto input = tty_->decoder.next()) {
      if (input->cursorReport && !answered) {
        row = input->row;
        column = input->column;
        answered = true;
      } else if (!input->cursorReport) {
        tty_->keys.push_back(input->key);  // typed meanwhile: kept for the key source
      }
    }
  }
  if (small_) {
    noticeShown_ = false;  // the other program wrote over it
  } else {
    tty_->write(renderer_.takeBack());
  }
  screen.markAllForeign();
  scrolls_ = 0;
  cleared_ = false;
}

void TerminalDisplay::finish(const Screen& screen) {
  std::string out = update(screen);
  out += small_ ? std::string("\r\n") : renderer_.finish(screen);
  tty_->write(out);
  tty_->leaveRaw();
}

// ---------------------------------------------------------------- keyboard

TerminalKeySource::TerminalKeySource(std::shared_ptr<Tty> tty)
    : tty_(std::move(tty)), sizeChanges_(resizes.load()), interrupts_(interrupts.load()) {
  interruptIsBreak = 1;
}

Key TerminalKeySource::readKey() {
  for (;;) {
    if (const auto key = tty_->takeKey()) return *key;
    if (interrupts.load() != interrupts_) {
      interrupts_ = interrupts.load();
      return Key::of(Key::Kind::Break);
    }
    if (resizes.load() != sizeChanges_) {
      sizeChanges_ = resizes.load();
      if (tty_->onResize) tty_->onResize();
    }
    switch (tty_->wait(tty_->decoder.pending() ? EscapeWaitMs : -1)) {
      case Tty::Wake::Input:
        if (!tty_->readInput()) raiseFailure(FailureCode::InputPastEndOfFile);
        break;
      case Tty::Wake::Timeout: tty_->decoder.timeout(); break;
      case Tty::Wake::Signal: break;
    }
  }
}

void TerminalKeySource::discardTypeAhead() {
  tcflush(tty_->inFd(), TCIFLUSH);
  tty_->decoder.reset();
  tty_->keys.clear();
}

void TerminalKeySource::waitForAnyKey() {
  pause(AnyKeyPauseMs);
  discardTypeAhead();
  try {
    (void)readKey();
  } catch (const Failure&) {
    // The terminal has gone: there is no key to wait for.
  }
}

void TerminalKeySource::handOver() {
  tty_->decoder.reset();
  tty_->release();
}

void TerminalKeySource::takeBack() {
  tty_->reclaim();
  interrupts_ = interrupts.load();
}

// ---------------------------------------------------------------- redirected input

Key LineKeySource::readKey() {
  if (keys_.empty() && !readLine()) raiseFailure(FailureCode::InputPastEndOfFile);
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

bool LineKeySource::readLine() {
  std::string line;
  bool any = false;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  for (char c : line) keys_.push_back(Key::typed(static_cast<unsigned char>(c)));
  keys_.push_back(Key::typed(13));
  return true;
}

// ---------------------------------------------------------------- transcript

namespace {

// A row's bytes without the trailing cells that show as blanks.
std::string_view trimmedRow(const std::string& bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
  return std::string_view(bytes).substr(0, end);
}

int lastNonEmptyRow(const Screen& screen) {
  for (int r = ScreenRows; r >= 1; --r) {
    if (!trimmedRow(screen.rowBytes(r)).empty()) return r;
  }
  return 0;
}

}  // namespace

void TranscriptDisplay::writeRow(const Screen& screen, int row) {
  if (separatorDue_) {
    pending_ += "\f\n";
    separatorDue_ = false;
  }
  const std::string bytes = screen.rowBytes(row);
  for (char c : trimmedRow(bytes)) pending_ += cp437Utf8(static_cast<unsigned char>(c));
  pending_ += '\n';
  screenHasLines_ = true;
}

void TranscriptDisplay::writeRows(const Screen& screen, int last) {
  for (int r = written_ + 1; r <= last; ++r) writeRow(screen, r);
  written_ = std::max(written_, last);
}

void TranscriptDisplay::beforeScroll(const Screen& screen) {
  if (written_ > 0) {
    --written_;  // row 1 is in the transcript already
  } else {
    writeRow(screen, 1);
  }
}

void TranscriptDisplay::beforeClear(const Screen& screen) {
  writeRows(screen, lastNonEmptyRow(screen));
  written_ = 0;
  if (screenHasLines_) separatorDue_ = true;
  screenHasLines_ = false;
}

void TranscriptDisplay::present(const Screen&) { flush(); }

void TranscriptDisplay::handOver(const Screen& screen) {
  writeRows(screen, screen.column() > 1 ? screen.row() : screen.row() - 1);
  flush();
}

void TranscriptDisplay::takeBack(Screen&, int& row, int& column) { row = column = 0; }

void TranscriptDisplay::finish(const Screen& screen) {
  writeRows(screen, lastNonEmptyRow(screen));
  flush();
}

void TranscriptDisplay::flush() {
  writeAll(fd_, pending_);  // a failed write has nowhere to be reported
  pending_.clear();
}

// ---------------------------------------------------------------- factory

StandardIo openIo(int inFd, int outFd, GlyphSet glyphs) {
  std::signal(SIGXFSZ, SIG_IGN);
  const bool inTerminal = isatty(inFd) == 1;
  const bool outTerminal = isatty(outFd) == 1;
  std::shared_ptr<Tty> tty;
  if (inTerminal || outTerminal) {
    tty = std::make_shared<Tty>(inTerminal ? inFd : -1, outTerminal ? outFd : -1);
  }
  StandardIo io;
  if (outTerminal) {
    io.display = std::make_unique<TerminalDisplay>(tty, glyphs);
  } else {
    io.display = std::make_unique<TranscriptDisplay>(outFd);
  }
  if (inTerminal) {
    io.keys = std::make_unique<TerminalKeySource>(tty);
  } else {
    io.keys = std::make_unique<LineKeySource>(inFd);
  }
  return io;
}

StandardIo openStandardIo() { return openIo(STDIN_FILENO, STDOUT_FILENO, localeGlyphs()); }

}  // namespace qb
