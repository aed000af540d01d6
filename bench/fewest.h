// The yardstick for the bytes sent to a terminal: the fewest bytes that
// bring it from what it shows to what the screen model holds.
//
// The fewest is taken over every way of the following shape, exactly, by
// dynamic programming: first at most one of an erase of the display
// (ED 2, or ED 0 / ED 1 from any row) or the model's scrolls (LF at the
// bottom margin; required when foreign cells have scrolled); then the rows
// top to bottom, each from the left, with CUP, CUF, CUB, BS, CR and LF for
// moves (no relative move from the row-full state), EL 0 or EL 2 for
// erasing, and glyphs, written again where that is shorter than a move;
// last the cursor placed where the model has it.  The scroll region costs
// its 7 bytes where it is not yet set.  Foreign cells are never written or
// erased.  Cells the terminal shows that are not known count as differing.
#pragma once

#include "console/posix/renderer.h"
#include "console/screen.h"
#include "vt.h"

namespace qb::bench {

// `scrolls`: how often rows 1 to 24 of the model scrolled since the
// terminal showed it (0 after a clear).
int fewestBytes(const Vt& before, const Screen& after, int scrolls, GlyphSet glyphs);

}  // namespace qb::bench
