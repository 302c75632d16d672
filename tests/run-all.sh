#!/usr/bin/env bash
# Builds and runs every test: the Release build's unit and end-to-end tests, then the same under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the multi-threaded end-to-end tests and the
# unit tests under ThreadSanitizer (clang with LLVM's OpenMP run time), then each libFuzzer target
# for MIRELUND_FUZZ_SECONDS (default 60) against its oracle. Any failure or sanitizer report fails
# the run. The tests labelled "expensive" run in the Release leg only.
# First it installs the Debian packages the tests need that are missing (tools/install-missing.sh).
# Usage: tests/run-all.sh [default|asan|tsan|fuzz ...] (all four by default).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the legs need: the build, GoogleTest, the README check (python3), the man page and package
# checks, clang for the sanitizer and fuzz legs, the word list of the README's examples, and sshd,
# parallel and rsync for the several-machines recipes.
tools/install-missing.sh g++ cmake make libgtest-dev python3 libbenchmark-dev clang libomp-dev man-db groff-base \
  dpkg-dev lintian wamerican-insane openssh-server openssh-client parallel rsync

jobs=$(nproc)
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
    default) ctest --preset default -j $((jobs * 4)) ;;
    # The tests labelled "expensive" (the 4 GiB sparse file) and "hosts" (the several-machines
    # recipes, which run the programs over ssh) run in the Release leg only: under a sanitizer they
    # would only repeat the same code paths, many times slower.
    asan) ctest --preset asan -j $((jobs * 3)) -LE 'expensive|hosts' ;;
    tsan) ctest --preset tsan -j $((jobs * 3)) -LE 'expensive|hosts' ;;
    *) echo "unknown leg $leg" >&2; exit 2 ;;
  esac
done
echo "=== all test legs passed: ${legs[*]}"
