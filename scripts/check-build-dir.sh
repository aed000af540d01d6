#!/bin/sh
# Checks that a preset's build folder can be used by the preset:
#
#   scripts/check-build-dir.sh FOLDER
#
# A folder configured some other way (the classic `mkdir build && cd build
# && cmake ..` makes build/ with Unix Makefiles) cannot be taken over by a
# Ninja preset; say so, and what to remove, instead of CMake's own error.
set -u
folder=$1
cache=$folder/CMakeCache.txt
[ -f "$cache" ] || exit 0
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
[ "$generator" = Ninja ] && exit 0
echo "make: $folder/ was configured with the \"$generator\" generator, not by the preset" >&2
echo "make: (as by 'cd $folder && cmake ..'); the presets build there with Ninja." >&2
echo "make: remove it with 'rm -rf $folder' and run make again, or keep using it with" >&2
echo "make: 'cmake --build $folder'." >&2
exit 1
