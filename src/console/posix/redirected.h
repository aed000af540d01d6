// The devices for standard input and output that are not a terminal (files
// or pipes): keys a line at a time, and a plain transcript of the screens.
#pragma once

#include <string>
#include <string_view>

#include "console/io.h"

namespace qb {

// Keys from input that is not a terminal, each byte handed out as it is
// read, so a line of any length costs no memory here (the editor keeps
// what fits into a reply): every byte is a typed key, DEL the Backspace
// key as at a terminal; a line end (LF, CR or CR LF) is Enter, and a last
// line without one counts.  Bytes are read one at a time, so a program
// started meanwhile reads on from where this one stopped.  Reading past
// the end raises "Input past end of file".  Nothing is ever discarded;
// waitForAnyKey() returns at once.
class LineKeySource : public KeySource {
 public:
  // Keys from `fd`, which stays the caller's to close.
  explicit LineKeySource(int fd) : fd_(fd) {}

  Key readKey() override;
  void discardTypeAhead() override {}
  bool isTerminal() const override { return false; }
  void waitForAnyKey() override {}

 private:
  // The next byte; false at the end of the input.
  bool readByte(unsigned char& byte);

  int fd_;
  bool inLine_ = false;       // bytes of a line were handed out, its Enter not yet
  bool afterReturn_ = false;  // a CR was Enter: an LF right after it is part of it
};

// One screen row as a line of the transcript: without its trailing cells
// that show as blanks (blanks and byte 0), every byte as its code page 437
// glyph in UTF-8 (bytes 32 to 126 as themselves), and a line feed.
void appendTranscriptRow(std::string& out, std::string_view row);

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
