#!/usr/bin/env python3
"""Runs every README command block that has an output block and compares the output.

A block of shell commands (```sh) followed directly by a plain block (```) is an example: the
commands run with bash in one scratch directory, in README order (later examples use the files
earlier ones made), and their standard output and standard error together must equal the plain
block. The scratch directory holds build/default (a link to the build under test) and samples (a
link to the shipped samples), so the commands run as typed from the repository root.

What may differ: timing figures (the numbers of the "Performance:" lines and of the progress
lines are masked on both sides) and CR LF, which the dump's records end with and a Markdown block
cannot show (read as LF). An output block whose first line is "..." must match the end of the
output. Examples on /usr/share/dict/words are skipped, with a note, unless it is the
wamerican-insane list that the README names.

Usage: readme_examples.py README BUILD_DIR SAMPLES_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

WORD_LIST = "/usr/share/dict/words"
WORD_LIST_TARGET = "/usr/share/dict/american-english-insane"
BLOCK_TIMEOUT_SECONDS = 300

FENCE = re.compile(r"^```(\S*)\s*$")
PERFORMANCE = re.compile(r"^(Mirelund: Performance: )(.*)$")
PROGRESS = re.compile(r"^([|/\\-]; )[0-9,]+( bytes/clock)$")


def examples(readme_text):
    """Yields (line number, commands, expected output) for each sh block with an output block."""
    blocks = []  # (line number, info string, text, line number after the closing fence)
    lines = readme_text.split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        start = i
        body = []
        i += 1
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"README line {start + 1}: code block never closed")
        blocks.append((start + 1, opening.group(1), "\n".join(body) + "\n", i + 1))
        i += 1
    for (line, info, text, end), following in zip(blocks, blocks[1:]):
        between = lines[end:following[0] - 1]
        if info == "sh" and following[1] == "" and all(not l.strip() for l in between):
            yield line, text, following[2]


def masked(text):
    out = []
    for line in text.split("\n"):
        m = PERFORMANCE.match(line)
        if m:
            line = m.group(1) + re.sub(r"[0-9][0-9,]*", "N", m.group(2))
        m = PROGRESS.match(line)
        if m:
            line = m.group(1) + "N" + m.group(2)
        out.append(line)
    return "\n".join(out)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    readme, build_dir, samples = (os.path.abspath(a) for a in sys.argv[1:])
    with open(readme, encoding="utf-8") as f:
        found = list(examples(f.read()))
    if not found:
        raise SystemExit("no command block with an output block found in " + readme)
    have_word_list = os.path.realpath(WORD_LIST) == WORD_LIST_TARGET

    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_", "KMP_"))}
    failures = 0
    with tempfile.TemporaryDirectory(prefix="mirelund-readme-") as work:
        os.makedirs(os.path.join(work, "build"))
        os.symlink(build_dir, os.path.join(work, "build", "default"))
        os.symlink(samples, os.path.join(work, "samples"))
        for line, commands, expected in found:
            title = f"README line {line}: {commands.splitlines()[0]}"
            if WORD_LIST in commands and not have_word_list:
                print(f"SKIP {title} ({WORD_LIST} is not {WORD_LIST_TARGET})")
                continue
            run = subprocess.run(["bash", "-c", commands], cwd=work, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=BLOCK_TIMEOUT_SECONDS)
            actual = masked(run.stdout.decode("utf-8", "backslashreplace").replace("\r\n", "\n"))
            want = masked(expected)
            if want.startswith("...\n"):
                ok = actual.endswith(want[len("...\n"):])
            else:
                ok = actual == want
            if ok:
                print(f"ok   {title}")
                continue
            failures += 1
            print(f"FAIL {title}\n--- expected (masked)\n{want}--- got (masked)\n{actual}---")
    if failures:
        print(f"{failures} README example(s) differ from their output blocks")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
