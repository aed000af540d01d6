// What some tests need of the machine: tmux, pseudo-terminals, the right
// to change user.  Without it such a test skips and prints why, so a
// packager's build in a bare chroot still runs the rest.  Where everything
// must be there (CI exports QB_REQUIRE_TEST_TOOLS=1), a missing need fails
// the test instead: a broken machine cannot pass as skipped tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qb::test {

// Whether the tmux program can be run.
bool tmuxAvailable();
// Whether a pseudo-terminal can be opened (a chroot may lack /dev/pts).
bool pseudoTerminalsAvailable();
// Whether QB_REQUIRE_TEST_TOOLS=1 turns a missing need into a failure.
bool requireTestTools();

}  // namespace qb::test

// Skips the test, printing `reason`, unless `available`; fails it instead
// when QB_REQUIRE_TEST_TOOLS=1.  For the test body or SetUp().
#define QB_REQUIRE(available, reason)                                                      \
  do {                                                                                     \
    if (!(available)) {                                                                    \
      if (::qb::test::requireTestTools()) {                                                \
        FAIL() << (reason) << " (and QB_REQUIRE_TEST_TOOLS=1 asks for every test to run)"; \
      }                                                                                    \
      GTEST_SKIP() << (reason);                                                            \
    }                                                                                      \
  } while (false)

#define QB_REQUIRE_TMUX() QB_REQUIRE(::qb::test::tmuxAvailable(), "tmux is not installed")
#define QB_REQUIRE_PSEUDO_TERMINALS() \
  QB_REQUIRE(::qb::test::pseudoTerminalsAvailable(), "no pseudo-terminals can be opened here")
