#!/usr/bin/env bash
# Benchmarks Mirelund and Mirelund_MONAD against GNU grep, ripgrep, ugrep, tre-agrep and a bit-parallel
# edit-distance reference, on the corpora of bench/make_corpora.sh. Every command writes all its matching
# lines to a file; before any time is quoted, the script checks that the commands found the same lines.
#
# Usage: bench/run.sh [--quick] [--rounds N] [--buffer KB] [--threads N] [--only LIST] [--sweep LIST]
#                     [--big] [--keep-outputs] [--bin-dir DIR] [--parts LIST] [--loaded]
#   --quick       ~100 MB corpora and 3 rounds: a check in a few minutes
#   --rounds N    timed runs per command (default 5), after one warm-up run
#   --buffer KB   MasterBufferSize for both programs, odd so that records are plain lines (default 65535,
#                 16383 with --quick)
#   --threads N   OMP_NUM_THREADS for Mirelund (default: unset, the OpenMP run time chooses)
#   --only LIST   comma list of exact, wildcards, fuzzy, sweep, big, threads; threads (never by default)
#                 is the sweep of bench/threads.py: both programs over MasterBufferSize 1 to 262143, idle
#                 and beside one busy process per CPU, large-buffer speed-ups, GNU parallel peers, records
#                 in file order and peak resident size (about 40 minutes; with --quick a few minutes)
#                 cores (never by default) is bench/cores.py: the fill against the parallel-read floor,
#                 buffer sizes up to one larger than the file, team sizes 1 to the CPU count, cold runs,
#                 and the one-core table beside the all-cores one (about 20 minutes; --quick 3 minutes)
#                 dense (never by default) is bench/dense.py: '*', 'ing' and '*e*' in both record forms, both
#                 programs, against grep, ripgrep and cat writing to a file, and 'ramjet' over an earlier
#                 run's dump (about 17 minutes a round set; --big adds the 4 GiB list)
#   --parts LIST  with threads: some of idle,loaded,cpu,peers,order (default all); with cores: some of
#                 fill,buffers,teams,cold,onecore
#   --loaded      with cores: one busy process per CPU beside every run
#   --bin-dir DIR take Mirelund and Mirelund_MONAD from DIR instead of building them
#   --sweep LIST  also time the rare-word exact case at these MasterBufferSize values, e.g. 1023,7167,65535
#   --big         also time a 4 GiB word list (built if missing), for the linearity check
# Results go to bench/results/<date-time>/ (results.json, table.md, checks.txt, chart.svg; for threads
# sweep.json, table.md, chart-buffers.svg, under threads/ beside other cases; for cores cores.json,
# cores.md, under cores/ beside other cases) and
# bench/results/latest points there.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-bench"

quick=0
big=0
rounds=""
only=""
bin_dir=""
parts=""
loaded=0
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; pass+=(--quick) ;;
    --big) big=1; pass+=(--big) ;;
    --rounds) rounds=$2; shift ;;
    --buffer) pass+=(--buffer "$2"); shift ;;
    --threads) pass+=(--omp-threads "$2"); shift ;;
    --only) only=$2; shift ;;
    --bin-dir) bin_dir=$(cd "$2" && pwd); shift ;;
    --parts) parts=$2; shift ;;
    --loaded) loaded=1 ;;
    --sweep) pass+=(--sweep "$2"); shift ;;
    --keep-outputs) pass+=(--keep-outputs) ;;
    -h|--help) sed -n '2,31p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$rounds" ] || rounds=$([ "$quick" = 1 ] && echo 3 || echo 5)
# threads goes to bench/threads.py, cores to bench/cores.py, the rest of the list to bench/compare.py.
threads=0
cores=0
dense=0
rest=""
if [ -n "$only" ]; then
  IFS=, read -r -a items <<< "$only"
  for item in "${items[@]}"; do
    case "$item" in
      threads) threads=1 ;;
      cores) cores=1 ;;
      dense) dense=1 ;;
      *) rest="${rest:+$rest,}$item" ;;
    esac
  done
  [ -n "$rest" ] && pass+=(--only "$rest")
fi
compare=1
[ -n "$only" ] && [ -z "$rest" ] && compare=0

# Tools: install what is missing when root, otherwise name the one apt-get line.
declare -A package_of=([rg]=ripgrep [ugrep]=ugrep [tre-agrep]=tre-agrep [hyperfine]=hyperfine
                       [cmake]=cmake [g++]=g++ [python3]=python3 [xz]=xz-utils)
missing=()
for tool in "${!package_of[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${package_of[$tool]}")
done
[ -r /usr/share/dict/american-english-insane ] || missing+=(wamerican-insane)
ls /usr/src/linux-source-*.tar.xz >/dev/null 2>&1 || missing+=(linux-source)
dpkg -s libgomp1 >/dev/null 2>&1 || missing+=(libgomp1)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y "${missing[@]}"
  else
    echo "run.sh: missing tools; run: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# Build: Release, both programs, and the edit-distance reference.
