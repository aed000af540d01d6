// Brings a terminal from what it shows to what the screen model holds.
//
// The renderer does no I/O: it keeps a shadow of the terminal (the 80 x 25
// cells, each known or unknown, the cursor and the scroll region) and
// returns the bytes to send.  The model is drawn at the top-left corner.
// Cells go out as their code page 437 glyphs, in UTF-8 or the ASCII
// fallback, so no byte of the model ever reaches the terminal as a control
// byte: a name holding ESC or BEL is shown, never obeyed.
//
// Every control sequence the program sends to a terminal, and why (all of
// them ECMA-48 / VT100, which every current terminal speaks; the alternate
// screen is never used, so the last screen stays visible at the end):
//   ESC [ r ; c H   CUP, cursor to row r, column c ("ESC [ r H" for column 1,
//                   "ESC [ H" for 1,1): moves between changed cells and
//                   places the cursor where the model has it, where no
//                   shorter move below does.  The only move sent right after
//                   a glyph in column 80, where terminals differ in what the
//                   others do.
//   BS (0x08)       one column left within the row (never from column 1).
//   ESC [ n C       CUF, n columns right within the row ("ESC [ C" for 1).
//   ESC [ n D       CUB, n columns left within the row ("ESC [ D" for 1).
//   CR (0x0D)       to column 1 of the same row; CR LF to column 1 of the
//                   next row (never from row 24, where LF scrolls).  A move
//                   may also write again the glyphs the terminal shows.
//   ESC [ K         EL, erases from the cursor to the end of the row, when
//                   that is shorter than writing blanks.
//   LF (0x0A)       at row 24, the bottom margin: scrolls rows 1-24 up by
//                   one, as the model does, so what the terminal shows there
//                   (another program's output included) scrolls with it.
//                   Always sent at column 1, so CR-LF output translation
//                   changes nothing.  At row 25, when the terminal did not
//                   say where another program left the cursor, it pushes
//                   that program's output up out of the way.
//   ESC [ 1 ; 24 r  DECSTBM, scroll region rows 1-24: row 25 stays put when
//                   rows 1-24 scroll.  It homes the cursor.
//   ESC [ 1 ; 25 r  DECSTBM while another program has the terminal, so its
//                   output scrolls inside the 25 rows of the model.
//   ESC [ r         DECSTBM reset to the whole terminal, at the end of the
//                   program, before the notice for a small terminal, and
//                   while another program that has the terminal is stopped
//                   (the shell has it then).
//   ESC 7 / ESC 8   DECSC / DECRC, around DECSTBM while another program has
//                   the terminal (stopped and continued, or a signal's
//                   restore), so the cursor stays where that program left it.
//   ESC [ 2 J       ED, erases the whole terminal: the first update, a redraw
//                   after a resize, the notice, and a clear of the model
//                   where that is shorter than writing over what the
//                   terminal shows (always where the cells are not known).
//   ESC [ 1 J       ED, erases from the top to the cursor: placed at row 24,
//                   column 80, it blanks rows 1-24 and leaves row 25, where
//                   that is shorter than scrolling or writing over them.
//   ESC [ 6 n       DSR, asks where the cursor is after another program has
//                   written; the terminal answers ESC [ r ; c R.
//   BEL (0x07)      the beep for a refused key.
//   CAN (0x18)      ends any sequence a signal may have cut short, before the
//                   restore that a terminating signal sends.
// What another program may have left set is reset when the terminal is
// taken back after a directory listing and in the first update of a run,
// so the program's text never comes out in its colours, its character set
// or its modes (44 bytes in all, 49 with ESC [ ? 6 l):
//   ESC [ m         SGR 0, normal character attributes (no colour, blink,
//                   reverse ...); erasing fills with them too.
//   ESC ( B, SI     G0 is US-ASCII and is in use (not a line-drawing set,
//                   nor G1 shifted in by SO).
//   ESC [ 4 l       IRM off: glyphs replace cells instead of pushing the
//                   rest of the row right.
//   ESC [ ? 9 ; 1000 ; 1002 ; 1003 ; 2004 l
//                   mouse reporting (X10, normal, button and any-event
//                   tracking) and bracketed paste off, so no mouse report or
//                   paste bracket arrives as keys.
//   ESC [ ? 7 ; 25 h
//                   DECAWM on (glyphs wrap at the last column, which the
//                   renderer's cursor tracking counts on) and DECTCEM on
//                   (the cursor is shown).
//   ESC [ ? 6 l     DECOM off: cursor addresses count from the top of the
//                   terminal, not of the scroll region.  It homes the cursor,
//                   so it is sent only where a CUP or DECSTBM follows, and is
//                   left out of the restore a signal sends during a listing.
#pragma once

#include <array>
#include <string>

#include "console/posix/cp437.h"
#include "console/screen.h"

namespace qb {

class Renderer {
 public:
  explicit Renderer(GlyphSet glyphs = GlyphSet::Utf8);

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

  // Before another program writes to the terminal: the scroll region
  // becomes rows 1-25 and the cursor stands where the model has it.
  std::string handOver(const Screen& screen);
  // The cursor position request sent when the terminal is taken back.
  static std::string cursorReportRequest();
  // After the other program, given where the terminal says its cursor is
  // (`row` and `column` 1-based, or 0 and 0 without an answer): what it may
  // have set is reset, the scroll region is rows 1-24 again and the cursor
  // is put where the model is to go on, which `row` and `column` then hold
  // (row 25 at most, column 80 at most).  Without an answer the cursor goes
  // to row 25, where a line end pushes whatever the other program wrote up
  // and out of the way, and the model goes on from row 24.  Every cell
  // becomes unknown (the model is all foreign then), so foreign cells are
  // left as the other program drew.
  std::string takeBack(int& row, int& column);
  // What a terminating signal sends while another program has the
  // terminal: CAN, the scroll region reset with the cursor kept where that
  // program left it, the resets but DECOM's, and a line end.
  static std::string restoreWhileHandedOver();
  // While that program is stopped and the shell has the terminal: the
  // whole terminal scrolls, the cursor kept.  And when it goes on again:
  // the scroll region of the hand-over, rows 1-25, the cursor kept.
  static std::string regionWhileStopped();
  static std::string regionForHandOver();

  // At the end: scroll region reset, cursor where the model has it.
  std::string finish(const Screen& screen);
  // What a terminating signal sends: CAN, scroll region reset, the model's
  // cursor, and a line end when that is not at column 1.
  static std::string emergencyRestore(const Screen& screen);
  // The notice for a terminal smaller than 80 x 25, its words wrapped to
  // `columns`; it makes the whole shadow unknown.
  std::string smallTerminalNotice(int columns);
  // The end on a terminal smaller than 80 x 25: the terminal erased, then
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
  int rewriteCost(const Screen& screen, int row, int from, int to) const;
  void rewrite(const Screen& screen, int column);
  void put(unsigned char byte);
  std::string_view glyph(unsigned char byte) const;

  GlyphSet glyphs_;
  bool valid_ = false;    // the terminal is erased and set up: shadow, region
  bool resetDue_ = true;  // another program's settings may be in force
  std::array<short, ScreenRows * ScreenColumns> shadow_{};
  int row_ = 0;     // the terminal's cursor; 0 when unknown
  int column_ = 0;  // 81: after a glyph in column 80, where the next one wraps
  std::string out_;
};

}  // namespace qb
