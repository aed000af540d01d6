// The cells of one 80-column screen row that are taken, a bit for each
// column, in two words: asking whether a stretch of columns is free, or
// taking it, costs a few mask operations however long the stretch is.
// Measured against a std::bitset<80> tested and set column by column: that
// made the whole scripted worst-case run 1.6% slower (median of per-round
// ratios, 2001 paired rounds, twice) and the in-process session benchmark
// (transcriptSession) 9.5% slower.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qb {

namespace rowcells {

inline constexpr int Columns = 80;

// Two words of column bits: column c is bit (c - 1) % 64 of word (c - 1) / 64.
using Bits = std::array<std::uint64_t, 2>;

// Below[n]: the bits of columns 1 to n, so that the stretch from `first` to
// `last` is Below[last] & ~Below[first - 1].
constexpr std::array<Bits, Columns + 1> makeBelow() {
  std::array<Bits, Columns + 1> below{};
  for (std::size_t n = 1; n < below.size(); ++n) {
    const std::size_t column = n - 1;  // from 0
    below[n] = below[column];
    below[n][column / 64] |= std::uint64_t{1} << (column % 64);
  }
  return below;
}
inline constexpr std::array<Bits, Columns + 1> Below = makeBelow();

}  // namespace rowcells

class RowCells {
 public:
  static constexpr int Columns = rowcells::Columns;

  // Whether any column from `first` to `last` (1 to 80, first <= last) is
  // taken.
  bool anyTaken(int first, int last) const {
    const rowcells::Bits& upTo = rowcells::Below[last];
    const rowcells::Bits& before = rowcells::Below[first - 1];
    return ((bits_[0] & upTo[0] & ~before[0]) | (bits_[1] & upTo[1] & ~before[1])) != 0;
  }
  // Takes the columns from `first` to `last` (1 to 80, first <= last).
  void take(int first, int last) {
    const rowcells::Bits& upTo = rowcells::Below[last];
    const rowcells::Bits& before = rowcells::Below[first - 1];
    bits_[0] |= upTo[0] & ~before[0];
    bits_[1] |= upTo[1] & ~before[1];
  }
  void reset() { bits_ = {}; }

 private:
  rowcells::Bits bits_{};
};

}  // namespace qb
