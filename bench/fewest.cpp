#include "fewest.h"

#include <algorithm>
#include <vector>

#include "console/posix/cp437.h"

namespace qb::bench {

namespace {

constexpr int Inf = 1 << 28;
constexpr int Pending = ScreenColumns + 1;  // the row-full state, as a column
using Cells = std::array<short, ScreenRows * ScreenColumns>;

int digits(int n) { return n >= 10 ? 2 : 1; }
// ESC [ r ; c H with the defaults left out.
int cup(int row, int column) {
  if (row == 1 && column == 1) return 3;
  return 3 + digits(row) + (column == 1 ? 0 : 1 + digits(column));
}
// ESC [ n C or ESC [ n D ("ESC [ C" for 1).
int relative(int n) { return n == 1 ? 3 : 3 + digits(n); }
// From column `from` to `to` of one row by moves alone.
int inRow(int from, int to) {
  if (to == from) return 0;
  const int viaReturn = to == 1 ? 1 : 1 + relative(to - 1);
  if (to < from) return std::min({from - to, relative(from - to), viaReturn});
  return std::min(relative(to - from), viaReturn);
}

struct Cursor {
  int row;
  int column;  // Pending: the row-full state
};

// One start: the cells after an erase or scrolls, where the cursor stands,
// and what that cost.
struct Start {
  Cells cells;
  Cursor cursor;
  int cost;
};

class Planner {
 public:
  Planner(const Screen& screen, GlyphSet glyphs) : screen_(screen) {
    for (int r = 1; r <= ScreenRows; ++r) {
      for (int c = 1; c <= ScreenColumns; ++c) {
        const int i = Vt::at(r, c);
        target_[static_cast<std::size_t>(i)] =
            static_cast<short>(shownAs(screen.cell(r, c), glyphs));
        length_[static_cast<std::size_t>(i)] =
            glyphs == GlyphSet::Ascii ? 1 : static_cast<int>(cp437Utf8(screen.cell(r, c)).size());
      }
    }
  }

  // The fewest bytes from `start`.
  int cost(const Start& start) const {
    std::array<int, Pending + 1> best;
    best.fill(Inf);
    best[static_cast<std::size_t>(start.cursor.column)] = start.cost;
    int row = start.cursor.row;
    for (int r = 1; r <= ScreenRows; ++r) {
      if (!anyDiffering(start.cells, r, 1)) continue;
      best = doRow(start.cells, r, row, best);
      row = r;
    }
    return place(start.cells, row, best);
  }

  bool foreign(int r, int c) const { return screen_.foreign(r, c); }
  bool blankTarget(int r, int c) const { return target(r, c) == ' '; }

 private:
  int target(int r, int c) const { return target_[static_cast<std::size_t>(Vt::at(r, c))]; }
  int length(int r, int c) const { return length_[static_cast<std::size_t>(Vt::at(r, c))]; }
  bool differs(const Cells& cells, int r, int c) const {
    return !foreign(r, c) && cells[static_cast<std::size_t>(Vt::at(r, c))] != target(r, c);
  }
  bool anyDiffering(const Cells& cells, int r, int from) const {
    for (int c = from; c <= ScreenColumns; ++c) {
      if (differs(cells, r, c)) return true;
    }
    return false;
  }

  // The cost of standing on row r, column s, nothing of the row done yet,
  // from the states of the row before.
  std::array<int, Pending + 1> arrive(int r, int row,
                                      const std::array<int, Pending + 1>& best) const {
    std::array<int, Pending + 1> at;
    at.fill(Inf);
    const int least = *std::min_element(best.begin(), best.end());
    for (int s = 1; s <= ScreenColumns; ++s) {
      int v = least + cup(r, s);
      for (int e = 1; e <= ScreenColumns; ++e) {
        if (best[static_cast<std::size_t>(e)] >= Inf) continue;
        if (r == row) {
          v = std::min(v, best[static_cast<std::size_t>(e)] + inRow(e, s));
        } else if (r > row && r <= ScrollRows) {
          v = std::min(v, best[static_cast<std::size_t>(e)] + (r - row) + inRow(e, s));
        }
      }
      at[static_cast<std::size_t>(s)] = v;
    }
    return at;
  }

