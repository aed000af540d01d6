#!/bin/sh
# Checks that the tools and libraries a make target needs are present.
#
#   scripts/bootstrap.sh NEED...
#
#   run      g++, CMake 3.25 or newer and Ninja: enough to build and start
#            the two programs (make run, make install)
#   test     run, and GoogleTest, GoogleMock, Google Benchmark and tmux
#            (make test, make sanitize, make bench)
#   clang    clang++ (make clang)
#   fuzz     clang++ and its runtime libraries, libFuzzer among them
#            (fuzz/run.sh)
#   package  dpkg-shlibdeps and file, which cpack needs to name the
#            package's dependencies (make package)
#   lintian  lintian, for the package check (scripts/install-check.sh)
#   lint     clang-tidy, cppcheck and clang-format (scripts/lint.sh,
#            make format)
#   all      every one of these (CI)
#
# As root on Debian it installs what is missing with apt-get; otherwise it
# names the exact command to run and stops.  Nothing is ever downloaded
# during the build.
# shellcheck disable=SC2317  # the check_* functions are called by name
set -u

missing=""
add() {  # add <package>: once only
  case " $missing " in *" $1 "*) ;; *) missing="$missing $1" ;; esac
}
need() {  # need <package> <test command...>
  pkg=$1
  shift
  if ! "$@" >/dev/null 2>&1; then add "$pkg"; fi
}
have_header() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]; }

cmake_new_enough() {
  version=$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9][0-9]*\)\.\([0-9][0-9]*\).*/\1 \2/p')
  [ -n "$version" ] || return 1
  major=${version% *}
  minor=${version#* }
  [ "$major" -gt 3 ] || { [ "$major" -eq 3 ] && [ "$minor" -ge 25 ]; }
}

# The runtime libraries that go with the installed clang (Debian names the
# package after clang's major version).
clang_major() {
  clang++ --version 2>/dev/null | sed -n '1s/.*clang version \([0-9][0-9]*\).*/\1/p'
}
have_fuzzer_runtime() {
  dir=$(clang++ -print-runtime-dir 2>/dev/null) || return 1
  ls "$dir"/libclang_rt.fuzzer-*.a >/dev/null 2>&1
}

check_run() {
  need g++ sh -c 'command -v g++ || command -v c++'
  need cmake cmake_new_enough
  need ninja-build command -v ninja
}
check_test() {
  check_run
  need libgtest-dev have_header gtest/gtest.h
  need libgmock-dev have_header gmock/gmock.h
  need libbenchmark-dev have_header benchmark/benchmark.h
  need tmux command -v tmux
}
check_clang() { need clang command -v clang++; }
check_fuzz() {
  check_run
  check_clang
  major=$(clang_major)
  need "libclang-rt-${major:-14}-dev" have_fuzzer_runtime
}
check_package() {
  check_run
  need dpkg-dev command -v dpkg-shlibdeps
  need file command -v file
}
check_lintian() { need lintian command -v lintian; }
check_lint() {
  need clang-tidy command -v clang-tidy
  need cppcheck command -v cppcheck
  need clang-format command -v clang-format
}

check() {
  missing=""
  for what in "$@"; do
    case $what in
      run | test | clang | fuzz | package | lintian | lint) "check_$what" ;;
      all) for each in test clang fuzz package lintian lint; do "check_$each"; done ;;
      *)
        echo "bootstrap: unknown need \"$what\" (run, test, clang, fuzz, package, lintian, lint, all)" >&2
        exit 2
        ;;
    esac
  done
}

[ $# -gt 0 ] || set -- run
check "$@"
if [ -z "$missing" ]; then exit 0; fi

line="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "bootstrap: installing$missing" >&2
  if apt-get update && DEBIAN_FRONTEND=noninteractive $line; then
    # The fuzzer runtime's name follows the clang just installed.
    check "$@"
    if [ -z "$missing" ]; then exit 0; fi
    line="apt-get install -y --no-install-recommends$missing"
    if DEBIAN_FRONTEND=noninteractive $line; then
      check "$@"
      if [ -z "$missing" ]; then exit 0; fi
    fi
    echo "bootstrap: still missing after the installation:$missing" >&2
  else
    echo "bootstrap: the installation failed" >&2
  fi
  exit 1
fi
echo "bootstrap: missing:$missing" >&2
if command -v apt-get >/dev/null 2>&1; then
  echo "bootstrap: install them with:  sudo apt-get update && sudo $line" >&2
else
  echo "bootstrap: these are Debian package names; install the same tools with your system's packages" >&2
fi
case " $missing " in
  *" cmake "*)
    if command -v cmake >/dev/null 2>&1 && ! cmake_new_enough; then
      echo "bootstrap: $(cmake --version | head -n 1) is too old: Quillbox needs CMake 3.25 or newer" >&2
    fi
    ;;
esac
exit 1
