/*
 * Output goes into a screen model, which passes scrolls and clears to the display as they happen,
 * while present() brings the rest into view. Input writes a prompt, runs a line editor on the same
 * model, display and keys, and repeats until the reply parses. Around another program's run,
 * handOverToCommand() comes first and resumeAfterCommand() after it, since the latter moves the
 * model's cursor to where that program stopped.
 */
#include "console/console.h"

#include "console/failure.h"
#include "console/items.h"
#include "console/lineeditor.h"
#include "console/textform.h"

namespace qb {

Console::Console(Display& display, KeySource& keys, Clock& clock)
    : display_(display), keys_(keys), clock_(clock) {
  screen_.setListener(&display_);
}

// The display is only borrowed, so it is detached before the model goes away.
Console::~Console() { screen_.setListener(nullptr); }

void Console::clearScreen() { screen_.clear(); }

void Console::printText(std::string_view text) {
  const int column = screen_.column();
  // The size is made signed because a negative difference would otherwise convert to a huge
  // unsigned number and every item would seem to fit.
  if (column > 1 && static_cast<long>(text.size()) > RowFullColumn - column) screen_.newLine();
  writeRaw(text);
}

void Console::printNumber(float value) {
  Text item = textForm(value);
  item += ' ';
  printText(item);
}

void Console::newLine() { screen_.newLine(); }

void Console::tabTo(int column) {
  static constexpr std::string_view Blanks =
      "                                                                                ";
  static_assert(Blanks.size() == ScreenColumns);
  const int n = column < 1 ? 1 : column;
  // Columns count from 1, hence the shift around the remainder: 80 stays 80, 81 becomes 1 and 95
  // becomes 15.
  const int target = ((n - 1) % ScreenColumns) + 1;
  // Ending the line puts the cursor in column 1, so the count of blanks below cannot be negative;
  // as a size_t it would ask for the whole 80.
  if (screen_.column() > target) screen_.newLine();
  // Blanks up to the target, which lies in this row: none wrap.
  screen_.writeBytes(Blanks.substr(0, static_cast<std::size_t>(target - screen_.column())));
}

void Console::moveCursor(int row, int column) {
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns) {
    raiseFailure(FailureCode::IllegalFunctionCall);
  }
  screen_.setCursor(row, column);
}

void Console::writeRaw(std::string_view bytes) { screen_.writeBytes(bytes); }

void Console::handOverToCommand() {
  display_.handOver(screen_);
  keys_.handOver();
}

void Console::resumeAfterCommand() {
  keys_.takeBack();
  int row = 0;
  int column = 0;
  display_.takeBack(screen_, row, column);
  if (row > 0) {
    // A terminal wider than the model can report a column such as 120, which is cut to 80.
    screen_.setCursor(row, column > ScreenColumns ? ScreenColumns : column);
    if (row > ScrollRows) screen_.newLine();
  }
}

Text Console::readReply(std::string_view prompt) {
  writeRaw(prompt);
  LineEditor editor(screen_, display_, keys_);
  return editor.run();
}

Text Console::inputString(std::string_view prompt) {
  for (;;) {
    const Text reply = readReply(prompt);
    const StringReply item = parseStringReply(reply);
    if (item.status == ReplyStatus::Ok) return item.value;
    screen_.newLine();
    writeRaw("Redo from start");
    screen_.newLine();
  }
}

float Console::inputNumber(std::string_view prompt) {
  for (;;) {
    const Text reply = readReply(prompt);
    const NumberReply item = parseNumberReply(reply);
    if (item.status == ReplyStatus::Ok) return item.value;
    // A Redo reply skips this message and gets the retry text alone.
    if (item.status == ReplyStatus::Overflow || item.status == ReplyStatus::TypeMismatch) {
      screen_.newLine();
      writeRaw(failureMessage(item.status == ReplyStatus::Overflow ? FailureCode::Overflow
                                                                   : FailureCode::TypeMismatch));
    }
    screen_.newLine();
    writeRaw("Redo from start");
    screen_.newLine();
  }
}

DateAndTime Console::dateAndTime() {
  const LocalTime now = clock_.now();
  return {qb::dateText(now), qb::timeText(now)};
}

void Console::discardTypeAhead() { keys_.discardTypeAhead(); }

void Console::waitForAnyKey() {
  present();
  keys_.waitForAnyKey();
}

void Console::finish() { display_.finish(screen_); }

void Console::present() { display_.present(screen_); }

}  // namespace qb
