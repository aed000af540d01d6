// Checks that a region of a screen or transcript is exactly as expected.
//
// A substring check passes with junk around the text it looks for; these
// compare whole rows.  Rows are the text's lines (split at '\n'); expected
// rows are written as a raw string whose leading newline is dropped:
//
//   EXPECT_ROWS_AT(picture, 23, R"(
//   Save new data? y
//   )");
//
// passes only when row 23 of the picture is exactly "Save new data? y".
// On a mismatch both the expected rows and the whole text are printed.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace qb::test {

// Rows `first` (counted from 1) onwards of `text` are exactly `rows`.
::testing::AssertionResult rowsAt(std::string_view text, int first, std::string_view rows);

// `rows` stand somewhere in `text` as consecutive whole rows.
::testing::AssertionResult hasRows(std::string_view text, std::string_view rows);

}  // namespace qb::test

#define EXPECT_ROWS_AT(text, first, rows) EXPECT_TRUE(::qb::test::rowsAt(text, first, rows))
#define EXPECT_HAS_ROWS(text, rows) EXPECT_TRUE(::qb::test::hasRows(text, rows))
