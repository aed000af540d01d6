#!/bin/sh
# Static checks of the program's own code with the project's configuration:
# clang-tidy (.clang-tidy) and cppcheck.  Needs a configured build folder
# for the compile commands: build/ (make build), or the one given.
#
#   scripts/lint.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json: run make build first" >&2; exit 1; }
status=0
echo "== clang-tidy"
# Every source file of src/, in every folder depth (src/console/posix too).
# The compile commands are g++'s: clang-tidy ignores the options only g++
# knows (-Wno-restrict).
find src -name '*.cpp' | sort | xargs clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option || status=1
echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ \
  --enable=warning,performance,portability --inline-suppr \
  --suppress=missingIncludeSystem -I src src || status=1
exit $status
