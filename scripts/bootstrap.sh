#!/bin/sh
# Checks that the tools and libraries Quillbox builds and tests with are present.  As
# root on Debian it installs what is missing; otherwise it names the exact
# command to run and stops.  Nothing is ever downloaded during the build.
set -u

missing=""
need() {  # need <package> <test command...>
  pkg=$1
  shift
  if ! "$@" >/dev/null 2>&1; then missing="$missing $pkg"; fi
}

have_header() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]; }

need g++ sh -c 'command -v g++ || command -v c++'
need cmake command -v cmake
need ninja-build command -v ninja
need libgtest-dev have_header gtest/gtest.h
need libgmock-dev have_header gmock/gmock.h
need libbenchmark-dev have_header benchmark/benchmark.h
need tmux command -v tmux
# clang builds the second compiler's test run and the fuzz targets.
need clang command -v clang++

if [ -z "$missing" ]; then exit 0; fi

line="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "bootstrap: installing$missing" >&2
  apt-get update && DEBIAN_FRONTEND=noninteractive $line && exit 0
  echo "bootstrap: the installation failed" >&2
  exit 1
fi
echo "bootstrap: missing:$missing" >&2
echo "bootstrap: install them with:  sudo apt-get update && sudo $line" >&2
exit 1
