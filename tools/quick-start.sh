#!/usr/bin/env bash
# From a fresh clone on Debian: installs what the build lacks, builds the two programs and
# mirelund-grep (Release, without the tests), then searches the shipped sample word list.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-missing.sh g++ cmake make libomp-dev
cmake --preset default -DMIRELUND_BUILD_TESTS=OFF >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
echo "built: build/default/Mirelund, build/default/Mirelund_MONAD, build/default/mirelund-grep"
echo "\$ build/default/mirelund-grep 'out^^^^^^^^^^^^^ize*' samples/words.txt"
build/default/mirelund-grep 'out^^^^^^^^^^^^^ize*' samples/words.txt
