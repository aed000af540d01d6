// The devices for standard input and output that are not a terminal (files
// or pipes): keys a line at a time, and a plain transcript of the screens.
#pragma once

#include <deque>
#include <string>

#include "console/io.h"

namespace qb {

// Keys from input that is not a terminal: each line (ended by LF or CR LF;
// a last line without LF counts) gives its bytes as they are, then Enter
// (byte 13).  Bytes are read one at a time, so a program started meanwhile
// reads on from where this one stopped.  Reading past the end raises
// "Input past end of file".  Nothing is ever discarded; waitForAnyKey()
// returns at once.
class LineKeySource : public KeySource {
 public:
  // Keys from `fd`, which stays the caller's to close.
  explicit LineKeySource(int fd) : fd_(fd) {}

  Key readKey() override;
  void discardTypeAhead() override {}
  bool isTerminal() const override { return false; }
  void waitForAnyKey() override {}

 private:
  bool readLine();

  int fd_;
  std::deque<Key> keys_;  // the rest of the line last read, Enter included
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
  // Writes the transcript to `fd`, which stays the caller's to close.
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
  std::string pending_;          // transcript text not yet written to fd_
  int written_ = 0;              // rows at the top already in the transcript
  bool screenHasLines_ = false;  // a row of the current screen is in the transcript
  bool separatorDue_ = false;    // the form feed line goes before the next row
};

}  // namespace qb
