#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs each
# for a bounded time from a copy of its seed corpus, tests/fuzz/corpus/<target>. Fails when a target
# crashes, hangs on one input or disagrees with its oracle; the input that did it is kept under
# <build>/fuzz-runs/<target>/artifacts/. Once the fault is fixed, add that input to the target's
# seed corpus, so every later run replays it first.
#
# Usage: tests/fuzz/run-fuzzers.sh [seconds per target, default 60]
# Environment: MIRELUND_FUZZ_BUILD_DIR  build directory (default build/fuzz)
#              MIRELUND_FUZZ_JOBS       targets run at the same time (default: the number of CPUs, at most 4)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=${MIRELUND_FUZZ_BUILD_DIR:-build/fuzz}
cpus=$(nproc)
jobs=${MIRELUND_FUZZ_JOBS:-$((cpus < 4 ? cpus : 4))}
targets=(fuzz_exact_search fuzz_wildcard fuzz_levenshtein fuzz_slice_boundaries fuzz_line_scan)

echo "=== fuzz: configure and build in $build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DMIRELUND_BUILD_FUZZERS=ON \
  -DMIRELUND_BUILD_TESTS=OFF -DMIRELUND_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$cpus"

runs="$build/fuzz-runs"
rm -rf "$runs"
echo "=== fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  dir="$runs/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$dir/corpus/"
  # -timeout: one input taking this long is a hang (the wildcard matcher must stay polynomial).
  ( status=0
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    echo "$status" >"$dir/status" ) &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-24s %-8s %14s %14s %8s\n' target result executions corpus-files seeds
for target in "${targets[@]}"; do
  dir="$runs/$target"
  status=$(cat "$dir/status")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  seeds=$(find tests/fuzz/corpus/"$target" -type f | wc -l)
  artifacts=$(find "$dir/artifacts" -type f | wc -l)
  result=ok
  if [ "$status" != 0 ] || [ "$artifacts" != 0 ]; then
    result=FAILED
    failed=1
  fi
  printf '%-24s %-8s %14s %14s %8s\n' "$target" "$result" "${executions:-?}" "$corpus" "$seeds"
done

if [ "$failed" != 0 ]; then
  for target in "${targets[@]}"; do
    dir="$runs/$target"
    [ "$(cat "$dir/status")" = 0 ] && [ -z "$(ls -A "$dir/artifacts")" ] && continue
    echo "--- $target: end of $dir/log"
    tail -n 40 "$dir/log"
    echo "--- $target: artifacts"
    ls -l "$dir/artifacts"
  done
  echo "=== fuzz: FAILED"
  exit 1
fi
echo "=== fuzz: all targets passed"
