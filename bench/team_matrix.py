#!/usr/bin/env python3
"""The team matrix: Mirelund against Mirelund_MONAD per regime and buffer size, one or more builds.

Usage: bench/team_matrix.py [--build LABEL=DIR ...] [--file PATH] [--buffers LIST] [--cases LIST]
                            [--rounds N] [--slow-ms MS --slow-rounds M] [--busy N] [--out DIR] [--json PATH]

Every figure is a program's own clock: the first number of its "Total/fread() clocks: A/B" line, ms.
For every case (--cases: numbers or names of CASES below, default all) and every MasterBufferSize of
--buffers (default 1,64,1537,4097,16385,65535,262143,1048575):
  1. each command (Mirelund and Mirelund_MONAD of every --build, default base=/work/base and
     new=build/default) runs once, and their dumps and counter lines must agree;
  2. then --rounds rounds, one run of each command a round, the order rotating from round to round;
     a cell whose checking run of Mirelund_MONAD took longer than --slow-ms gets --slow-rounds;
  3. it prints the medians (ranges) and, for each build, Mirelund / Mirelund_MONAD of the medians
     with the range of the rounds' own ratios (each round pairs the two runs of that round).
Each run is started just before a wall-clock second begins, since the programs wait for the next
second before their clock starts. Dense cases remove the old dump and sync before each run (the
truncation of a dirty dump would otherwise be timed). A 1 KB buffer fails on the word list (its
longest lines cover a search point), so that buffer reads --small-file instead: the first 128 MiB of
--file without the lines of more than 27 bytes, made in --out if it is not there.
--busy N runs N busy loops beside every run (one per CPU: os.cpu_count()), stopped at the end.
Only the standard library is used.
"""
import argparse
import ctypes
import hashlib
import json
import os
import re
import shlex
import signal
import statistics
import subprocess
import sys
import time


CLOCKS = re.compile(rb"Total/fread\(\) clocks: ([0-9,]+)/([0-9,]+)")
COUNTS = re.compile(rb"Mirelund: (?:Total/Checked/)?Dumped xgrams: [0-9,/]+")
# name, regime, arguments before the file, dense (a large dump)
CASES = [
    ("ramjet", "exact", ["ramjet"], False),
    ("ing", "exact", ["ing"], True),
    ("out^^^^^^^^^^^^^ize*", "wildcards", ["out^^^^^^^^^^^^^ize*"], False),
    ("*ing", "wildcards", ["*ing"], True),
    ("psyched^^^^^^ize^", "wildcards", ["psyched^^^^^^ize^"], False),
    ("1 psychedlicize", "fuzzy", ["1", "psychedlicize"], False),
    ("3 psychedlicize", "fuzzy", ["3", "psychedlicize"], False),
]
PROGRAMS = ["Mirelund", "Mirelund_MONAD"]


class Busy:
    """N busy loops (sh -c 'while :; do :; done'), killed by stop() or with this script (PR_SET_PDEATHSIG)."""

    def __init__(self, count):
        self.procs = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=self._die_with_parent)
                      for _ in range(count)]
        if count:
            time.sleep(1.0)

    @staticmethod
    def _die_with_parent():
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)

    def stop(self):
        for p in self.procs:
            p.kill()
            p.wait()


def small_file(source, path):
    if os.path.exists(path):
        return path
    with open(source, "rb") as src, open(path + ".part", "wb") as dst:
        head = src.read(128 << 20)
        head = head[: head.rfind(b"\n") + 1]
        dst.write(b"".join(line + b"\n" for line in head.split(b"\n")[:-1] if len(line) < 27))
    os.rename(path + ".part", path)
    return path


def start_near_second():
    """Sleeps until 0.90 s into a wall-clock second, so the program's wait for the next one is short."""
    frac = time.time() % 1.0
    if not 0.90 <= frac < 0.96:
        time.sleep((0.90 - frac) % 1.0)


def run(program, args, directory, dense):
    dump = os.path.join(directory, "Mirelund.txt")
    if dense:
        if os.path.exists(dump):
            os.remove(dump)
        subprocess.run(["sync"], check=True)
    start_near_second()
    done = subprocess.run([program] + args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, LC_ALL="C"))
    found = CLOCKS.findall(done.stdout)
    if done.returncode != 0 or not found:
        sys.exit(f"{program} {shlex.join(args)}: status {done.returncode}\n{done.stdout[-400:].decode(errors='replace')}")
    counts = COUNTS.search(done.stdout)
    return int(found[-1][0].replace(b",", b"")), int(found[-1][1].replace(b",", b"")), counts.group(0) if counts else b""


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 24), b""):
            h.update(block)
    return h.hexdigest()


