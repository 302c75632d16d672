#!/usr/bin/env python3
"""Times two builds of Mirelund and Mirelund_MONAD side by side, on one file already in the page cache.

Usage: bench/builds.py OLD_BIN_DIR NEW_BIN_DIR [--file PATH] [--rounds N] [--buffers LIST] [--cases LIST]
                       [--out DIR]

For every case (1 ramjet; 2 '*ing' and 3 'out^^^^^^^^^^^^^ize*'; 4 3 psychedlicize; 5 ing, 5.6 M hit
lines of the word list; --cases picks some, default 1-4) and every MasterBufferSize of --buffers (default 65535,1537,64), it
  1. runs the four commands once (both programs of both builds) and checks that their dumps and
     counter lines are the same;
  2. times them with hyperfine in alternating rounds, one run of each command a round, the order
     rotating from round to round (round 1 has one warm-up run of each);
  3. prints, per command, the median and range of the whole process's time (hyperfine) and of the
     program's own clock ("Total/fread() clocks: X/Y", X in ms), and new / old of the medians.
The file is read once (cat to /dev/null) before the first case. Only the standard library is used.
"""
import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import hyperfine, last_clock  # noqa: E402  (the same timing as bench/run.sh's)

COUNTS_LINE = re.compile(rb"Mirelund: (?:Total/Checked/)?Dumped xgrams: [0-9,/]+")
CASES = [("exact", ["ramjet"]), ("wildcards", ["*ing"]), ("wildcards", ["out^^^^^^^^^^^^^ize*"]),
         ("fuzzy", ["3", "psychedlicize"]), ("exact", ["ing"])]
PROGRAMS = ["Mirelund", "Mirelund_MONAD"]


def spread(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--file", default="/work/corpora/words.txt")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--buffers", default="65535,1537,64")
    parser.add_argument("--cases", default="1,2,3,4")
    parser.add_argument("--out", default=None, help="directory for the runs (default: a temporary one)")
    opts = parser.parse_args()
    work = opts.out or tempfile.mkdtemp(prefix="mirelund-builds-")
    subprocess.run(["cat", opts.file], check=True, stdout=subprocess.DEVNULL)
    print(f"file {opts.file}, {opts.rounds} rounds, load before: {os.getloadavg()}")
    builds = {"old": os.path.abspath(opts.old), "new": os.path.abspath(opts.new)}
    for regime, pattern in [CASES[int(k) - 1] for k in opts.cases.split(",")]:
        for buffer in opts.buffers.split(","):
            args = " ".join(shlex.quote(a) for a in pattern + [opts.file, buffer])
            names, shells, logs = [], [], {}
            for build, bin_dir in builds.items():
                for program in PROGRAMS:
                    name = f"{build} {program}"
                    directory = os.path.join(work, f"{build}-{program}")
                    os.makedirs(directory, exist_ok=True)
                    logs[name] = os.path.join(directory, "log.txt")
                    names.append(name)
                    shells.append(f"cd {shlex.quote(directory)} && {shlex.quote(os.path.join(bin_dir, program))} "
                                  f"{args} >> {shlex.quote(logs[name])}")
            # The check: the same dump and the same counter line from all four.
            seen = set()
            for name, shell in zip(names, shells):
                open(logs[name], "w").close()
                subprocess.run(["bash", "-c", shell], check=True)
                with open(os.path.join(os.path.dirname(logs[name]), "Mirelund.txt"), "rb") as f:
                    dump = f.read()
                with open(logs[name], "rb") as f:
                    counts = COUNTS_LINE.search(f.read())
                seen.add((hash(dump), counts.group(0) if counts else b""))
            if len(seen) != 1:
                sys.exit(f"the four commands disagree on {args}")
            wall = {n: [] for n in names}
            own = {n: [] for n in names}
            for r in range(opts.rounds):
                k = r % len(names)
                order = list(range(k, len(names))) + list(range(k))
                times = hyperfine([types.SimpleNamespace(name=names[i]) for i in order], [shells[i] for i in order],
                                  os.path.join(work, "round.json"), 1 if r == 0 else 0)
                for i in order:
                    wall[names[i]].append(times[names[i]] * 1000)
                    own[names[i]].append(last_clock(logs[names[i]])[0] * 1000)
            print(f"\n{regime} {args}  (load after: {os.getloadavg()[0]:.1f})")
            for name in names:
                print(f"  {name:22} own {spread(own[name]):>18} ms   process {spread(wall[name]):>18} ms")
            for program in PROGRAMS:
                o, n = f"old {program}", f"new {program}"
                print(f"  new/old {program:15} own {statistics.median(own[n]) / statistics.median(own[o]):.3f}"
                      f"   process {statistics.median(wall[n]) / statistics.median(wall[o]):.3f}")
            print(f"  Mirelund/MONAD new own {statistics.median(own['new Mirelund']) / statistics.median(own['new Mirelund_MONAD']):.3f}"
                  f", old own {statistics.median(own['old Mirelund']) / statistics.median(own['old Mirelund_MONAD']):.3f}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
