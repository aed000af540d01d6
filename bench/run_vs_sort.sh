#!/bin/sh
# Times a whole scripted run of Quillbox on its worst case beside
# `LC_ALL=C sort -u` on the same names and, when one is given, beside a
# reference program that does the same work (it reads the same replies and
# writes the same transcript and record).  Each run is timed inside one
# process, from its start to its end, with no shell or clock process in the
# figure (quillbox_pair_timer); the commands take turns round after round,
# the record put back and flushed before each run, untimed, and the figure
# is the median of the per-round ratios.  Peak memory is each command's
# median.
#
# The worst case: a record of 2999 names in order and one typed name that
# belongs first (as many sorting passes as names), the save, and the
# listing of every page.
#
#   bench/run_vs_sort.sh [rounds] [build folder] [reference program]
set -eu
rounds=${1:-201}
build=${2:-build}
reference=${3:-}
program=$(cd "$build" && pwd)/quillbox
timer=$(cd "$build" && pwd)/bench/quillbox_pair_timer
[ -x "$program" ] || { echo "no $program: build first (make build)" >&2; exit 1; }
[ -x "$timer" ] || { echo "no $timer: build the benchmarks first" >&2; exit 1; }
if [ -n "$reference" ]; then
  reference=$(cd "$(dirname "$reference")" && pwd)/$(basename "$reference")
  [ -x "$reference" ] || { echo "no reference program $reference" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/quillbox-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

{
  printf '"Downloads"\r\n2999\r\n'
  i=2
  while [ $i -le 3000 ]; do printf '"N%05d.ZIP"\r\n' $i; i=$((i + 1)); done
} > start.qbl
# The typed name, the full-record notice, confirm, save, list, the
# print-screen prompt, 37 page prompts and the end prompt.
{
  printf 'a\n\ny\ny\ny\n\n'
  i=0
  while [ $i -lt 38 ]; do printf '\n'; i=$((i + 1)); done
} > input
{ printf 'A\n'; i=2; while [ $i -le 3000 ]; do printf 'N%05d.ZIP\n' $i; i=$((i + 1)); done; } > names

# One run of each, untimed, to check that they do the same work.
cp start.qbl qbox11.qbl
"$program" < input > transcript
grep -q 'End of listing' transcript || { echo "the run did not reach the end of the listing" >&2; exit 1; }
[ "$(sed -n 2p qbox11.qbl | tr -d '\r')" = 3000 ] || { echo "the record was not saved" >&2; exit 1; }
cp qbox11.qbl saved.qbl
if [ -n "$reference" ]; then
  cp start.qbl qbox11.qbl
  "$reference" < input > reference.transcript
  # The same screens up to the closing screen's first line: the date line
  # aside, and the closing notice, whose text is the program's own.
  grep -v 'Current date & time' transcript | sed '/^End of program\.$/q' > a
  grep -v 'Current date & time' reference.transcript | sed '/^End of program\.$/q' > b
  cmp -s a b || { echo "the reference program's transcript differs" >&2; exit 1; }
  cmp -s qbox11.qbl saved.qbl || { echo "the reference program's record differs" >&2; exit 1; }
fi

set -- quillbox input "$program"
[ -z "$reference" ] || set -- "$@" -- reference input "$reference"
set -- "$@" -- "sort -u" /dev/null LC_ALL=C sort -u names
"$timer" "$rounds" 10 start.qbl qbox11.qbl -- "$@"
