#!/usr/bin/env bash
# What mirelund-grep costs over the program it runs, on one large FILE: each round runs mirelund-grep
# (its lines to /dev/null) under `strace -f --seccomp-bpf`, which stops only at the process calls and
# time-stamps them: the front end's own time is from its start to the program's exec plus from the
# program's exit to its own. That leaves out the programs' wait for the next wall-clock second and
# the noise of a busy machine in the search itself. The program's own clock is its report's Total
# clocks (shown by --progress). The goal: overhead <= 5 % of that clock plus the dump read once,
# timed as `cat Mirelund.txt > /dev/null` after the same program run by hand in a scratch directory.
# Before any figure, the lines printed are checked against that dump. Medians of the rounds.
#
# Usage: bench/grep_overhead.sh [--rounds N] [--bin-dir DIR] FILE
#   FILE should be 512 MB or more, where mirelund-grep runs Mirelund with 65535 KB (for example the
#   1 GiB word list of bench/make_corpora.sh, bench/corpora/words.txt).
set -euo pipefail
export LC_ALL=C

rounds=5
bin="$(cd "$(dirname "$0")/.." && pwd)/build/default"
while [ $# -gt 1 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --bin-dir) bin=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--bin-dir DIR] FILE" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--rounds N] [--bin-dir DIR] FILE" >&2; exit 2; }
file=$(realpath "$1")
size=$(stat -c %s "$file")
[ "$size" -ge $((512 * 1024 * 1024)) ] || { echo "$file: smaller than 512 MB" >&2; exit 2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/grep-overhead-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The front end's own milliseconds in an strace -ttt log: its exec to the program's exec, plus the
# program's exit to its own.
own_ms() {
  awk '/execve\(/ && !front { front = $1; start = $2; next }
       /execve\(/ && $1 != front && !child { child = $1; exec = $2 }
       /\+\+\+ exited/ && $1 == child { ended = $2 }
       /\+\+\+ exited/ && $1 == front { done = $2 }
       END { printf "%d\n", ((exec - start) + (done - ended)) * 1000 + 0.5 }' "$1"
}

echo "file $file ($size bytes), $rounds rounds, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %9s %9s %11s %9s %s\n' search clock_ms cat_ms overhead_ms dump_MB goal
# Each search as mirelund-grep takes it and as the program takes it.
for search in "ramjet|ramjet" "*ation|*ation" "*e*|*e*" "-k 2 ramjet|2 ramjet"; do
  read -r -a args <<< "${search%|*}"
  read -r -a programArgs <<< "${search#*|}"
  # The lines must be those of the dump, CR LF turned into LF.
  "$bin/mirelund-grep" "${args[@]}" "$file" > "$scratch/front.txt" || [ $? -eq 1 ]
  (cd "$scratch" && "$bin/Mirelund" "${programArgs[@]}" "$file" 65535 > run.log)
  tr -d '\r' < "$scratch/Mirelund.txt" | cmp -s - "$scratch/front.txt" || { echo "$search: lines differ" >&2; exit 1; }
  rm -f "$scratch/front.txt"
  : > "$scratch/times"
  for round in $(seq "$rounds"); do
    strace -f --seccomp-bpf -ttt -e trace=execve -o "$scratch/trace" \
      "$bin/mirelund-grep" --progress "${args[@]}" "$file" > /dev/null 2> "$scratch/progress"
    clock=$(tr '\r' '\n' < "$scratch/progress" | sed -n 's/^Mirelund: Performance: Total\/fread() clocks: \([0-9,]*\)\/.*/\1/p' | tr -d ,)
    start=$EPOCHREALTIME
    cat "$scratch/Mirelund.txt" > /dev/null
    end=$EPOCHREALTIME
    echo "$(own_ms "$scratch/trace") $clock $(((${end/./} - ${start/./}) / 1000))" >> "$scratch/times"
  done
  o=$(cut -d' ' -f1 "$scratch/times" | median)
  clock=$(cut -d' ' -f2 "$scratch/times" | median)
  c=$(cut -d' ' -f3 "$scratch/times" | median)
  dump=$(($(stat -c %s "$scratch/Mirelund.txt") / 1000000))
  verdict=$(awk -v o="$o" -v k="$clock" -v c="$c" 'BEGIN { printf "%s (%.1f%% of the clock; allowed %d ms)", (o <= 0.05 * k + c ? "met" : "MISSED"), 100 * o / k, 0.05 * k + c }')
  printf '%-22s %9d %9d %11d %9d %s\n' "${search%|*}" "$clock" "$c" "$o" "$dump" "$verdict"
  echo "  rounds (overhead clock cat): $(tr '\n' ';' < "$scratch/times")"
done
