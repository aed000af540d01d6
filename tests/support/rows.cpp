/*
 * Compares whole rows of a text with expected rows. Both are split at newlines into views, then
 * matchAt compares them at one position: rowsAt tries the given row, hasRows tries them in turn
 * from the top. A mismatch prints the expected rows and the full text.
 */
#include "support/rows.h"

#include <string>
#include <vector>

namespace qb::test {

namespace {

// The result has at least one row: "" gives one empty row and "a\n" gives "a" and an empty one.
// The rows are views, so the text must outlive them.
std::vector<std::string_view> splitRows(std::string_view text) {
  std::vector<std::string_view> rows;
  for (;;) {
    const std::size_t end = text.find('\n');
    rows.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return rows;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string_view> expectedRows(std::string_view rows) {
  // One newline goes from either end, so "\nab\n" is the single row "ab"; further newlines count
  // as empty rows.
  if (!rows.empty() && rows.front() == '\n') rows.remove_prefix(1);
  if (!rows.empty() && rows.back() == '\n') rows.remove_suffix(1);
  return splitRows(rows);
}

bool matchAt(const std::vector<std::string_view>& text, std::size_t at,
             const std::vector<std::string_view>& want) {
  // Rows that would run past the end are a mismatch, not a read out of bounds.
  if (at + want.size() > text.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (text[at + i] != want[i]) return false;
  }
  return true;
}

::testing::AssertionResult mismatch(std::string_view what, std::string_view text,
                                    const std::vector<std::string_view>& want) {
  std::string expected;
  for (std::string_view row : want) {
    expected += row;
    expected += '\n';
  }
  return ::testing::AssertionFailure() << what << "\n--- expected rows ---\n"
                                       << expected << "--- whole text ---\n"
                                       << text << "\n--- end ---";
}

}  // namespace

::testing::AssertionResult rowsAt(std::string_view text, int first, std::string_view rows) {
  const auto want = expectedRows(rows);
  // Checked before the cast, where a row of 0 would turn into a huge index.
  if (first >= 1 && matchAt(splitRows(text), static_cast<std::size_t>(first - 1), want)) {
    return ::testing::AssertionSuccess();
  }
  return mismatch("the rows from row " + std::to_string(first) + " differ", text, want);
}

::testing::AssertionResult hasRows(std::string_view text, std::string_view rows) {
  const auto want = expectedRows(rows);
  const auto all = splitRows(text);
  for (std::size_t at = 0; at < all.size(); ++at) {
    if (matchAt(all, at, want)) return ::testing::AssertionSuccess();
  }
  return mismatch("the rows stand nowhere together", text, want);
}

}  // namespace qb::test
