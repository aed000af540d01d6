// The fast sort and duplicate removal against the literal exchange sort.
#include "entry/sorting.h"

#include <gtest/gtest.h>

#include <random>

#include "fakes/literal_sort.h"
#include "support/rows.h"
#include "support/run_harness.h"

namespace qb {
namespace {

// Duplicate removal over a whole vector: the copies go and their notices
// are returned.
std::vector<Text> removeDuplicates(std::vector<Text>& names) {
  std::vector<Text> notices;
  names.resize(qb::removeDuplicates(std::span<Text>(names), notices));
  return notices;
}

// Compares everything a user can notice: the number of passes, the names left and the order of the
// notices. The names are sorted first because duplicates are found as neighbours.
void expectSameAsLiteral(const std::vector<Text>& input, const std::string& label) {
  const test::LiteralResult expected = test::literalSortAndDeduplicate(input);
  std::vector<Text> names = input;
  const int passes = sortNames(names);
  const std::vector<Text> notices = removeDuplicates(names);
  EXPECT_EQ(passes, expected.passes) << label;
  EXPECT_EQ(names, expected.names) << label;
  EXPECT_EQ(notices, expected.notices) << label;
}

TEST(Sorting, NamedCases) {
  // In "lastBelongsFirst" the A moves one place left in each pass, so four passes swap and a fifth
  // finds nothing to do: 5 in all.
  const std::pair<const char*, std::vector<Text>> cases[] = {
      {"one", {"A.ZIP"}},
      {"sorted", {"A", "B", "C"}},
      {"reversedPair", {"B", "A"}},
      {"fourCopies", {"X", "X", "X", "X"}},
      {"threeCopies", {"B", "X", "X", "A", "X"}},
      {"twoPairs", {"B.ZIP", "A.ZIP", "B.ZIP", "A.ZIP"}},
      {"byteOrder", {"AB.ZIP", "A.ZIP", "a.zip", "A.ZIP", "1.ZIP", "A", "\xE9.ZIP", "~"}},
      {"prefixes", {"ABC", "AB", "A", "ABCD", "AB"}},
      {"lastBelongsFirst", {"B", "C", "D", "E", "A"}},
  };
  for (const auto& [label, names] : cases) expectSameAsLiteral(names, label);
}

TEST(Sorting, VisibleCountsOfTheExamples) {
  std::vector<Text> reversed{"B", "A"};
  // One pass swaps the pair and a second one finds nothing left to swap.
  EXPECT_EQ(sortNames(reversed), 2);
  std::vector<Text> copies{"X", "X", "X", "X"};
  // Equal names are not swapped, so the first pass is also the last.
  EXPECT_EQ(sortNames(copies), 1);
  EXPECT_EQ(removeDuplicates(copies), (std::vector<Text>{"X", "X", "X"}));
  EXPECT_EQ(copies, std::vector<Text>{"X"});
  std::vector<Text> pairs{"A.ZIP", "A.ZIP", "B.ZIP", "B.ZIP"};
  // The pair nearest the end is removed first, so B.ZIP is reported before A.ZIP.
  EXPECT_EQ(removeDuplicates(pairs), (std::vector<Text>{"B.ZIP", "A.ZIP"}));
  // A full record sorted but for one typed name that belongs first.
  std::vector<Text> worst;
  for (const std::string& n : test::numberedNames(2999, 2)) worst.push_back(n);
  worst.push_back("F0001.ZIP");
  // The last name passes 2999 others, one in each pass, and one more pass without a swap ends the
  // sort: 3000.
  EXPECT_EQ(sortNames(worst), 3000);
}

TEST(Sorting, RandomAndAdversarialInputsMatchTheLiteralSort) {
  // The fixed seed gives the same inputs in every run, so the round number in a failure is enough
  // to find the case again.
  std::mt19937 rng(20261222);
  const std::string alphabets[] = {"AB", "ABC.", "AZaz09.", std::string("A\x80\xFF\x01 ", 5)};
  for (int round = 0; round < 400; ++round) {
    const std::string& alphabet = alphabets[static_cast<std::size_t>(round) % 4];
    const int n = static_cast<int>(rng() % 60);
    std::vector<Text> names;
    for (int i = 0; i < n; ++i) {
      Text name;
      // Lengths 0 to 3 over small alphabets make duplicates and empty names frequent.
      const int length = static_cast<int>(rng() % 4);
      for (int j = 0; j < length; ++j) name += alphabet[rng() % alphabet.size()];
      names.push_back(name);
    }
    // Rounds 0 and 4 of each five stay in random order. Since 4 and 5 share no factor, each
    // alphabet meets each shape once in 20 rounds.
    switch (round % 5) {
      case 1: std::sort(names.begin(), names.end(), textLess); break;
      case 2:
        std::sort(names.begin(), names.end(),
                  [](const Text& a, const Text& b) { return textLess(b, a); });
        break;
      case 3:
        std::sort(names.begin(), names.end(), textLess);
        names.push_back("");  // belongs first
        break;
      default: break;
    }
    expectSameAsLiteral(names, "round " + std::to_string(round));
  }
}

TEST(Sorting, ScreenWithOneDuplicateAndASave) {
  test::RunHarness h;
  h.tc.keys.terminal = false;
  h.file() = test::recordFile({"B.ZIP", "C.ZIP"});
  // The empty line ends the entry of names and the "y" accepts them. Each snap() keeps the screen
  // as it is before the next reply: first at the save question, then after its answer.
  h.keys().line("b.zip").line("a.zip").line("").line("y").snap().line("y").snap();
  h.run();
  const std::string& atSave = h.keys().pictures.at(0);
  EXPECT_ROWS_AT(atSave, 6, R"(
Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist) y

Sorting.....

B.ZIP was entered twice.  The duplicate has been removed.

Save new data?
)");
  EXPECT_ROWS_AT(h.keys().pictures.at(1), 13, R"(
Save new data? y

View the contents of QBOX11.QBL? (y/N)
)");
  // Names typed in lower case are stored in upper case, which is why "b.zip" counts as a copy of
  // B.ZIP.
  EXPECT_EQ(h.file(), test::recordFile({"A.ZIP", "B.ZIP", "C.ZIP"}));
}

TEST(Sorting, SaveRepliesAndNoDuplicateLayout) {
  // Only the first letter decides, in either case: "Yonder" saves, and an empty reply does not.
  const std::pair<const char*, bool> cases[] = {{"y", true}, {"yes", true}, {"Yonder", true},
                                                {"", false}, {"n", false},  {"no", false}};
  for (const auto& [reply, saves] : cases) {
    test::RunHarness h;
    h.tc.keys.terminal = false;
    const std::string before = test::recordFile({"B.ZIP"});
    h.file() = before;
    h.keys().line("a.zip").line("").line("y").snap().line(reply);
    h.run();
    EXPECT_ROWS_AT(h.keys().pictures.at(0), 5, R"(
Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist) y

Sorting...


Save new data?
)") << reply;
    // Without a save the file must be the same byte for byte.
    EXPECT_EQ(h.file(), saves ? test::recordFile({"A.ZIP", "B.ZIP"}) : before) << reply;
  }
}

}  // namespace
}  // namespace qb