def spread(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", default=[], help="LABEL=DIR holding Mirelund and Mirelund_MONAD")
    ap.add_argument("--file", default="/work/corpora/words.txt")
    ap.add_argument("--small-file", default=None, help="the file of the 1 KB buffer (default: made in --out)")
    ap.add_argument("--buffers", default="1,64,1537,4097,16385,65535,262143,1048575")
    ap.add_argument("--cases", default=",".join(str(i + 1) for i in range(len(CASES))))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--slow-ms", type=int, default=2000)
    ap.add_argument("--slow-rounds", type=int, default=2)
    ap.add_argument("--busy", type=int, default=0)
    ap.add_argument("--out", default="/var/tmp/mirelund-team-matrix")
    ap.add_argument("--json", default=None, help="write every run's figures here")
    opts = ap.parse_args()
    builds = [b.split("=", 1) for b in opts.build] or [["base", "/work/base"], ["new", "build/default"]]
    os.makedirs(opts.out, exist_ok=True)
    commands = []  # (label, program name, path, directory)
    for label, directory in builds:
        for program in PROGRAMS:
            path = os.path.abspath(os.path.join(directory, program))
            if os.path.exists(path):
                run_dir = os.path.join(opts.out, f"{label}-{program}")
                os.makedirs(run_dir, exist_ok=True)
                commands.append((label, program, path, run_dir))
    monad_of = {label: next((c for c in commands if c[1] == "Mirelund_MONAD" and c[0] == label),
                            next(c for c in commands if c[1] == "Mirelund_MONAD")) for label, _ in builds}
    cases = []
    for key in opts.cases.split(","):
        cases.append(CASES[int(key) - 1] if key.isdigit() else next(c for c in CASES if c[0] == key))
    small = opts.small_file or small_file(opts.file, os.path.join(opts.out, "small.txt"))
    for path in {opts.file, small}:
        subprocess.run(["cat", path], check=True, stdout=subprocess.DEVNULL)
    print(f"file {opts.file} (1 KB: {small}); {opts.rounds} rounds ({opts.slow_rounds} where Mirelund_MONAD took "
          f"over {opts.slow_ms} ms); busy loops {opts.busy}; CPUs {os.cpu_count()}; load {os.getloadavg()}")
    print("builds: " + ", ".join(f"{label}={os.path.abspath(d)}" for label, d in builds))
    busy = Busy(opts.busy)
    results = []
    try:
        for name, regime, pattern, dense in cases:
            load_before = os.getloadavg()[0]
            for buffer in opts.buffers.split(","):
                args = pattern + [small if buffer == "1" else opts.file, buffer]
                seen, own, monad_ms = set(), {c: [] for c in commands}, 0
                for c in commands:
                    total, _, counts = run(c[2], args, c[3], dense)
                    seen.add((digest(os.path.join(c[3], "Mirelund.txt")), counts))
                    if c[1] == "Mirelund_MONAD":
                        monad_ms = max(monad_ms, total)
                if len(seen) != 1:
                    sys.exit(f"the commands disagree on {shlex.join(args)}")
                rounds = opts.slow_rounds if monad_ms > opts.slow_ms else opts.rounds
                for r in range(rounds):
                    for i in range(len(commands)):
                        c = commands[(i + r) % len(commands)]
                        own[c].append(run(c[2], args, c[3], dense)[0])
                line = [f"{name:22} {buffer:>7} KB ({rounds}):"]
                cell = {"case": name, "regime": regime, "buffer": int(buffer), "rounds": rounds, "runs": {}}
                for label, _ in builds:
                    team = next((c for c in commands if c[0] == label and c[1] == "Mirelund"), None)
                    if team is None:
                        continue
                    mon = monad_of[label]
                    paired = [max(t, 1) / max(m, 1) for t, m in zip(own[team], own[mon])]
                    ratio = statistics.median(own[team]) / max(statistics.median(own[mon]), 1)
                    line.append(f"{label} {spread(own[team])} / {spread(own[mon])} = {ratio:.2f}x "
                                f"({min(paired):.2f}-{max(paired):.2f})")
                    cell[f"{label} ratio"] = ratio
                for c in commands:
                    cell["runs"][f"{c[0]} {c[1]}"] = own[c]
                print("  ".join(line), flush=True)
                results.append(cell)
            print(f"  load {load_before:.1f} -> {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        busy.stop()
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump({"busy": opts.busy, "builds": builds, "cells": results}, f, indent=1)


if __name__ == "__main__":
    main()
