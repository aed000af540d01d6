// The display for a terminal that cannot address the cursor (TERM=dumb,
// or no terminal type at all): the screen model as lines of text, written
// as they come.
//
// Each row goes out once, when the cursor has passed it, and before each
// wait for keys the row the cursor is in goes out up to the cursor, so the
// user sees every question before answering it.  The terminal keeps its
// normal mode (console/posix/tty.h, line mode): it echoes the reply line
// itself, with its line end, so the rows of a reply are not written again.
// A clear of the model ends the current line and leaves an empty line
// between the screens; rows scrolled off are written as they leave.  Where
// the prompt row holds text after the cursor (the listing's count), that
// row is written whole first, then the prompt again.  Another program's
// output simply follows the lines written.
#pragma once

#include <memory>
#include <string>

#include "console/io.h"
#include "console/posix/renderer.h"
#include "console/posix/terminal.h"

namespace qb {

class SingleByteCharset;
class Tty;

class LineDisplay : public Display, public KeyWatcher {
 public:
  LineDisplay(std::shared_ptr<Tty> tty, GlyphSet glyphs,
              const SingleByteCharset* charset = nullptr);

  void beforeScroll(const Screen& screen) override;
  void beforeClear(const Screen& screen) override;
  void present(const Screen& screen) override;
  void beep() override;
  void handOver(const Screen& screen) override;
  void takeBack(Screen& screen, int& row, int& column) override;
  bool isTerminal() const override { return true; }
  void finish(const Screen& screen) override;

  void refresh() override {}
  void beforeKeyWait() override;
  void afterKeyWait(bool lineEnded) override;

 private:
  // Writes the rows above `row` not yet written, ending each.
  void writeRowsAbove(const Screen& screen, int row);
  // Writes the cells of `row` from what is written up to before `column`,
  // without the trailing blanks when `trim`.
  void writePart(const Screen& screen, int row, int column, bool trim);
  void send();

  std::shared_ptr<Tty> tty_;
  GlyphSet glyphs_;
  const SingleByteCharset* charset_;
  const Screen* last_ = nullptr;  // the screen last presented
  std::string out_;               // not yet written
  int done_ = 0;                  // the top rows written with their line ends
  int partial_ = 0;               // the cells of row done_ + 1 written so far
  bool echoing_ = false;          // the terminal echoes a reply; nothing is written
  bool screenWritten_ = false;    // a row of the current screen is written
};

}  // namespace qb
