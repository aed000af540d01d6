#include "entry/sorting.h"

#include <algorithm>
#include <cstdint>

#include "console/failure.h"
#include "console/steps.h"

namespace qb {

namespace {

// Sorts the positions by their names, stably, and counts for each
// position how many names in front of it in the list are greater: a
// bottom-up merge sort that leaves two neighbouring runs alone when they
// are in order already, so a record that is nearly in order (the usual
// case: a sorted record and a few new names) costs little more than one
// look at each pair.  Every name in front of another meets it in exactly
// one merge, in the first run while the other is in the second; a name of
// the second run taken while k of the first are left has k greater names
// in front (equal names go from the first run first), and runs left alone
// have none.  Measured: merging every pair of runs, in order or not, made
// the sort of the worst case (fastPath/worstCase) 2.0x slower (34 to 67 us)
// and the whole scripted worst-case run 1.2% to 2.2% slower (median of
// per-round ratios, 2001 paired rounds).
void sortPositions(std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& greaterInFront,
                   std::span<const Text> names) {
  const auto less = [&names](std::uint32_t a, std::uint32_t b) {
    return textLess(names[a], names[b]);
  };
  const std::size_t n = order.size();
  std::vector<std::uint32_t> merged(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t low = 0; low + width < n; low += 2 * width) {
      const std::size_t middle = low + width;
      const std::size_t last = std::min(low + 2 * width, n);
      if (!less(order[middle], order[middle - 1])) continue;
      std::size_t a = low;
      std::size_t b = middle;
      std::size_t out = low;
      while (a < middle && b < last) {
        if (less(order[b], order[a])) {
          greaterInFront[order[b]] += static_cast<std::uint32_t>(middle - a);
          merged[out++] = order[b++];
        } else {
          merged[out++] = order[a++];
        }
      }
      while (a < middle) merged[out++] = order[a++];
      // What is left of the second run stands in its place already.
      std::copy(merged.begin() + static_cast<std::ptrdiff_t>(low),
                merged.begin() + static_cast<std::ptrdiff_t>(out),
                order.begin() + static_cast<std::ptrdiff_t>(low));
    }
  }
}

}  // namespace

int sortNames(std::span<Text> names) {
  const std::size_t n = names.size();
  // The final order, stable so that equal names keep their order.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // For each name in list order, how many names before it are greater.
  std::vector<std::uint32_t> greaterInFront(n, 0);
  sortPositions(order, greaterInFront, names);
  std::uint32_t mostGreaterInFront = 0;
  for (const std::uint32_t g : greaterInFront) mostGreaterInFront = std::max(mostGreaterInFront, g);
  // The names into their places, one cycle of the order at a time, with no
  // second list: position k takes the name at order[k].
  for (std::size_t k = 0; k < n; ++k) {
    if (order[k] == k) continue;
    Text held = std::move(names[k]);
    std::size_t j = k;
    while (order[j] != k) {
      const std::size_t from = order[j];
      names[j] = std::move(names[from]);
      order[j] = static_cast<std::uint32_t>(j);
      j = from;
    }
    names[j] = std::move(held);
    order[j] = static_cast<std::uint32_t>(j);
  }
  return static_cast<int>(mostGreaterInFront) + 1;
}

std::size_t removeDuplicates(std::span<Text> names, std::vector<Text>& notices) {
  // Runs of equal names, last run first; a run of k copies gives k - 1
  // notices.
  const std::size_t noticesBefore = notices.size();
  std::size_t end = names.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && textEqual(names[begin - 1], names[end - 1])) --begin;
    for (std::size_t copy = begin + 1; copy < end; ++copy) notices.push_back(names[begin]);
    end = begin;
  }
  // No copies (the usual case): every name stays where it is.  Measured:
  // running std::unique over the names all the same made fastPath/worstCase
  // 12% slower (34 to 38 us).
  if (notices.size() == noticesBefore) return names.size();
  return static_cast<std::size_t>(std::unique(names.begin(), names.end()) - names.begin());
}

void sortRecord(Console& console, Record& record) {
  enterStep(steps::Sorting);
  const std::span<Text> names = record.list.first(slotOf(record.recordCount));

  console.printText("Sorting.");
  const int passes = sortNames(names);
  // A dot for each pass.  A one-character text item needs a new line only
  // in the row-full state, where the character writer starts one anyway,
  // so the dots go through it as one run.
  console.writeRaw(std::string(static_cast<std::size_t>(passes), '.'));
  console.newLine();
  console.newLine();

  enterStep(steps::Duplicates);
  std::vector<Text> notices;
  const std::size_t kept = removeDuplicates(names, notices);
  for (const Text& name : notices) {
    console.printText(name + " was entered twice.  The duplicate has been removed.");
    console.newLine();
  }
  for (Text& left : names.subspan(kept)) left.clear();  // the slots the copies held
  record.recordCount = static_cast<float>(kept);
}

bool askToSave(Console& console, Record& record) {
  enterStep(steps::SaveQuestion);
  console.newLine();
  record.answer = console.inputString("Save new data? ");
  return answersYes(record.answer);
}

}  // namespace qb
