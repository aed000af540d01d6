#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset, in build-fuzz/), replays the
# regression inputs, then runs each target for the given number of seconds
# on a copy of its seed corpus, so that the committed corpus does not grow.
#
#   fuzz/run.sh [seconds]        (default 30 per target)
#
# QB_FUZZ_BUILD_DIR=<folder> builds there instead of with the preset, with
# the same settings.  Crashing inputs are kept in <build>/fuzz-artifacts/,
# the fuzzers' output in <build>/fuzz-logs/.  Exits non-zero if a
# regression input fails or a target finds a crash or a broken property.
set -euo pipefail

seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

if [[ -n ${QB_FUZZ_BUILD_DIR:-} ]]; then
  build_dir=$QB_FUZZ_BUILD_DIR
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQB_FUZZ=ON \
        -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir"
else
  build_dir=$source_dir/build-fuzz
  (cd "$source_dir" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz)
fi

failed=0
"$here/run-regressions.sh" "$build_dir" || failed=1

# Each target and the longest input it gets, from targets.txt.
declare -A max_len=()
targets=()
while read -r name longest _; do
  [[ $name =~ ^fuzz_ ]] || continue
  targets+=("$name")
  max_len[$name]=$longest
done <"$here/targets.txt"

work=$build_dir/fuzz-work
artifacts=$build_dir/fuzz-artifacts
logs=$build_dir/fuzz-logs
mkdir -p "$artifacts" "$logs"
for target in "${targets[@]}"; do
  rm -rf "${work:?}/$target"
  mkdir -p "$work/$target"
  if [[ -d $here/corpus/$target ]]; then cp "$here/corpus/$target"/* "$work/$target/"; fi
  log=$logs/$target.log
  status=0
  "$build_dir/fuzz/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work/$target" >"$log" 2>&1 || status=$?
  if [[ $status -eq 0 ]]; then
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
  else
    echo "$target: FAILED (exit $status), see $log" >&2
    grep -E 'property violated|runtime error|ERROR: |Test unit written' "$log" | head -n 5 >&2
    failed=1
  fi
done
exit $failed
