#include "console/posix/terminal.h"

#include <poll.h>

#include <chrono>
#include <utility>

#include "console/failure.h"
#include "console/posix/charset.h"
#include "console/posix/tty.h"

namespace qb {

namespace {

constexpr int AnyKeyPauseMs = 250;

// Sleeps for `ms`, through any signals that arrive meanwhile.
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

// ---------------------------------------------------------------- display

TerminalDisplay::TerminalDisplay(std::shared_ptr<Tty> tty, GlyphSet glyphs,
                                 const SingleByteCharset* charset)
    : tty_(std::move(tty)), renderer_(glyphs), charset_(charset) {}

void TerminalDisplay::send(const std::string& bytes) {
  tty_->write(charset_ != nullptr ? charset_->encode(bytes) : bytes);
}

void TerminalDisplay::beforeScroll(const Screen&) { ++scrolls_; }

void TerminalDisplay::beforeClear(const Screen&) {
  cleared_ = true;
  scrolls_ = 0;
}

void TerminalDisplay::querySize() {
  const long seen = tty_->resizes();
  if (seen == sizeChanges_) return;
  if (sizeChanges_ >= 0) renderer_.invalidate();  // a resize: draw everything afresh
  sizeChanges_ = seen;
  noticeShown_ = false;
  int rows = ScreenRows;
  columns_ = ScreenColumns;
  tty_->size(rows, columns_);  // unknown: drawn as on 80 x 25
  small_ = rows < SmallestTerminalRows || columns_ < SmallestTerminalColumns;
  if (!small_) renderer_.setTerminalSize(rows, columns_);
}

std::string TerminalDisplay::update(const Screen& screen) {
  last_ = &screen;
  querySize();
  tty_->setRestore(renderer_.emergencyRestore(screen));
  std::string out;
  if (small_) {
    if (!noticeShown_) {
      out = renderer_.smallTerminalNotice(columns_);
      tty_->dropTypedKeys(true);  // from now on: keys typed at the notice
    }
    noticeShown_ = true;
  } else {
    tty_->dropTypedKeys(false);
    out = renderer_.render(screen, scrolls_, cleared_);
  }
  scrolls_ = 0;
  cleared_ = false;
  return out;
}

void TerminalDisplay::present(const Screen& screen) { send(update(screen)); }

void TerminalDisplay::refresh() {
  if (last_ != nullptr) present(*last_);
}

void TerminalDisplay::beep() { tty_->write(Renderer::bell()); }

void TerminalDisplay::handOver(const Screen& screen) {
  std::string out = update(screen);
  if (!small_) out += renderer_.handOver(screen);
  send(out);
  // The model's cursor means nothing to a restore from now on.
  tty_->setRestore(Renderer::restoreWhileHandedOver());
  tty_->release();
}

void TerminalDisplay::takeBack(Screen& screen, int& row, int& column) {
  tty_->reclaim();
  querySize();  // the size may have changed meanwhile
  row = column = 0;
  if (small_) {
    noticeShown_ = false;  // the other program wrote over it
    renderer_.settingsUnknown();
  } else {
    // Leaving the alternate screen may move the cursor: before the query.
    send(Renderer::leaveAlternateScreen());
    tty_->cursorPosition(row, column);
    send(renderer_.takeBack(row, column));
  }
  screen.markAllForeign();
  scrolls_ = 0;
  cleared_ = false;
}

void TerminalDisplay::finish(const Screen& screen) {
  querySize();
  if (small_) {
    // The notice hides the model: its text is left readable instead.
    send(renderer_.finishSmall(screen));
  } else {
    std::string out = update(screen);
    out += renderer_.finish(screen);
    send(out);
  }
  tty_->leaveRaw();
}

// ---------------------------------------------------------------- keyboard

TerminalKeySource::TerminalKeySource(std::shared_ptr<Tty> tty, KeyWatcher* display, bool lineMode)
    : tty_(std::move(tty)),
      display_(display),
      lineMode_(lineMode),
      sizeChanges_(tty_->resizes()),
      interrupts_(tty_->interrupts()) {
  tty_->catchInterrupts();
}

Key TerminalKeySource::readKey() {
  for (;;) {
    if (const auto key = next(false)) return *key;
  }
}

// The next key, or with `untilShown` none once the display's screen is not
// hidden (any more).
std::optional<Key> TerminalKeySource::next(bool untilShown) {
  for (;;) {
    if (const auto key = tty_->nextKey(0)) return taken(*key);
    if (tty_->interrupts() != interrupts_) {
      interrupts_ = tty_->interrupts();
      return taken(Key::of(Key::Kind::Break));
    }
    if (tty_->resizes() != sizeChanges_) {
      sizeChanges_ = tty_->resizes();
      if (display_ != nullptr) display_->refresh();
    }
    if (untilShown && !hidden()) return std::nullopt;
    aboutToWait();
    if (const auto key = tty_->nextKey(-1)) return taken(*key);
  }
}

bool TerminalKeySource::keyWaiting() { return tty_->keyReady(); }

// Line mode: the display writes the prompt before the wait ...
void TerminalKeySource::aboutToWait() {
  if (!lineMode_ || display_ == nullptr || waiting_) return;
  waiting_ = true;
  display_->beforeKeyWait();
}

// ... and hears when it is over: with the Enter of a line the terminal has
// echoed, with a break, or with the key of the key wait.
Key TerminalKeySource::taken(Key key) {
  const bool lineEnded = !keyWait_ && key == Key::typed(13);
  if (waiting_ && display_ != nullptr &&
      (keyWait_ || lineEnded || key == Key::of(Key::Kind::Break))) {
    waiting_ = false;
    display_->afterKeyWait(lineEnded);
  }
  return key;
}

void TerminalKeySource::discardTypeAhead() { tty_->discardInput(); }

void TerminalKeySource::waitForAnyKey() {
  tty_->keysOneByOne();
  keyWait_ = true;
  try {
    // The wait begins once its screen can be seen.  Until then the tty
    // throws typed keys away with a beep, and Ctrl+C, which it passes on
    // for the break, is thrown away here.
    while (hidden()) {
      if (next(true) == Key::typed(3)) tty_->write(Renderer::bell());
    }
    pause(AnyKeyPauseMs);
    discardTypeAhead();
    (void)readKey();
  } catch (const Failure&) {
    // The terminal has gone: there is no key to wait for.
  }
}

void TerminalKeySource::handOver() { tty_->release(); }

void TerminalKeySource::takeBack() {
  tty_->reclaim();
  interrupts_ = tty_->interrupts();
}

}  // namespace qb
