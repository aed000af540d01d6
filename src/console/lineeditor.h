// The line editor: one reply typed after a prompt.
//
// The reply is echoed where it is typed, starting at the cursor, and wraps
// and scrolls like any other output.  It holds up to 255 bytes; the edit
// position runs from 0 to the reply's length; typing overwrites unless
// insert is on.  After every key the changed part is redrawn, so the screen
// always shows the current reply; the display is brought up to date before
// each wait for a key, once for all the keys that came in together, with
// one beep if any of them was refused.  Enter ends the line below the
// reply; the break key throws BreakRequest with the cursor behind the reply.
#pragma once

#include "console/io.h"
#include "console/screen.h"
#include "console/text.h"

namespace qb {

class LineEditor {
 public:
  LineEditor(Screen& screen, Display& display, KeySource& keys);
  // Edits until Enter and returns the reply.
  Text run();

 private:
  // What one key asks for; false when it ends the reply.
  bool handle(const Key& key);
  // A refused key: the beep sounds before the next update.
  void beep();
  void soundBeep();
  void type(unsigned char byte);
  void erase(std::size_t at);
  void wordLeft();
  void wordRight();
  void redraw();
  // The screen cell of reply byte i (the reply's bytes are on screen).
  void cellOf(std::size_t i, int& row, int& column) const;
  void placeCursor(std::size_t position);

  Screen& screen_;
  Display& display_;
  KeySource& keys_;
  Text reply_;
  std::size_t position_ = 0;
  bool insert_ = false;
  // Where the reply starts: the cursor after the prompt.  The row moves up
  // when the screen scrolls under the reply.
  int originRow_;
  int originColumn_;
  std::size_t drawnLength_ = 0;
  bool beepDue_ = false;
};

}  // namespace qb
