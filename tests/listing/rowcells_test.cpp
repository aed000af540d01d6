/*
 * Checks RowCells, which marks stretches of an 80-column row as taken, against what a cell-by-cell
 * reading gives. One test takes each possible stretch of a fresh row and probes every column; the
 * other gives the same random stretches to RowCells and to PlainRow and compares their answers
 * before each take. Columns count from 1, and both ends of a stretch belong to it.
 */
#include "listing/rowcells.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>

namespace qb {
namespace {

// The plain form, a cell at a time, that the masks must agree with.
struct PlainRow {
  // Column c is bit c - 1, so columns 1 to 80 fill bits 0 to 79.
  std::bitset<80> cells;
  bool anyTaken(int first, int last) const {
    for (int c = first; c <= last; ++c) {
      if (cells[c - 1]) return true;
    }
    return false;
  }
  void take(int first, int last) {
    for (int c = first; c <= last; ++c) cells.set(c - 1);
  }
};

TEST(RowCells, EveryStretchOfAnEmptyRowIsFreeAndTakesOnlyItsOwnCells) {
  for (int first = 1; first <= 80; ++first) {
    for (int last = first; last <= 80; ++last) {
      RowCells row;
      ASSERT_FALSE(row.anyTaken(first, last)) << first << "-" << last;
      row.take(first, last);
      for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(row.anyTaken(c, c), c >= first && c <= last)
            << "took " << first << "-" << last << ", column " << c;
      }
    }
  }
}

TEST(RowCells, AgreesWithTheCellByCellFormOverRandomStretches) {
  std::mt19937 random(15);
  std::uniform_int_distribution<int> column(1, 80);
  for (int trial = 0; trial < 2000; ++trial) {
    RowCells fast;
    PlainRow plain;
    for (int step = 0; step < 6; ++step) {
      int a = column(random);
      int b = column(random);
      if (a > b) std::swap(a, b);
      // Every query between the takes, so that each bit counts.
      for (int first = 1; first <= 80; first += 7) {
        for (int last = first; last <= 80; last += 5) {
          ASSERT_EQ(fast.anyTaken(first, last), plain.anyTaken(first, last))
              << "trial " << trial << ", " << first << "-" << last;
        }
      }
      fast.take(a, b);
      plain.take(a, b);
    }
    // After six takes, reset() must leave all 80 cells free again.
    fast.reset();
    ASSERT_FALSE(fast.anyTaken(1, 80));
  }
}

}  // namespace
}  // namespace qb
