// The console: the only way the program talks to its user.
//
// It prints texts and numbers into the 80 x 25 screen model with fixed rules
// for fitting, wrapping and scrolling, moves the cursor, clears the screen,
// and reads replies as edited lines after a prompt.  What the model holds is
// shown by a Display; keys come from a KeySource.  The display is brought up
// to date before every wait for a key, so each update reaches the user as one
// piece.
#pragma once

#include <string_view>

#include "console/clock.h"
#include "console/io.h"
#include "console/screen.h"
#include "console/text.h"

namespace qb {

inline constexpr std::size_t MaxReplyLength = 255;

class Console {
 public:
  Console(Display& display, KeySource& keys, Clock& clock);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  // The model itself, for the line editor and for tests that look at it.
  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  // Both the keys and the screen are a terminal the user sits at.
  bool interactive() const { return display_.isTerminal() && keys_.isTerminal(); }
  // The keys come from a terminal: the replies are typed as they are asked.
  bool keysFromTerminal() const { return keys_.isTerminal(); }
  // The cursor's row, 1 to 25.
  int cursorRow() const { return screen_.row(); }

  // ----- output -----
  void clearScreen();
  // One text item: when it does not fit into the rest of the row (and the
  // cursor is not in column 1) the line is ended first.
  void printText(std::string_view text);
  // The text form of the value and one blank, as one item.
  void printNumber(float value);
  void newLine();
  // Blanks up to column n (taken modulo 80; below 1 counts as 1), ending the
  // line first when the cursor is already past it.
  void tabTo(int column);
  // Rows 1-25, columns 1-80; anything else raises "Illegal function call".
  void moveCursor(int row, int column);
  // Bytes through the character writer, with no fit rule (prompts, reports).
  void writeRaw(std::string_view bytes);

  // ----- another program on the same terminal -----
  // Shows the model and hands screen and keyboard to another program.
  void handOverToCommand();
  // Takes them back and continues where that program left the cursor (a
  // cursor on row 25 ends the line, back into the scroll area).
  void resumeAfterCommand();

  // ----- line input -----
  // Shows the prompt as given, reads one edited line, ends the line and
  // converts the reply as one item, asking again with "Redo from start"
  // until it is exactly one valid item.  The break key throws BreakRequest
  // with the cursor behind the reply typed so far.
  Text inputString(std::string_view prompt);
  float inputNumber(std::string_view prompt);

  // ----- the end of the program -----
  // Throws away every key typed ahead.
  void discardTypeAhead();
  // Shows the model, then the key wait before the program ends: a brief
  // pause, typed-ahead keys discarded, one key, not echoed.
  void waitForAnyKey();
  // Shows the model's final state and gives the devices back (the terminal
  // in its normal mode).  The last thing the console does.
  void finish();

  // ----- clock -----
  // Today's date ("mm-dd-yyyy") and the time of day ("hh:mm:ss"), from one
  // reading of the clock, so that the two never fall on either side of
  // midnight.
  DateAndTime dateAndTime();

  // Brings the display up to date with the model.
  void present();

 private:
  Text readReply(std::string_view prompt);

  Display& display_;
  KeySource& keys_;
  Clock& clock_;
  Screen screen_;
};

}  // namespace qb