  std::array<int, Pending + 1> doRow(const Cells& cells, int r, int row,
                                     const std::array<int, Pending + 1>& best) const {
    const auto at = arrive(r, row, best);
    std::array<int, Pending + 1> out;
    out.fill(Inf);
    work(cells, r, at, 0, out);
    bool anyForeign = false;
    for (int c = 1; c <= ScreenColumns; ++c) anyForeign = anyForeign || foreign(r, c);
    if (!anyForeign) {  // EL 2 first, wherever the cursor arrives
      Cells blank = cells;
      for (int c = 1; c <= ScreenColumns; ++c) blank[static_cast<std::size_t>(Vt::at(r, c))] = ' ';
      work(blank, r, at, 4, out);
    }
    return out;
  }

  // The row from the arrival costs `at` (plus `extra`), into the exit
  // costs `out`, by column.
  void work(const Cells& cells, int r, const std::array<int, Pending + 1>& at, int extra,
            std::array<int, Pending + 1>& out) const {
    // The row may be entered up to its first differing cell (anywhere when
    // none differs).
    int first = ScreenColumns;
    for (int c = 1; c <= ScreenColumns; ++c) {
      if (differs(cells, r, c)) {
        first = c;
        break;
      }
    }
    std::array<int, Pending + 1> cur;
    cur.fill(Inf);
    for (int s = 1; s <= first; ++s)
      cur[static_cast<std::size_t>(s)] = at[static_cast<std::size_t>(s)] + extra;
    // next[c]: the first differing cell from c on (81 when none).
    std::array<int, Pending + 2> next;
    next[Pending] = Pending;
    for (int c = ScreenColumns; c >= 1; --c) {
      next[static_cast<std::size_t>(c)] =
          differs(cells, r, c) ? c : next[static_cast<std::size_t>(c + 1)];
    }
    // blankEnd[c]: every cell from c on is the model's own and blank.
    std::array<bool, Pending + 1> blankEnd;
    blankEnd[Pending] = true;
    for (int c = ScreenColumns; c >= 1; --c) {
      blankEnd[static_cast<std::size_t>(c)] =
          blankEnd[static_cast<std::size_t>(c + 1)] && !foreign(r, c) && blankTarget(r, c);
    }
    const auto lower = [](int& slot, int v) { slot = std::min(slot, v); };
    for (int c = 1; c <= ScreenColumns; ++c) {
      const int v = cur[static_cast<std::size_t>(c)];
      if (v >= Inf) continue;
      const int n = next[static_cast<std::size_t>(c)];
      if (n == Pending) lower(out[static_cast<std::size_t>(c)], v);  // done
      if (n != Pending && blankEnd[static_cast<std::size_t>(c)])
        lower(out[static_cast<std::size_t>(c)], v + 3);
      if (!foreign(r, c)) {
        const int w = v + length(r, c);
        lower(c == ScreenColumns ? out[Pending] : cur[static_cast<std::size_t>(c + 1)], w);
      }
      for (int j = c + 1; n != Pending && j <= n; ++j) {
        lower(cur[static_cast<std::size_t>(j)], v + relative(j - c));
      }
    }
  }

  // The cursor to where the model has it.
  int place(const Cells& cells, int row, const std::array<int, Pending + 1>& best) const {
    const int r = screen_.row();
    const int c = std::min(screen_.column(), ScreenColumns);
    const auto glyphs = [&](int from, int to) {  // columns from .. to - 1 of row r, written again
      int n = 0;
      for (int k = from; k < to; ++k) {
        if (foreign(r, k) || cells[static_cast<std::size_t>(Vt::at(r, k))] == Vt::Unknown)
          return Inf;
        n += length(r, k);
      }
      return n;
    };
    const auto within = [&](int e) {
      int v = inRow(e, c);
      if (c > e) v = std::min(v, glyphs(e, c));
      return std::min(v, 1 + glyphs(1, c));
    };
    int total = Inf;
    for (int e = 1; e <= Pending; ++e) {
      const int v = best[static_cast<std::size_t>(e)];
      if (v >= Inf) continue;
      int move = cup(r, c);
      if (e == Pending) {
        if (row == r && c == ScreenColumns) move = 0;
      } else if (row == r) {
        move = std::min(move, within(e));
      } else if (r > row && r <= ScrollRows) {
        move = std::min(move, (r - row) + within(e));
      }
      total = std::min(total, v + move);
    }
    return total;
  }

