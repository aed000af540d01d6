// Brings a terminal from what it shows to what the screen model holds.
//
// The renderer does no I/O: it keeps a shadow of the terminal (the 80 x 25
// cells, each known or unknown, the cursor and the scroll region) and
// returns the bytes to send.  The model is drawn at the top-left corner.
// A terminal of 24 rows shows model rows 1-24 only: row 25, which the
// program's own output never reaches, is not drawn there, and nothing
// addresses a row below the terminal's last.  Cells go out as their code
// page 437 glyphs, in UTF-8 or the ASCII fallback, so no byte of the model
// ever reaches the terminal as a control byte: a name holding ESC or BEL is
// shown, never obeyed.
//
// Every control sequence the program sends to a terminal, its cost in
// bytes, and why (all of them ECMA-48 / VT100 or xterm's, which every
// current terminal speaks; the program never draws on the alternate screen,
// so the last screen stays visible at the end):
//   ESC [ r ; c H   CUP (3 to 8), cursor to row r, column c ("ESC [ r H" for
//                   column 1, "ESC [ H" for 1,1): moves between changed
//                   cells and places the cursor where the model has it, where
//                   no shorter move below does.  The only move sent right
//                   after a glyph in column 80, where terminals differ in
//                   what the others do.  On a terminal wider than 80 columns
//                   the cursor stands in column 81 after that glyph, outside
//                   the model: where it is to stay there, a CUP puts it back
//                   on column 80, and counts in the cost of the update.
//   BS (0x08, 1)    one column left within the row (never from column 1).
//   ESC [ n C       CUF (3 to 5), n columns right within the row ("ESC [ C"
//                   for 1).
//   ESC [ n D       CUB (3 to 5), n columns left within the row ("ESC [ D"
//                   for 1).
//   CR (0x0D, 1)    to column 1 of the same row; CR LF to column 1 of the
//                   next row (never from row 24, where LF scrolls).  A move
//                   may also write again the glyphs the terminal shows.
//   ESC [ K         EL (3), erases from the cursor to the end of the row,
//                   when that is shorter than writing blanks.
//   LF (0x0A, 1)    at row 24, the bottom margin: scrolls rows 1-24 up by
//                   one, as the model does, so what the terminal shows there
//                   (another program's output included) scrolls with it.
//                   Always sent at column 1, so CR-LF output translation
//                   changes nothing.  At the last row of the hand-over's
//                   region (25, or 24 on a terminal of 24 rows), when the
//                   terminal did not say where another program left the
//                   cursor, it pushes that program's output up out of the
//                   way.
//   ESC [ 1 ; 24 r  DECSTBM (7), scroll region rows 1-24: row 25 stays put
//                   when rows 1-24 scroll.  It homes the cursor.
//   ESC [ 1 ; n r   DECSTBM (7) while another program has the terminal, n
//                   the terminal's rows up to 25 (so 25, or 24 on a
//                   terminal of 24 rows): its output scrolls inside the rows
//                   of the model the terminal shows.
//   ESC [ r         DECSTBM (3) reset to the whole terminal, at the end of
//                   the program, before the notice for a small terminal, and
//                   while another program that has the terminal is stopped
//                   (the shell has it then).
//   ESC 7 / ESC 8   DECSC / DECRC (2 each), around DECSTBM while another
//                   program has the terminal (stopped and continued, or a
//                   signal's restore), so the cursor stays where that
//                   program left it.
//   ESC [ 2 J       ED (4), erases the whole terminal: the first update, a
//                   redraw after a resize, the notice, and a clear of the
//                   model where that is shorter than writing over what the
//                   terminal shows (always where the cells are not known).
//   ESC [ 1 J       ED (4), erases from the top to the cursor: placed at
//                   row 24, column 80, it blanks rows 1-24 and leaves row
//                   25, where that is shorter than scrolling or writing over
//                   them.
//   ESC [ 6 n       DSR (4), asks where the cursor is after another program
//                   has written; the terminal answers ESC [ r ; c R.
//   BEL (0x07, 1)   the beep for a refused key, and for keys typed while the
//                   notice for a small terminal shows (one for each burst).
//   CAN (0x18, 1)   ends any sequence a signal may have cut short, before
//                   the restore that a terminating signal sends.
// What another program may have left set is reset when the terminal is
// taken back after a directory listing and in the first update of a run,
// so the program's text never comes out in its colours, its character set
// or its modes, and its keys come in their usual forms (51 bytes in all,
// 56 with ESC [ ? 6 l, 72 with the alternate screen's 16 too):
//   ESC [ ? 1049 h ESC [ ? 1049 l
//                   (16) the alternate screen entered and left again, which
//                   leaves it when the other program left it in use.
//                   Leaving it restores the cursor saved on entering it, and
//                   several terminals do that even when the alternate screen
//                   is not in use, from whatever was saved last (or from the
//                   top-left corner); entering it first, which does nothing
//                   where it is in use already, makes that saved cursor the
//                   current one.  Since the cursor may move, this is sent
//                   first: before the cursor position request of a
//                   take-back, and before the other resets, which undo what
//                   a restored cursor may bring along (attributes, the
//                   character set, DECOM).
//   ESC [ m         SGR 0 (3), normal character attributes (no colour,
//                   blink, reverse ...); erasing fills with them too.
//   ESC ( B, SI     (3 + 1) G0 is US-ASCII and is in use (not a line-drawing
//                   set, nor G1 shifted in by SO).
//   ESC [ 4 l       IRM off (4): glyphs replace cells instead of pushing the
//                   rest of the row right.
//   ESC [ ? 9 ; 1000 ; 1002 ; 1003 ; 2004 l
//                   (25) mouse reporting (X10, normal, button and any-event
//                   tracking) and bracketed paste off, so no mouse report or
//                   paste bracket arrives as keys.
//   ESC [ ? 7 ; 25 h
//                   (8) DECAWM on (glyphs wrap at the last column, which the
//                   renderer's cursor tracking counts on) and DECTCEM on
//                   (the cursor is shown).
//   ESC [ ? 1 l     DECCKM off (5): the cursor keys send ESC [ A ... again,
//                   not ESC O A ..., as the shell expects them at the end.
//   ESC >           DECKPNM (2): the keypad sends its digits and Enter as
//                   themselves again, not as ESC O sequences.
//   ESC [ ? 6 l     DECOM off (5): cursor addresses count from the top of
//                   the terminal, not of the scroll region.  It homes the
//                   cursor, so it is sent only where a CUP or DECSTBM
//                   follows, and is left out of the restore a signal sends
//                   during a listing.
#pragma once

