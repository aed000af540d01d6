#!/usr/bin/env bash
# Runs each built fuzz target once over every file in its regressions folder
# and its seed corpus: an input that once crashed a target or broke one of
# its properties must pass now.
#
#   fuzz/run-regressions.sh [build folder]     (default: build-fuzz)
#
# Exits non-zero if any input fails or a target is missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${1:-$source_dir/build-fuzz}
targets=()
while read -r name _; do
  [[ $name =~ ^fuzz_ ]] && targets+=("$name")
done <"$here/targets.txt"

failed=0
for target in "${targets[@]}"; do
  binary=$build_dir/fuzz/$target
  if [[ ! -x $binary ]]; then
    echo "$target: not built in $build_dir" >&2
    failed=1
    continue
  fi
  inputs=()
  for folder in "$here/regressions/$target" "$here/corpus/$target"; do
    [[ -d $folder ]] || continue
    while IFS= read -r -d '' file; do inputs+=("$file"); done \
      < <(find "$folder" -type f -print0 | sort -z)
  done
  if [[ ${#inputs[@]} -eq 0 ]]; then
    echo "$target: no inputs"
    continue
  fi
  # One run per input, so that every failing input is named.
  bad=0
  for input in "${inputs[@]}"; do
    if ! output=$("$binary" -timeout=10 -rss_limit_mb=2048 "$input" 2>&1); then
      echo "$target: FAILS on ${input#"$source_dir"/}" >&2
      grep -E 'property violated|runtime error|ERROR: ' <<<"$output" | head -n 3 >&2
      bad=1
    fi
  done
  if [[ $bad -eq 0 ]]; then
    echo "$target: ${#inputs[@]} inputs pass"
  else
    failed=1
  fi
done
exit $failed