  const Screen& screen_;
  std::array<short, ScreenRows * ScreenColumns> target_{};
  std::array<int, ScreenRows * ScreenColumns> length_{};
};

// Moves alone from the cursor to (row, column), for placing an erase.
int moveCost(const Cursor& from, int row, int column) {
  int v = cup(row, column);
  if (from.column == Pending) return v;
  if (from.row == row) return std::min(v, inRow(from.column, column));
  if (row > from.row && row <= ScrollRows)
    v = std::min(v, (row - from.row) + inRow(from.column, column));
  return v;
}

}  // namespace

int fewestBytes(const Vt& before, const Screen& after, int scrolls, GlyphSet glyphs) {
  const Planner planner(after, glyphs);
  Cursor cursor{before.row, before.pending ? Pending : before.column};
  int base = 0;
  if (before.top != 1 || before.bottom != ScrollRows) {
    base = 7;  // ESC [ 1 ; 24 r, which homes the cursor
    cursor = {1, 1};
  }
  const auto foreignIn = [&](int first, int last) {
    for (int r = first; r <= last; ++r) {
      for (int c = 1; c <= ScreenColumns; ++c) {
        if (planner.foreign(r, c)) return true;
      }
    }
    return false;
  };
  std::vector<Start> starts;
  const bool mustScroll = scrolls > 0 && foreignIn(1, ScrollRows);
  if (!mustScroll) starts.push_back({before.cells, cursor, base});
  if (scrolls > 0 && scrolls < ScrollRows) {
    Cells shifted = before.cells;
    for (int k = 0; k < scrolls; ++k) {
      std::copy(shifted.begin() + ScreenColumns, shifted.begin() + ScrollRows * ScreenColumns,
                shifted.begin());
      std::fill(shifted.begin() + (ScrollRows - 1) * ScreenColumns,
                shifted.begin() + ScrollRows * ScreenColumns, ' ');
    }
    starts.push_back({shifted, {ScrollRows, 1}, base + cup(ScrollRows, 1) + scrolls});
    if (cursor.column != Pending && cursor.row <= ScrollRows) {
      starts.push_back(
          {shifted, {ScrollRows, cursor.column}, base + (ScrollRows - cursor.row) + scrolls});
    }
  }
  if (!mustScroll) {
    if (!foreignIn(1, ScreenRows)) {
      Cells blank;
      blank.fill(' ');
      starts.push_back({blank, cursor, base + 4});
    }
    for (int r = 1; r <= ScreenRows; ++r) {  // ED 0 at the start of row r
      if (foreignIn(r, ScreenRows)) continue;
      Cells cells = before.cells;
      std::fill(cells.begin() + Vt::at(r, 1), cells.end(), ' ');
      starts.push_back({cells, {r, 1}, base + moveCost(cursor, r, 1) + 3});
    }
    for (int r = 1; r <= ScrollRows; ++r) {  // ED 1 at the end of row r
      if (foreignIn(1, r)) break;
      Cells cells = before.cells;
      std::fill(cells.begin(), cells.begin() + Vt::at(r, ScreenColumns) + 1, ' ');
      starts.push_back({cells, {r, ScreenColumns}, base + moveCost(cursor, r, ScreenColumns) + 4});
    }
  }
  int fewest = Inf;
  for (const Start& s : starts) fewest = std::min(fewest, planner.cost(s));
  return fewest;
}

}  // namespace qb::bench