#include <array>
#include <string>

#include "console/posix/cp437.h"
#include "console/screen.h"

namespace qb {

// The smallest terminal the model is drawn on; a smaller one shows only a
// notice asking for more room.  Row 25 may be missing: nothing the program
// prints reaches it.
inline constexpr int SmallestTerminalRows = ScrollRows;
inline constexpr int SmallestTerminalColumns = ScreenColumns;

class Renderer {
 public:
  explicit Renderer(GlyphSet glyphs = GlyphSet::Utf8);

  // The terminal's size, at least 80 x 24 (80 x 25 until told otherwise).
  // On 24 rows model row 25 is not drawn and no move goes below row 24; on
  // more than 80 columns the cursor is never left in column 81.  A change
  // takes effect with the next update; what the terminal shows should be
  // forgotten with it (invalidate()).
  void setTerminalSize(int rows, int columns);

  // The bytes that make the terminal show `screen`: `scrolls` is how often
  // rows 1-24 scrolled and `cleared` whether the model was cleared since the
  // last update (scrolls before the clear do not count).  Only cells that
  // differ from what the terminal shows are sent, a clear included, by the
  // shortest of a few ways (scrolling first, erasing first, or neither);
  // cells not known to the renderer count as differing, and foreign cells
  // are never drawn or erased.  The first update after construction or
  // invalidate() erases the terminal and draws everything.
  std::string render(const Screen& screen, int scrolls, bool cleared);

  // Forgets what the terminal shows (after a resize, the notice, ...).
  void invalidate();
  // Another program had the terminal and nothing was sent after it (the
  // terminal was too small): the next update resets what it may have set.
  void settingsUnknown() { resetDue_ = true; }

