#!/bin/sh
# Checks that programs built for a 32-bit target call only the 64-bit forms
# of the C library's file-offset and time functions.
#
#   scripts/check-64bit-interfaces.sh NM LIBC PROGRAM...
#
# On a 32-bit target the C library keeps two forms of each function that
# takes off_t, time_t or a structure holding them (stat and __stat64_time64,
# lseek and lseek64, time and __time64, ...); _FILE_OFFSET_BITS=64 and
# _TIME_BITS=64 make the headers name the 64-bit one.  A program that
# imports a name whose 64-bit twin LIBC also defines was built, in some
# part, without those definitions: it fails the check, naming the import.
# The programs link no other library whose interfaces carry these types
# (our own libraries are all built with the same definitions, and the C++
# library's interfaces use neither), so the C library is the one to check.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 NM LIBC PROGRAM..." >&2; exit 2; }
nm=$1
libc=$2
shift 2

defined=$("$nm" -D --defined-only "$libc" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
[ -n "$defined" ] || { echo "check-64bit-interfaces: no symbols in $libc" >&2; exit 2; }
status=0
for program in "$@"; do
  imports=$("$nm" -D --undefined-only "$program" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
  [ -n "$imports" ] || { echo "check-64bit-interfaces: no imports in $program" >&2; exit 2; }
  for name in $imports; do
    # The names glibc gives the 64-bit forms.
    for twin in "${name}64" "__${name}64" "__${name}_time64" "__${name}64_time64" \
                "__${name%_r}64_r"; do
      [ "$twin" != "$name" ] || continue
      if printf '%s\n' "$defined" | grep -qx -- "$twin"; then
        echo "check-64bit-interfaces: $program imports $name, not its 64-bit form $twin" >&2
        status=1
      fi
    done
  done
done
[ "$status" = 0 ] && echo "check-64bit-interfaces: $# programs use only the 64-bit forms"
exit "$status"
