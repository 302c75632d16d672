#!/usr/bin/env bash
# Many small files with mirelund-grep: 40 files of 3 KB (the shipped sample's first 3,000 bytes each)
# in one command, timed by hyperfine beside grep -F on the same files, after a check that both print
# the same lines. Every search waits for the wall clock's next second; the front end runs the
# searches of small files side by side so that the waits overlap. The goal: at most 1.5 s.
# Usage: bench/grep_small_files.sh [--runs N] [--bin-dir DIR]
set -euo pipefail
export LC_ALL=C
runs=10
bin="$(cd "$(dirname "$0")/.." && pwd)/build/default"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --bin-dir) bin=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--bin-dir DIR]" >&2; exit 2 ;;
  esac
done
sample="$(cd "$(dirname "$0")/.." && pwd)/samples/words.txt"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/grep-small-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for i in $(seq -w 1 40); do head -c 3000 "$sample" > "$scratch/f$i.txt"; done
cd "$scratch"
"$bin/mirelund-grep" -c ramjet f*.txt > ours.txt
grep -F -c ramjet f*.txt > theirs.txt
cmp -s ours.txt theirs.txt || { echo "mirelund-grep and grep -F print different counts" >&2; exit 1; }
echo "40 files of 3 KB, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --runs "$runs" --warmup 1 -N --export-json "$scratch/times.json" \
  "$bin/mirelund-grep -c ramjet $(echo f*.txt)" "grep -F -c ramjet $(echo f*.txt)" | grep -v '^ *$'
python3 - "$scratch/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours = results[0]
print("mirelund-grep: median %.3f s, range %.3f to %.3f s: %s (goal: at most 1.5 s)" % (
    ours["median"], ours["min"], ours["max"], "met" if ours["median"] <= 1.5 else "MISSED"))
PY
