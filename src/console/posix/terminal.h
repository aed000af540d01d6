// The real devices: a POSIX terminal, or standard input and output when
// they are redirected to files or pipes.
//
// A terminal is set to raw mode while the program owns it and restored on
// every way out: finish(), destruction, and the signals SIGTERM, SIGHUP,
// SIGQUIT, SIGINT (when no key source turns it into the break key),
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, whose handlers restore the
// scroll region, the cursor and the saved mode, then die by the signal's
// default action.  SIGXFSZ is ignored, so a file-size limit shows as a
// failed write.  While another program has the terminal, SIGINT and SIGQUIT
// (Ctrl+C, Ctrl+\ meant for it) are ignored here.  SIGTSTP from outside
// restores the terminal before the program stops; on SIGCONT (after it or
// SIGSTOP) raw mode is set again and the screen is drawn afresh.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "console/io.h"
#include "console/posix/keydecoder.h"
#include "console/posix/renderer.h"

namespace qb {

class Tty;  // the terminal device that a display and a key source share

// Shows the model at the top-left corner of the terminal.  Each present()
// sends one update with a single write().  A terminal smaller than 80 x 25
// shows only a one-line notice asking for more room; after a resize
// (SIGWINCH) everything is drawn afresh (cells another program drew are
// lost then).  handOver() sets the scroll region to rows 1-25 and gives
// the terminal its normal mode; takeBack() asks where the cursor is (ESC [
// 6 n, 200 ms), keeps keys that come meanwhile for the key source, sets the
// scroll region 1-24 again and marks the whole model foreign.
class TerminalDisplay : public Display {
 public:
  TerminalDisplay(std::shared_ptr<Tty> tty, GlyphSet glyphs);
  ~TerminalDisplay() override;

  void beforeScroll(const Screen& screen) override;
  void beforeClear(const Screen& screen) override;
  void present(const Screen& screen) override;
  void beep() override;
  void handOver(const Screen& screen) override;
  void takeBack(Screen& screen, int& row, int& column) override;
  bool isTerminal() const override { return true; }
  void finish(const Screen& screen) override;

 private:
  std::string update(const Screen& screen);
  void querySize();

  std::shared_ptr<Tty> tty_;
  Renderer renderer_;
  const Screen* last_ = nullptr;  // redrawn when the size changes during a key wait
  int scrolls_ = 0;
  bool cleared_ = false;
  bool small_ = false;  // the terminal is below 80 x 25
  int columns_ = 0;
  bool noticeShown_ = false;
  long sizeChanges_ = -1;  // resizes handled so far (-1: size not yet known)
};

// Keys from the terminal in raw mode (no echo, no line editing, no signal
// keys, no flow control, no CR-NL translation).  Ctrl+C arrives as byte 3;
// a SIGINT sent from outside while keys are awaited gives Key::Break.  A
// lone ESC is told from a sequence by a 50 ms wait.  The end of the input
// (a hang-up) raises "Input past end of file".
class TerminalKeySource : public KeySource {
 public:
  explicit TerminalKeySource(std::shared_ptr<Tty> tty);

  Key readKey() override;
  void discardTypeAhead() override;
  bool isTerminal() const override { return true; }
  void waitForAnyKey() override;
  void handOver() override;
  void takeBack() override;

 private:
  std::shared_ptr<Tty> tty_;
  long sizeChanges_ = 0;
  long interrupts_ = 0;
};

// Keys from input that is not a terminal: each line (ended by LF or CR LF;
// a last line without LF counts) gives its bytes as they are, then Enter
// (byte 13).  Bytes are read one at a time, so a program started meanwhile
// reads on from where this one stopped.  Reading past the end raises
// "Input past end of file".  Nothing is ever discarded; waitForAnyKey()
// returns at once.
class LineKeySource : public KeySource {
 public:
  explicit LineKeySource(int fd) : fd_(fd) {}

  Key readKey() override;
  void discardTypeAhead() override {}
  bool isTerminal() const override { return false; }
  void waitForAnyKey() override {}

 private:
  bool readLine();

  int fd_;
  std::deque<Key> keys_;
};

// A plain transcript for output that is not a terminal, with no control
// sequences: each screen as it stood just before it was cleared, and the
// last one at finish(); rows that scroll off are written as they leave.
// Rows lose their trailing blanks and a screen its trailing empty rows.
// Screens are separated by a line holding only a form feed (0x0C), which no
// screen row can contain since every cell is written as its code page 437
// glyph in UTF-8.  present() flushes; handOver() first writes the rows up to
// the cursor (the cursor's row only when something stands before the
// cursor), so another program's output follows them; they are not written
// again.  beep() writes nothing; takeBack() gives 0, 0.
class TranscriptDisplay : public Display {
 public:
  explicit TranscriptDisplay(int fd) : fd_(fd) {}

  void beforeScroll(const Screen& screen) override;
  void beforeClear(const Screen& screen) override;
  void present(const Screen& screen) override;
  void beep() override {}
  void handOver(const Screen& screen) override;
  void takeBack(Screen& screen, int& row, int& column) override;
  bool isTerminal() const override { return false; }
  void finish(const Screen& screen) override;

 private:
  void writeRow(const Screen& screen, int row);
  void writeRows(const Screen& screen, int last);
  void flush();

  int fd_;
  std::string pending_;
  int written_ = 0;  // rows at the top already in the transcript
  bool screenHasLines_ = false;
  bool separatorDue_ = false;
};

struct StandardIo {
  std::unique_ptr<Display> display;
  std::unique_ptr<KeySource> keys;
};

// The devices for standard input and output: the terminal ones where they
// are terminals, the others where not; glyphs in UTF-8 when the locale's
// character set is UTF-8, else the ASCII fallback.
StandardIo openStandardIo();
// The same over the given descriptors (tests use a pseudo-terminal).
StandardIo openIo(int inFd, int outFd, GlyphSet glyphs);

}  // namespace qb