# The tests are not needed here, so GoogleTest need not be installed.
# With --bin-dir the two programs come from there; the reference is built either way.
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
if [ -z "$bin_dir" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIRELUND_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target Mirelund Mirelund_MONAD -j "$jobs" >/dev/null
  bin_dir=$build
fi
for program in Mirelund Mirelund_MONAD; do
  [ -x "$bin_dir/$program" ] || { echo "run.sh: no $bin_dir/$program" >&2; exit 1; }
done
if [ "$compare" = 1 ]; then
  mkdir -p "$build"
  g++ -O2 -std=c++20 -Wall -Wextra -pthread "$here/myers_reference.cpp" -o "$build/myers_reference"
fi

# Corpora: all of them for the peers' cases; the threads sweep needs only the word list.
corpora_args=()
[ "$quick" = 1 ] && corpora_args+=(--quick)
[ "$big" = 1 ] && corpora_args+=(--big)
words="${CORPORA_DIR:-$here/corpora}/words.txt"
[ "$quick" = 1 ] && words="${CORPORA_DIR:-$here/corpora}/words-100m.txt"
if [ "$compare" = 1 ] || [ ! -s "$words" ]; then
  "$here/make_corpora.sh" "${corpora_args[@]}" >/dev/null
fi
if [ "$threads" = 1 ] || [ "$cores" = 1 ]; then
  for tool in parallel /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run.sh: the threads sweep needs $tool (apt-get install -y ${tool##*/})" >&2; exit 1; }
  done
fi

# Warm the page cache with the corpora the cases read.
if [ "$compare" = 1 ]; then
  if [ "$quick" = 1 ]; then
    cat "$here/corpora/words-100m.txt" "$here/corpora/text-100m.txt" >/dev/null
  else
    cat "$here/corpora/words.txt" "$here/corpora/text.txt" >/dev/null
  fi
fi

stamp=$(date +%Y%m%d-%H%M%S)
[ "$quick" = 1 ] && stamp="$stamp-quick"
results="$here/results/$stamp"
mkdir -p "$results"
{
  echo "date: $(date -Is)"
  echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "nproc: $(nproc)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "kernel: $(uname -sr)"
  echo "compiler: $(g++ --version | head -1)"
  echo "OMP variables: $(env | grep -E '^G?OMP_' | tr '\n' ' ')"
  echo "load: $(cat /proc/loadavg)"
} > "$results/machine.txt"

status=0
if [ "$compare" = 1 ]; then
  python3 "$here/compare.py" --bin-dir "$bin_dir" --myers "$build/myers_reference" --corpora "$here/corpora" \
    --results "$results" --rounds "$rounds" "${pass[@]}" || status=$?
  python3 "$here/chart.py" "$results/results.json" "$results/chart.svg"
fi
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
# Runs a sweep script in the background; it starts and stops its own load, and if this script is
# stopped, so is the sweep.
run_sweep() {
  python3 "$@" &
  sweep=$!
  trap 'kill -TERM "$sweep" 2>/dev/null; wait "$sweep"; exit 130' INT TERM HUP
  wait "$sweep" || status=$?
  trap - INT TERM HUP
}
if [ "$threads" = 1 ]; then
  # Alone, the sweep's table.md is the folder's; beside the peers' cases it goes to threads/.
  out="$results"
  [ "$compare" = 1 ] && out="$results/threads"
  threads_args=(--bin-dir "$bin_dir" --corpora "$here/corpora" --results "$out" --rounds "$rounds" --commit "$commit")
  [ "$quick" = 1 ] && threads_args+=(--quick)
  [ -n "$parts" ] && threads_args+=(--parts "$parts")
  run_sweep "$here/threads.py" "${threads_args[@]}"
fi
if [ "$cores" = 1 ]; then
  # Alone, cores.md is the folder's; beside other cases it goes to cores/.
  out="$results"
  { [ "$compare" = 1 ] || [ "$threads" = 1 ]; } && out="$results/cores"
  cores_args=(--build "$commit=$bin_dir" --corpora "$here/corpora" --results "$out" --rounds "$rounds")
  [ "$quick" = 1 ] && cores_args+=(--quick)
  [ "$loaded" = 1 ] && cores_args+=(--loaded)
  [ -n "$parts" ] && cores_args+=(--parts "$parts")
  run_sweep "$here/cores.py" "${cores_args[@]}"
fi
if [ "$dense" = 1 ]; then
  # The corpora from CORPORA_DIR when set (words.txt, and words-4g.txt with --big).
  out="$results"
  { [ "$compare" = 1 ] || [ "$threads" = 1 ] || [ "$cores" = 1 ]; } && out="$results/dense"
  dense_args=(--build "$commit=$bin_dir" --corpora "${CORPORA_DIR:-$here/corpora}" --results "$out" --rounds "$rounds"
              --rerun)
  [ "$big" = 1 ] && dense_args+=(--big)
  run_sweep "$here/dense.py" "${dense_args[@]}"
fi
ln -sfn "$(basename "$results")" "$here/results/latest"
echo "results: $results"
exit $status