  // Before another program writes to the terminal: the scroll region
  // becomes the model's rows the terminal shows (1-25, or 1-24 on 24 rows)
  // and the cursor stands where the model has it.
  std::string handOver(const Screen& screen);
  // Sent when the terminal is taken back, before cursorReportRequest():
  // the alternate screen left, which may move the cursor.
  static std::string leaveAlternateScreen();
  // The cursor position request sent when the terminal is taken back.
  static std::string cursorReportRequest();
  // After the other program, given where the terminal says its cursor is
  // (`row` and `column` 1-based, or 0 and 0 without an answer): what it may
  // have set is reset, the scroll region is rows 1-24 again and the cursor
  // is put where the model is to go on, which `row` and `column` then hold
  // (the hand-over's last row at most, column 80 at most).  Without an
  // answer the cursor goes to that last row, where a line end pushes
  // whatever the other program wrote up and out of the way, and the model
  // goes on from row 24.  Every cell becomes unknown (the model is all
  // foreign then), so foreign cells are left as the other program drew.
  std::string takeBack(int& row, int& column);
  // What a terminating signal sends while another program has the
  // terminal: CAN, the alternate screen left, the scroll region reset with
  // the cursor kept where that program left it, the resets but DECOM's,
  // and a line end.
  static std::string restoreWhileHandedOver();
  // While that program is stopped and the shell has the terminal: the
  // whole terminal scrolls, the cursor kept.  And when it goes on again, on
  // a terminal of `terminalRows`: the scroll region of the hand-over, the
  // cursor kept.
  static std::string regionWhileStopped();
  static std::string regionForHandOver(int terminalRows);

  // At the end: scroll region reset, cursor where the model has it.
  std::string finish(const Screen& screen);
  // What a terminating signal sends: CAN, scroll region reset, the model's
  // cursor, and a line end when that is not at column 1.
  std::string emergencyRestore(const Screen& screen) const;
  // The notice for a terminal smaller than 80 x 24, its words wrapped to
  // `columns`; it makes the whole shadow unknown.
  std::string smallTerminalNotice(int columns);
  // The end on a terminal smaller than 80 x 24: the terminal erased, then
  // the model's rows as lines of text (trailing blanks and empty rows at
  // the end left out), which wrap as the terminal wraps them.
  std::string finishSmall(const Screen& screen);
  static std::string bell();

 private:
  static constexpr short Unknown = -1;
  static int at(int row, int column) { return (row - 1) * ScreenColumns + (column - 1); }
  // What the terminal shows, as far as it is known.
  struct Shown {
    std::array<short, ScreenRows * ScreenColumns> cells;
    int row;
    int column;
  };
  Shown shown() const;
  void restore(const Shown& shown);
  static bool anyForeign(const Screen& screen, int rows);
  void scroll(const Screen& screen, int count);
  void eraseScrollArea(const Screen& screen);
  void eraseAll();
  bool differs(const Screen& screen, int row, int column) const;
  void draw(const Screen& screen);
  void drawRow(const Screen& screen, int row);
  int blanksCost(const Screen& screen, int row, int column) const;
  void moveTo(const Screen& screen, int row, int column);
  // Where the terminal shows the model's cursor.
  int visibleRow(const Screen& screen) const;
  int rewriteCost(const Screen& screen, int row, int from, int to) const;
  void rewrite(const Screen& screen, int column);
  void put(unsigned char byte);
  std::string_view glyph(unsigned char byte) const;

  GlyphSet glyphs_;
  bool valid_ = false;    // the terminal is erased and set up: shadow, region
  bool resetDue_ = true;  // another program's settings may be in force
  std::array<short, ScreenRows * ScreenColumns> shadow_{};
  int rows_ = ScreenRows;  // the model's rows the terminal has: 24 or 25
  bool wide_ = false;      // the terminal has columns beyond 80
  int row_ = 0;            // the terminal's cursor; 0 when unknown
  int column_ = 0;         // 81: after a glyph in column 80 (where the next one
                           // wraps on 80 columns; column 81 on more)
  std::string out_;
};

}  // namespace qb
