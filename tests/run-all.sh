#!/usr/bin/env bash
# Builds and runs every test: the Release build's unit and end-to-end tests, then the same under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the multi-threaded end-to-end tests and the
# unit tests under ThreadSanitizer (clang with LLVM's OpenMP run time), then each libFuzzer target
# for MIRELUND_FUZZ_SECONDS (default 60) against its oracle. Any failure or sanitizer report fails
# the run. The tests labelled "expensive" run in the Release leg only. The Release leg then runs the
# end-to-end tests again at every lower SIMD level this machine has (MIRELUND_SIMD), so that each
# level's paths are tested end to end where they can run.
# Usage: tests/run-all.sh [default|asan|tsan|fuzz ...] (all four by default). MIRELUND_JOBS sets the
# build's parallel jobs (default: the number of CPUs).
# First it installs the Debian packages the tests need that are missing (tools/install-missing.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the legs need: the build, GoogleTest, the README check (python3), the man page and package
# checks, clang for the sanitizer and fuzz legs, the word list of the README's examples, and sshd,
# parallel and rsync for the several-machines recipes.
tools/install-missing.sh g++ cmake make libgtest-dev python3 libbenchmark-dev clang libomp-dev man-db groff-base \
  dpkg-dev lintian wamerican-insane openssh-server openssh-client parallel rsync

jobs=${MIRELUND_JOBS:-$(nproc)}
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(default asan tsan fuzz)

for leg in "${legs[@]}"; do
  if [ "$leg" = fuzz ]; then
    echo "=== fuzz: build and run each target"
    tests/fuzz/run-fuzzers.sh "${MIRELUND_FUZZ_SECONDS:-60}"
    continue
  fi
  echo "=== $leg: configure and build"
  # The tests on, also where tools/quick-start.sh configured this build without them.
  cmake --preset "$leg" -DMIRELUND_BUILD_TESTS=ON >/dev/null
  cmake --build --preset "$leg" -j "$jobs"
  echo "=== $leg: tests"
  case "$leg" in
    # End-to-end cases mostly wait for the next wall-clock second, so run many side by side.
    default)
      ctest --preset default -j $((jobs * 4))
      # The level the runs above took, as the unit tests report it, and every level of the build below it.
      report=$(build/default/unit_tests --gtest_filter=SimdLevel.EveryTargetUpToTheMachinesLevelHasItsPathsRun)
      machine=$(sed -n 's/^SIMD level of this machine and build: //p' <<<"$report")
      for level in $(sed -n 's/^SIMD levels of this build: //p' <<<"$report"); do
        [ "$level" = "$machine" ] && break
        echo "=== default: end-to-end tests with MIRELUND_SIMD=$level (this machine: $machine)"
        MIRELUND_SIMD=$level ctest --preset default -j $((jobs * 4)) -L e2e
      done
      ;;
    # The tests labelled "expensive" (the 4 GiB sparse file), "readme" and "hosts" (the several-machines
    # recipes, which run the programs over ssh) run in the Release leg only (the presets leave them
    # out): under a sanitizer they would only repeat the same code paths, many times slower. (A -LE
    # here would replace the presets' filter, not add to it.)
    asan) ctest --preset asan -j $((jobs * 3)) ;;
    tsan) ctest --preset tsan -j $((jobs * 3)) ;;
    *) echo "unknown leg $leg" >&2; exit 2 ;;
  esac
done
echo "=== all test legs passed: ${legs[*]}"
