#!/bin/sh
# Lists the tests of the last ctest run in a build folder that skipped,
# each with the reason it printed, so that a run that passed with some
# tests skipped says what did not run and why.
#
#   scripts/skipped.sh BUILD_DIR
set -u
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^\[ RUN      \] / { test = $4 }
  /: Skipped$/ { getline reason; reasons[test] = reasons[test] (reasons[test] == "" ? "" : "; ") reason }
  END {
    n = 0
    for (t in reasons) names[++n] = t
    if (n == 0) exit
    # A small insertion sort keeps the list in a stable order.
    for (i = 2; i <= n; i++) {
      v = names[i]
      for (j = i - 1; j > 0 && names[j] > v; j--) names[j + 1] = names[j]
      names[j + 1] = v
    }
    printf "%d test(s) skipped:\n", n
    for (i = 1; i <= n; i++) printf "  %s: %s\n", names[i], reasons[names[i]]
  }
' "$log"
