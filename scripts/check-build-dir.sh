#!/bin/sh
# Checks that a preset's build folder can be used by the preset:
#
#   scripts/check-build-dir.sh FOLDER [TARGET]
#
# A folder configured some other way (the classic `mkdir build && cd build
# && cmake ..` makes build/ with Unix Makefiles) cannot be taken over by a
# Ninja preset; say so, and what to remove, instead of CMake's own error.
# A folder that cannot be made (a read-only checkout) or that holds files
# of another user (left by a build as root) cannot be built in either; say
# so, and name BUILDDIR, which puts the build folders elsewhere.  TARGET is
# the make target, for the command shown.
set -u
folder=$1
target=${2:+$2 }
if [ ! -e "$folder" ]; then
  parent=$(dirname "$folder")
  while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
  if [ ! -w "$parent" ]; then
    echo "make: cannot make $folder/: $(cd "$parent" && pwd)/ is not writable (a read-only checkout?)." >&2
    echo "make: put the build folders somewhere else with BUILDDIR, for example:" >&2
    echo "make:     make ${target}BUILDDIR=${HOME:-/tmp}/quillbox-build" >&2
    exit 1
  fi
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  stranger=$(find "$folder" ! -user "$(id -u)" -print -quit 2>/dev/null)
  if [ -n "$stranger" ]; then
    echo "make: $folder/ holds files of another user ($(stat -c %U "$stranger") owns $stranger)," >&2
    echo "make: perhaps left by a build as root; remove it with 'sudo rm -rf $folder'" >&2
    echo "make: and run make again, or build elsewhere with BUILDDIR=<folder>." >&2
    exit 1
  fi
fi
cache=$folder/CMakeCache.txt
[ -f "$cache" ] || exit 0
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
[ "$generator" = Ninja ] && exit 0
echo "make: $folder/ was configured with the \"$generator\" generator, not by the preset" >&2
echo "make: (as by 'cd $folder && cmake ..'); the presets build there with Ninja." >&2
echo "make: remove it with 'rm -rf $folder' and run make again, or keep using it with" >&2
echo "make: 'cmake --build $folder'." >&2
exit 1
