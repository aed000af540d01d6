/*
 * Takes one key at a time: run() waits, handle() changes the reply text and the edit position, and
 * redraw() writes the whole reply again from its starting cell. Refused input only raises a flag,
 * which soundBeep() turns into one beep before the next wait or on leaving. The starting cell is
 * read in the constructor, so the cursor must already stand behind the prompt by then. The edit
 * position stays between 0 and the reply's length throughout.
 */
#include "console/lineeditor.h"

#include "console/console.h"
#include "console/failure.h"

namespace qb {

namespace {

// Only ASCII letters and digits count, so an underscore or a byte from 128 up separates words.
bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Control bytes that are typed into the reply like printable characters.
bool isTypedControl(unsigned char c) {
  // handle() asks this before its own switch, so a byte listed here can no longer act as an
  // editing key.
  switch (c) {
    case 1:
    case 4:
    case 15:
    case 16:
    case 17:
    case 19:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26: return true;
    default: return false;
  }
}

}  // namespace

LineEditor::LineEditor(Screen& screen, Display& display, KeySource& keys)
    : screen_(screen),
      display_(display),
      keys_(keys),
      originRow_(screen.row()),
      originColumn_(screen.column()) {}

Text LineEditor::run() {
  for (;;) {
    // Keys that came in together (a paste) give one update, and one beep
    // however many of them were refused.
    if (!keys_.keyWaiting()) {
      soundBeep();
      display_.present(screen_);
    }
    const Key key = keys_.readKey();
    if (!handle(key)) break;
    redraw();
  }
  // A key refused in the same batch as Enter has not reached the wait above, so its beep is still
  // due. The cursor goes behind the reply before the line ends, since the edit position may be in
  // an upper row of a wrapped reply.
  soundBeep();
  placeCursor(reply_.size());
  screen_.newLine();
  return reply_;
}

bool LineEditor::handle(const Key& key) {
  using K = Key::Kind;
  switch (key.kind) {
    case K::Byte: {
      const unsigned char b = key.byte;
      if (b >= 32 || isTypedControl(b)) {
        type(b);
        return true;
      }
      // Control bytes with a key of their own go through handle() again, so both forms share one
      // implementation.
      switch (b) {
        case 13: return false;  // Enter, Ctrl+M
        case 8: return handle(Key::of(K::Backspace));
        case 29: return handle(Key::of(K::Left));      // Ctrl+]
        case 28: return handle(Key::of(K::Right));     // Ctrl+Backslash
        case 11: return handle(Key::of(K::Home));      // Ctrl+K
        case 14: return handle(Key::of(K::End));       // Ctrl+N
        case 2: return handle(Key::of(K::CtrlLeft));   // Ctrl+B
        case 6: return handle(Key::of(K::CtrlRight));  // Ctrl+F
        case 5: return handle(Key::of(K::CtrlEnd));    // Ctrl+E
        case 18: return handle(Key::of(K::Insert));    // Ctrl+R
        case 9: {                                      // Tab, Ctrl+I
          // Tab stops count from the start of the reply, not from the screen's left edge: position
          // 10 gives 8 - 2 = 6 blanks, position 16 gives 8. In overwrite mode the blanks replace
          // existing text.
          const std::size_t blanks = 8 - (position_ % 8);
          for (std::size_t i = 0; i < blanks; ++i) type(' ');
          return true;
        }
        case 21:  // Ctrl+U
        case 27: return handle(Key::of(K::Escape));
        case 3: return handle(Key::of(K::Break));  // Ctrl+C
        case 10: return true;                      // Ctrl+J: ignored
        // Reached by bytes 0, 7, 12, 20, 30 and 31.
        default: beep(); return true;
      }
    }
    case K::Backspace:
      if (position_ > 0) {
        --position_;
        erase(position_);
      } else {
        // At the start of the reply there is nothing to the left, so Backspace removes the first
        // byte instead.
        erase(0);
      }
      return true;
    case K::Delete: erase(position_); return true;
    case K::Left:
      if (position_ > 0) --position_;
      return true;
    case K::Right:
      if (position_ < reply_.size()) {
        ++position_;
      } else {
        // At the end, Right lengthens the reply by a blank, or beeps once it is full.
        type(' ');
      }
      return true;
    case K::Home: position_ = 0; return true;
    case K::End: position_ = reply_.size(); return true;
    case K::CtrlLeft: wordLeft(); return true;
    case K::CtrlRight: wordRight(); return true;
    case K::CtrlEnd: reply_.erase(position_); return true;
    case K::Insert: insert_ = !insert_; return true;
    case K::Escape:
      reply_.clear();
      position_ = 0;
      return true;
    case K::Function: return true;
    case K::Break:
      // The exception skips the end of run(), so the due beep and the final cursor position are
      // settled here first.
      soundBeep();
      position_ = reply_.size();
      placeCursor(position_);
      keys_.discardTypeAhead();
      throw BreakRequest{};
    case K::Refused: beep(); return true;
  }
  return true;
}

void LineEditor::beep() { beepDue_ = true; }

void LineEditor::soundBeep() {
  if (beepDue_) display_.beep();
  beepDue_ = false;
}

void LineEditor::type(unsigned char byte) {
  const char c = static_cast<char>(byte);
  // Overwriting adds no length, so it still works in a full reply; the limit below concerns only
  // inserting and appending.
  if (position_ < reply_.size() && !insert_) {
    reply_[position_++] = c;
    return;
  }
  if (reply_.size() >= MaxReplyLength) {
    beep();
    return;
  }
  reply_.insert(reply_.begin() + static_cast<std::ptrdiff_t>(position_), c);
  ++position_;
}

void LineEditor::erase(std::size_t at) {
  if (at < reply_.size()) reply_.erase(at, 1);
}

// Separators go first, then the word before them: in "ab, cd" position 6 moves to 4, and 4 moves
// to 0.
void LineEditor::wordLeft() {
  std::size_t p = position_;
  while (p > 0 && !isWordByte(static_cast<unsigned char>(reply_[p - 1]))) --p;
  while (p > 0 && isWordByte(static_cast<unsigned char>(reply_[p - 1]))) --p;
  position_ = p;
}

void LineEditor::wordRight() {
  std::size_t p = position_;
  const std::size_t n = reply_.size();
  while (p < n && isWordByte(static_cast<unsigned char>(reply_[p]))) ++p;
  while (p < n && !isWordByte(static_cast<unsigned char>(reply_[p]))) ++p;
  position_ = p;
}

void LineEditor::cellOf(std::size_t i, int& row, int& column) const {
  // Counts cells from 0 across rows. With 80 columns, origin row 24, column 79 and i = 3 give 1840
  // + 78 + 3 = 1921, which is row 25, column 2.
  const long linear = static_cast<long>(originRow_ - 1) * ScreenColumns + (originColumn_ - 1) +
                      static_cast<long>(i);
  row = static_cast<int>(linear / ScreenColumns) + 1;
  column = static_cast<int>(linear % ScreenColumns) + 1;
}

void LineEditor::redraw() {
  // Rewrite the whole reply through the character writer, which wraps and
  // scrolls as needed; the display only sends the cells that changed.
  const std::uint64_t scrollsBefore = screen_.scrollCount();
  screen_.setCursor(originRow_, originColumn_);
  // A reply never holds byte 13 (it is Enter), so every byte is a cell.
  for (char c : reply_) screen_.writeByte(static_cast<unsigned char>(c));
  // Must precede the blanking and cursor placement, which compute cells from the origin. A reply
  // starting in row 25 that scrolls once now starts in row 24.
  originRow_ -= static_cast<int>(screen_.scrollCount() - scrollsBefore);
  // Blanks what a longer reply left behind: after 10 drawn bytes and 7 now, cells 7 to 9.
  for (std::size_t i = reply_.size(); i < drawnLength_; ++i) {
    int row = 0;
    int column = 0;
    cellOf(i, row, column);
    if (row >= 1 && row <= ScreenRows) screen_.putCell(row, column, ' ');
  }
  drawnLength_ = reply_.size();
  placeCursor(position_);
}

void LineEditor::placeCursor(std::size_t position) {
  int row = 0;
  int column = 0;
  if (position < reply_.size()) {
    cellOf(position, row, column);
  } else if (reply_.empty()) {
    row = originRow_;
    column = originColumn_;
  } else {
    // Goes by the last byte because the next cell may not exist: 80 bytes from row 25, column 1
    // give column 81 there, not row 26.
    cellOf(position - 1, row, column);
    ++column;  // behind the last byte; 81 is the row-full state
  }
  if (row < 1) row = 1;
  screen_.setCursor(row, column);
}

}  // namespace qb
