// The console's two seams to the outside world: where the screen is shown
// and where keys come from.  The real terminal, redirected standard input
// and output, and the scripted keyboard and memory display of the tests all
// implement these.
#pragma once

#include "console/keys.h"
#include "console/screen.h"

namespace qb {

// Shows the screen model.  As a ScreenListener it hears of scrolls and
// clears as they happen; present() then brings what the user sees up to
// date with the model in one go.
class Display : public ScreenListener {
 public:
  // Makes the visible screen equal to the model, cursor included.  Called
  // before every wait for a key and at the end of the program.
  virtual void present(const Screen& screen) = 0;
  // Sounds the bell.
  virtual void beep() = 0;
  // Before another program writes to the same terminal or stream: present
  // the model and hand the device over.
  virtual void handOver(const Screen& screen) = 0;
  // After that program has ended: take the device back.  Returns the row and
  // column (1-based) where the model is to go on, which is where the other
  // program left the cursor as far as it can be known, or 0, 0 when nothing
  // is known (the model's cursor then stands).
  virtual void takeBack(Screen& screen, int& row, int& column) = 0;
  // Whether this is a terminal the user looks at.
  virtual bool isTerminal() const = 0;
  // Writes the model's final state and restores the device.
  virtual void finish(const Screen& screen) = 0;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key.  Raises "Input past end of file" when the input has ended.
  virtual Key readKey() = 0;
  // Whether readKey() has a key that came in with those already taken (a
  // paste, keys typed ahead), so that it returns at once: the line editor
  // shows the screen again only when none is waiting.
  virtual bool keyWaiting() { return false; }
  // Throws away every key typed ahead.
  virtual void discardTypeAhead() = 0;
  // Whether keys come from a terminal the user types on.
  virtual bool isTerminal() const = 0;
  // The key wait before the program ends: a brief pause, typed-ahead keys
  // discarded, then one key, not echoed.
  virtual void waitForAnyKey() = 0;
  // Hand the keyboard to another program, and take it back.
  virtual void handOver() {}
  virtual void takeBack() {}
};

}  // namespace qb
