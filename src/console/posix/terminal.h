// The devices for a POSIX terminal: the display that shows the model on it
// and the key source that reads what is typed.  Both work through one Tty
// (console/posix/tty.h), which holds the terminal's modes, its signal
// handling and all reading of its input.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/io.h"
#include "console/posix/renderer.h"

namespace qb {

class SingleByteCharset;
class Tty;

// What the terminal key source tells the display that shows the screen
// the keys are typed for.
class KeyWatcher {
 public:
  virtual ~KeyWatcher() = default;
  // The terminal's size may have changed during a key wait.
  virtual void refresh() = 0;
  // The screen is hidden (the notice for a small terminal shows instead),
  // so keys typed now are not for it.
  virtual bool screenHidden() const { return false; }
  // Line mode: the key source is about to wait for a line (or, at the end,
  // for one key); the prompt must be on the terminal now.
  virtual void beforeKeyWait() {}
  // Line mode: the wait is over.  `lineEnded`: the terminal has echoed a
  // whole line, its line end included, which the key source has handed out
  // up to its Enter.
  virtual void afterKeyWait(bool lineEnded) { (void)lineEnded; }
};

// Shows the model at the top-left corner of the terminal.  Each present()
// sends one update with a single write().  A terminal of 24 rows shows
// model rows 1-24.  A terminal smaller than 80 x 24 shows only a notice
// asking for more room, and at the end the last screen's rows as plain
// lines; while the notice shows, keys typed are thrown away with a beep
// (those decoded before it was drawn stay), but Ctrl+C.  After a resize
// (SIGWINCH), or a stop and continue, everything is drawn afresh (cells
// another program drew are lost then).  handOver() sets the scroll region
// to the model's rows the terminal has (1-25, or 1-24) and gives the
// terminal its normal mode; takeBack() leaves the alternate screen, asks
// where the cursor is (ESC [ 6 n, 200 ms; keys typed meanwhile stay for
// the key source), resets what the other program may have set, sets the
// scroll region 1-24 again and marks the whole model foreign.  Output is
// UTF-8, or converted into `charset` when one is given.
class TerminalDisplay : public Display, public KeyWatcher {
 public:
  TerminalDisplay(std::shared_ptr<Tty> tty, GlyphSet glyphs,
                  const SingleByteCharset* charset = nullptr);

  void beforeScroll(const Screen& screen) override;
  void beforeClear(const Screen& screen) override;
  void present(const Screen& screen) override;
  void beep() override;
  void handOver(const Screen& screen) override;
  void takeBack(Screen& screen, int& row, int& column) override;
  bool isTerminal() const override { return true; }
  void finish(const Screen& screen) override;

  // Presents the last screen presented once more, if there was one: after
  // the tty's resizes() went up during a key wait, present() draws it all
  // afresh at the terminal's new size.  That screen must still exist.
  void refresh() override;
  bool screenHidden() const override { return small_; }

 private:
  std::string update(const Screen& screen);
  void querySize();
  void send(const std::string& bytes);

  std::shared_ptr<Tty> tty_;
  Renderer renderer_;
  const SingleByteCharset* charset_;  // null: the terminal takes UTF-8
  const Screen* last_ = nullptr;      // the screen last presented, for refresh()
  int scrolls_ = 0;                   // rows 1-24 scrolled since the last update
  bool cleared_ = false;              // the model was cleared since the last update
  bool small_ = false;                // the terminal is below 80 x 24
  int columns_ = 0;                   // the terminal's width, for the notice
  bool noticeShown_ = false;          // the small-terminal notice is on the terminal
  long sizeChanges_ = -1;             // the tty's resizes() handled (-1: size not yet known)
};

// Keys from the terminal in raw mode.  Ctrl+C arrives as byte 3; a SIGINT
// sent from outside while keys are awaited gives Key::Break.  A lone ESC is
// told from a sequence by a 50 ms wait.  The end of the input (a hang-up)
// raises "Input past end of file".  While the display's screen is hidden,
// the key wait before the end has not begun: keys typed then do not end
// it, Ctrl+C included; its pause comes once the screen is drawn again.  In
// line mode keys come a line at a time, typed Ctrl+C is a SIGINT, and the
// display hears of each wait.
class TerminalKeySource : public KeySource {
 public:
  // Keys from `tty`.  When `display` is not null it shows the screen the
  // keys are typed for, and is refreshed when the terminal's size changes
  // during a key wait; it must outlive this key source.
  TerminalKeySource(std::shared_ptr<Tty> tty, KeyWatcher* display, bool lineMode = false);

  Key readKey() override;
  // A key already read from the terminal and decoded: one that came in the
  // same read as the last one, or earlier.
  bool keyWaiting() override;
  void discardTypeAhead() override;
  bool isTerminal() const override { return true; }
  void waitForAnyKey() override;
  void handOver() override;
  void takeBack() override;

 private:
  std::optional<Key> next(bool untilShown);
  bool hidden() const { return display_ != nullptr && display_->screenHidden(); }
  void aboutToWait();
  Key taken(Key key);

  std::shared_ptr<Tty> tty_;
  KeyWatcher* display_;   // refreshed after a resize; may be null
  bool lineMode_;         // the tty is in line mode
  bool waiting_ = false;  // line mode: the display heard of a wait not yet over
  bool keyWait_ = false;  // the key wait before the end has begun
  long sizeChanges_ = 0;  // the tty's resizes() seen so far
  long interrupts_ = 0;   // the tty's interrupts() turned into Break so far
};

}  // namespace qb
