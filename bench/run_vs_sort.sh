#!/bin/sh
# Times a whole scripted run of Quillbox on its worst case beside
# `LC_ALL=C sort -u` on the same names, run after run, and reports the
# ratio of the medians and Quillbox's peak memory.
#
# The worst case: a record of 2999 names in order and one typed name that
# belongs first (as many sorting passes as names), the save, and the
# listing of every page.
#
#   bench/run_vs_sort.sh [runs] [build folder]
set -eu
runs=${1:-21}
build=${2:-build}
program=$(cd "$build" && pwd)/quillbox
[ -x "$program" ] || { echo "no $program: build first (make build)" >&2; exit 1; }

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

now() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

: > quillbox.times
: > sort.times
n=0
while [ $n -lt "$runs" ]; do
  cp start.qbl qbox11.qbl
  t0=$(now); "$program" < input > transcript; t1=$(now)
  echo $(( (t1 - t0) / 1000 )) >> quillbox.times
  t0=$(now); LC_ALL=C sort -u names > sorted; t1=$(now)
  echo $(( (t1 - t0) / 1000 )) >> sort.times
  n=$((n + 1))
done

grep -q 'End of listing' transcript || { echo "the run did not reach the end of the listing" >&2; exit 1; }
[ "$(sed -n 2p qbox11.qbl | tr -d '\r')" = 3000 ] || { echo "the record was not saved" >&2; exit 1; }

cp start.qbl qbox11.qbl
peak=$(/usr/bin/time -f %M "$program" < input 2>&1 > /dev/null | tail -1)

q=$(median < quillbox.times)
s=$(median < sort.times)
echo "runs:                 $runs"
echo "quillbox whole run:   ${q} us (median)"
echo "LC_ALL=C sort -u:     ${s} us (median)"
awk -v q="$q" -v s="$s" 'BEGIN { printf "ratio:                %.2f\n", q / s }'
echo "quillbox peak memory: ${peak} kB"
