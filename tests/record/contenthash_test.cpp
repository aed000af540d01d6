#include "record/contenthash.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace qb {
namespace {

// The value is the bytes' alone: however they are split among the calls
// (empty pieces, single bytes, words cut anywhere), it is the same.
TEST(ContentHash, TheSameBytesGiveTheSameValueHoweverTheyAreSplit) {
  std::mt19937 random(15);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string bytes(random() % 200, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    const std::uint64_t whole = ContentHash::of(bytes);
    ContentHash pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(random() % 20, bytes.size() - at);
      pieces.add(std::string_view(bytes).substr(at, n));
      at += n;
    }
    ASSERT_EQ(pieces.value(), whole) << "trial " << trial << ", " << bytes.size() << " bytes";
  }
  // Every cut of one content into two, and byte by byte.
  const std::string record = "\"Downloads\"\r\n3\r\n\"A.ZIP\"\r\n\"B.ZIP\"\r\n\"C.ZIP\"\r\n";
  for (std::size_t cut = 0; cut <= record.size(); ++cut) {
    ContentHash two;
    two.add(std::string_view(record).substr(0, cut));
    two.add(std::string_view(record).substr(cut));
    EXPECT_EQ(two.value(), ContentHash::of(record)) << "cut at " << cut;
  }
  ContentHash single;
  for (char c : record) single.add(std::string_view(&c, 1));
  EXPECT_EQ(single.value(), ContentHash::of(record));
}

// A change anywhere shows: every single bit flipped, a byte added or
// taken away at either end, runs of zero bytes of each length, two bytes
// swapped.
TEST(ContentHash, EveryLittleChangeGivesAnotherValue) {
  const std::string record = "\"Downloads\"\r\n3\r\n\"A.ZIP\"\r\n\"B.ZIP\"\r\n\"C.ZIP\"\r\n";
  std::set<std::uint64_t> seen{ContentHash::of(record)};
  std::size_t made = 1;
  auto see = [&](const std::string& bytes) {
    seen.insert(ContentHash::of(bytes));
    ++made;
  };
  for (std::size_t i = 0; i < record.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = record;
      changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
      see(changed);
    }
  }
  see(record + '\0');
  see('\0' + record);
  see(record.substr(1));
  see(record.substr(0, record.size() - 1));
  for (std::size_t n = 0; n <= 24; ++n) see(std::string(n, '\0'));
  std::string swapped = record;
  std::swap(swapped[3], swapped[11]);
  see(swapped);
  EXPECT_EQ(seen.size(), made);
}

}  // namespace
}  // namespace qb
