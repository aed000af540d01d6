// The record of a run: the values every screen of a run works on.
//
// One Record lives for one run attempt; the load fills it, the entry,
// review, sorting and listing change it in place, and a failed load throws
// it away.  RecordList positions run from 1 to MaxRecords; positions 1 to
// recordCount are in use.  The counts are single-precision numbers, as they
// are shown; a value that addresses a slot is rounded half to even.
#pragma once

#include <span>
#include <vector>

#include "console/text.h"
#include "record/loadedfile.h"

namespace qb {

inline constexpr int MaxRecords = 3000;
inline constexpr int MaxSessionEntries = 200;
inline constexpr std::size_t MaxNameLength = 12;

class RecordList {
 public:
  RecordList() : slots_(MaxRecords + 1) {}
  // Position 1 to MaxRecords.
  Text& operator[](int position) { return slots_.at(static_cast<std::size_t>(position)); }
  const Text& operator[](int position) const {
    return slots_.at(static_cast<std::size_t>(position));
  }
  // Positions 1 to count, in place.
  std::span<Text> first(int count) {
    return std::span<Text>(slots_).subspan(1, static_cast<std::size_t>(count));
  }

 private:
  std::vector<Text> slots_;
};

struct Record {
  Text headerLine;
  float recordCount = 0;
  RecordList list;
  float sessionCount = 0;
  Text answer;
  LoadedFile loaded;  // set by the load, compared by the save
};

// The slot a single-precision value addresses: the nearest whole number, a
// half going to the even neighbour (58.5 -> 58, 59.5 -> 60).
int slotOf(float value);

}  // namespace qb
