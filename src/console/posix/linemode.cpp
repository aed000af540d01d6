#include "console/posix/linemode.h"

#include <algorithm>
#include <utility>

#include "console/posix/charset.h"
#include "console/posix/cp437.h"
#include "console/posix/tty.h"

namespace qb {

namespace {

// Where a row's text ends: after its last cell that is not a blank.
int textEnd(const Screen& screen, int row) {
  int end = ScreenColumns;
  while (end > 0 && (screen.cell(row, end) == ' ' || screen.cell(row, end) == 0)) --end;
  return end;
}

int lastTextRow(const Screen& screen) {
  int row = ScreenRows;
  while (row > 0 && textEnd(screen, row) == 0) --row;
  return row;
}

}  // namespace

LineDisplay::LineDisplay(std::shared_ptr<Tty> tty, GlyphSet glyphs,
                         const SingleByteCharset* charset)
    : tty_(std::move(tty)), glyphs_(glyphs), charset_(charset) {}

void LineDisplay::writePart(const Screen& screen, int row, int column, bool trim) {
  const int end = trim ? std::min(column - 1, textEnd(screen, row)) : column - 1;
  for (int c = partial_ + 1; c <= end; ++c) {
    out_ += glyphOf(screen.cell(row, c), glyphs_);
    screenWritten_ = true;
  }
  partial_ = std::max(partial_, column - 1);
}

void LineDisplay::writeRowsAbove(const Screen& screen, int row) {
  for (int r = done_ + 1; r < row; ++r) {
    writePart(screen, r, ScreenColumns + 1, true);
    out_ += "\r\n";
    screenWritten_ = true;
    done_ = r;
    partial_ = 0;
  }
}

void LineDisplay::send() {
  if (out_.empty()) return;
  tty_->write(charset_ != nullptr ? charset_->encode(out_) : out_);
  out_.clear();
}

void LineDisplay::beforeScroll(const Screen& screen) {
  if (done_ > 0) {
    --done_;  // row 1 is written already
    return;
  }
  if (echoing_) return;
  writeRowsAbove(screen, 2);
  done_ = 0;
}

void LineDisplay::beforeClear(const Screen& screen) {
  if (!echoing_) {
    writeRowsAbove(screen, std::max(lastTextRow(screen), done_ + (partial_ > 0 ? 1 : 0)) + 1);
  }
  if (screenWritten_) out_ += "\r\n";  // an empty line between the screens
  screenWritten_ = false;
  done_ = partial_ = 0;
}

void LineDisplay::present(const Screen& screen) {
  last_ = &screen;
  if (!echoing_) writeRowsAbove(screen, screen.row());
  send();
}

void LineDisplay::beforeKeyWait() {
  if (last_ == nullptr) return;
  const Screen& screen = *last_;
  const int row = screen.row();
  writeRowsAbove(screen, row);
  // Text right of the prompt is shown on a line of its own first.
  if (partial_ == 0 && textEnd(screen, row) >= screen.column()) {
    writePart(screen, row, ScreenColumns + 1, true);
    out_ += "\r\n";
    partial_ = 0;
  }
  writePart(screen, row, std::min(screen.column(), ScreenColumns + 1), false);
  send();
  echoing_ = true;
}

void LineDisplay::afterKeyWait(bool lineEnded) {
  echoing_ = false;
  if (lineEnded && last_ != nullptr) {
    // The echo showed the reply and ended its line: the rows up to the
    // cursor's are on the terminal.
    done_ = std::max(done_, last_->row());
    partial_ = 0;
  }
}

void LineDisplay::beep() { tty_->write(Renderer::bell()); }

void LineDisplay::handOver(const Screen& screen) {
  last_ = &screen;
  writeRowsAbove(screen, screen.row());
  writePart(screen, screen.row(), screen.column(), false);
  if (partial_ > 0) {
    out_ += "\r\n";  // the other program's output starts on a line of its own
    done_ = screen.row();
    partial_ = 0;
  }
  send();
  tty_->release();
}

void LineDisplay::takeBack(Screen& screen, int& row, int& column) {
  tty_->reclaim();
  row = column = 0;  // the model's cursor stands: it goes on below that output
  screen.markAllForeign();
  done_ = screen.row() - 1;
  partial_ = screen.column() - 1;
}

void LineDisplay::finish(const Screen& screen) {
  writeRowsAbove(screen, lastTextRow(screen) + 1);
  if (partial_ > 0) {
    out_ += "\r\n";
    partial_ = 0;
  }
  send();
  tty_->leaveRaw();
}

}  // namespace qb
