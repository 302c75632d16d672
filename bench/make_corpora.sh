#!/usr/bin/env bash
# Builds the benchmark corpora under bench/corpora/ (git-ignored), the same bytes every time from the
# same Debian packages:
#   words.txt        /usr/share/dict/american-english-insane repeated whole to about 1 GiB (155 copies)
#   text.txt         the text files of the kernel source tarball shipped by linux-source, sorted by path
#                    (C locale), concatenated, then repeated and cut at the last line feed before 1 GiB
#   words-4g.txt     (with --big) the word list repeated to about 4 GiB, for the linearity check
#   words-100m.txt, text-100m.txt   (with --quick, instead of the two above) the first ~100 MB of
#                    each, cut at a line feed
# Files that exist are kept. CORPORA_DIR=dir builds elsewhere (to check that the bytes repeat).
# Run as root on a fresh Debian, the script installs the packages it misses.
#
# Usage: bench/make_corpora.sh [--quick] [--big]
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
out="${CORPORA_DIR:-$here/corpora}"
quick=0
big=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --big) big=1 ;;
    *) echo "usage: $0 [--quick] [--big]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"

dict=/usr/share/dict/american-english-insane
need=()
[ -r "$dict" ] || need+=(wamerican-insane)
ls /usr/src/linux-source-*.tar.xz >/dev/null 2>&1 || need+=(linux-source)
command -v xz >/dev/null || need+=(xz-utils)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y "${need[@]}"
  else
    echo "missing packages; run: sudo apt-get install -y ${need[*]}" >&2
    exit 1
  fi
fi
# Newest linux-source tarball by version order, so the choice does not depend on directory order.
tarball=$(ls /usr/src/linux-source-*.tar.xz | sort -V | tail -n 1)

GiB=$((1024 * 1024 * 1024))

# repeat_whole SRC DEST COPIES: COPIES concatenated copies of SRC (each ends with an LF already).
repeat_whole() {
  local src=$1 dest=$2 copies=$3 i
  local tmp="$dest.part"
  : > "$tmp"
  for ((i = 0; i < copies; i++)); do cat "$src"; done >> "$tmp"
  mv "$tmp" "$dest"
}

# cut_at_lf SRC DEST BYTES: the first BYTES bytes of SRC, shortened to end at its last LF.
cut_at_lf() {
  local src=$1 dest=$2 bytes=$3
  local tmp="$dest.part"
  head -c "$bytes" "$src" > "$tmp"
  local keep
  keep=$(python3 - "$tmp" <<'PY'
import os, sys
path = sys.argv[1]
size = os.path.getsize(path)
with open(path, 'rb') as f:
    step = 1 << 16
    pos = size
    while pos > 0:
        start = max(0, pos - step)
        f.seek(start)
        block = f.read(pos - start)
        i = block.rfind(b'\n')
        if i >= 0:
            print(start + i + 1)
            break
        pos = start
    else:
        print(0)
PY
)
  truncate -s "$keep" "$tmp"
  mv "$tmp" "$dest"
}

dict_bytes=$(stat -c %s "$dict")

# linux_once: the sorted text files concatenated once, into $out/.linux-once (removed at the end).
linux_once() {
  [ -s "$out/.linux-once" ] && return
  echo "text files of $tarball"
  local work="$out/.linux-tree"
  rm -rf "$work"
  mkdir -p "$work"
  tar -xJf "$tarball" -C "$work"
  # Text files only, by name; sorted by path in the C locale. Each file is followed by an LF when
  # its last byte is not one, so no line of one file runs into the next.
  (cd "$work" && find . -type f \( -name '*.c' -o -name '*.h' -o -name '*.S' -o -name '*.txt' \
       -o -name '*.rst' -o -name '*.dts' -o -name '*.dtsi' -o -name '*.sh' -o -name '*.py' \
       -o -name '*.pl' -o -name '*.awk' -o -name '*.yaml' -o -name 'Kconfig*' -o -name 'Makefile*' \) \
       -print0 | sort -z) > "$out/.linux-list"
  (cd "$work" && python3 - "$out/.linux-list" "$out/.linux-once.part" <<'PY'
import sys
names = open(sys.argv[1], 'rb').read().split(b'\0')
with open(sys.argv[2], 'wb') as out:
    for name in names:
        if not name:
            continue
        data = open(name, 'rb').read()
        if not data:
            continue
        out.write(data)
        if not data.endswith(b'\n'):
            out.write(b'\n')
PY
)
  mv "$out/.linux-once.part" "$out/.linux-once"
  rm -rf "$work" "$out/.linux-list"
}

# text_corpus DEST BYTES: the text files repeated as often as needed and cut at an LF before BYTES.
text_corpus() {
  local dest=$1 bytes=$2
  linux_once
  local once copies
  once=$(stat -c %s "$out/.linux-once")
  copies=$(((bytes + once - 1) / once))
  if [ "$copies" -le 1 ]; then
    cut_at_lf "$out/.linux-once" "$dest" "$bytes"
  else
    repeat_whole "$out/.linux-once" "$out/.linux-rep" "$copies"
    cut_at_lf "$out/.linux-rep" "$dest" "$bytes"
    rm -f "$out/.linux-rep"
  fi
}

# words_corpus DEST BYTES: whole copies of the word list up to BYTES (BYTES below one copy: cut at an LF).
words_corpus() {
  local dest=$1 bytes=$2
  local copies=$((bytes / dict_bytes))
  echo "$(basename "$dest"): $copies copies of $dict"
  repeat_whole "$dict" "$dest" "$copies"
}

if [ "$quick" = 1 ]; then
  # The first 100 MB of the full corpora, made without them: the same bytes as cutting those.
  if [ ! -s "$out/words-100m.txt" ]; then
    words_corpus "$out/.words-rep" $((100000000 + dict_bytes))
    cut_at_lf "$out/.words-rep" "$out/words-100m.txt" 100000000
    rm -f "$out/.words-rep"
  fi
  [ -s "$out/text-100m.txt" ] || text_corpus "$out/text-100m.txt" 100000000
else
  [ -s "$out/words.txt" ] || words_corpus "$out/words.txt" "$GiB"
  [ -s "$out/text.txt" ] || text_corpus "$out/text.txt" "$GiB"
fi
if [ "$big" = 1 ] && [ ! -s "$out/words-4g.txt" ]; then
  words_corpus "$out/words-4g.txt" $((4 * GiB))
fi
rm -f "$out/.linux-once"

ls -l "$out"/*.txt
