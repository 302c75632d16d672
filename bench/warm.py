#!/usr/bin/env python3
"""The warm path: the 1 GiB word list in the page cache, 65535 KB, every regime against its floors.

For each case (ramjet, ing, out^^^^^^^^^^^^^ize*, *ing, psyched^^^^^^ize^, 1 psychedlicize,
3 psychedlicize; --cases picks some by their index, 1-based) and each build (--build, and --before
where given), every round runs:
  - Mirelund: its own clock (the "Total" of "Total/fread() clocks", ms);
  - Mirelund_MONAD: its own clock less its fread clocks, the time its one thread scans;
and once a round:
  - the team's parallel pread floor (bench/pread_floor.cpp, built here with g++): T threads each
    preading an equal page-aligned part of every 64 MiB pass into a buffer touched before its clock;
  - the same floor in pieces of 256 KiB, each thread's into two slots of its own (PieceKB mode): the
    copy without the buffer's write-back, for reference;
  - rg -F ramjet as a whole process (hyperfine, one run a round).
The commands alternate, one run each a round; before every run of the programs their dump of the
last run is deleted and the disks synced, so that no run pays for truncating a dump under write-back.
Each case prints the medians (ranges) and the ratio the goal names,
  own clock / max(pread floor, MONAD's scan time / (0.65 T)),
per round and of the medians (T = the team's size: OMP_NUM_THREADS, else the CPU count), and the
ramjet case rg -F ramjet / Mirelund. The first run of each command checks that both programs of a
build write the same dump. --busy N runs N busy loops (sh -c 'while :; do :; done') beside every
command and stops them afterwards. Writes warm.md into --results.
Usage: bench/warm.py [--build DIR] [--before DIR] [--rounds N] [--cases LIST] [--busy N] [--results DIR]
(CORPORA_DIR names the corpora's directory, /work/corpora by default).
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = [["ramjet"], ["ing"], ["out^^^^^^^^^^^^^ize*"], ["*ing"], ["psyched^^^^^^ize^"], ["1", "psychedlicize"],
         ["3", "psychedlicize"]]
CLOCKS = re.compile(r"Total/fread\(\) clocks: ([\d,]+)/([\d,]+)")
FLOOR = re.compile(r"bench-floor ms: ([\d.]+)")


def own_clocks(argv, workdir):
    """Runs a program of ours in workdir after removing its last dump; returns (total, fread) ms."""
    dump = os.path.join(workdir, "Mirelund.txt")
    if os.path.exists(dump):
        os.remove(dump)
    os.sync()
    p = subprocess.run(argv, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    m = CLOCKS.search(p.stdout)
    if p.returncode != 0 or not m:
        sys.exit(f"failed ({p.returncode}): {' '.join(argv)}\n{p.stdout[-500:]}{p.stderr[-500:]}")
    return float(m.group(1).replace(",", "")), float(m.group(2).replace(",", ""))


def floor_ms(argv):
    p = subprocess.run(argv, stdout=subprocess.PIPE, text=True, check=True)
    return float(FLOOR.search(p.stdout).group(1))


def hyperfine_ms(argv, workdir):
    """One run of argv as a whole process, timed by hyperfine (rg exits 1 when nothing matches)."""
    out = os.path.join(workdir, "hyperfine.json")
    subprocess.run(["hyperfine", "--style", "none", "-i", "-N", "--runs", "1", "--export-json", out,
                    " ".join(argv)], check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)["results"][0]["times"][0] * 1000


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fmt(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})"


def ratio(a, b):
    """The ratio of the medians and the range of the per-round ratios."""
    per = [x / y for x, y in zip(a, b)]
    return f"{statistics.median(a) / statistics.median(b):.2f} ({min(per):.2f}-{max(per):.2f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build/default"))
    ap.add_argument("--before", help="a directory with an earlier build's Mirelund and Mirelund_MONAD")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", default=",".join(str(i + 1) for i in range(len(CASES))))
    ap.add_argument("--busy", type=int, default=0, help="busy loops beside every command")
    ap.add_argument("--results", default=tempfile.gettempdir())
    args = ap.parse_args()
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    work = tempfile.mkdtemp(prefix="mirelund-warm-")  # the floor's binary and the runs' dumps
    try:
        measure(args, work)
    finally:
        for p in busy:
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def measure(args, work):
    words = os.path.join(os.environ.get("CORPORA_DIR", "/work/corpora"), "words.txt")
    floor = os.path.join(work, "pread_floor")
    subprocess.run(["g++", "-O2", "-std=c++20", "-pthread", os.path.join(ROOT, "bench/pread_floor.cpp"), "-o", floor],
                   check=True)
    subprocess.run(["cat", words], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    threads = int(os.environ.get("OMP_NUM_THREADS", os.cpu_count()))
    builds = [("new", args.build)] + ([("before", args.before)] if args.before else [])
    cases = [CASES[int(i) - 1] for i in args.cases.split(",")]
    for name, _ in builds:
        os.makedirs(os.path.join(work, name), exist_ok=True)

    # The runs of a round: (key, function returning ms or (ms, ms)).
    runs = [("floor", lambda: floor_ms([floor, words, str(threads), "65535"])),
            ("slots floor", lambda: floor_ms([floor, words, str(threads), "65535", "256"])),
            ("rg -F ramjet", lambda: hyperfine_ms(["rg", "-F", "ramjet", words], work))]
    for case in cases:
        for name, build in builds:
            for program in ("Mirelund", "Mirelund_MONAD"):
                argv = [os.path.join(build, program)] + case + [words, "65535"]
                key = (" ".join(case), name, program)
                runs.append((key, lambda argv=argv, name=name: own_clocks(argv, os.path.join(work, name))))
            # Both programs of a build write the same dump.
            dumps = []
            for program in ("Mirelund", "Mirelund_MONAD"):
                own_clocks([os.path.join(build, program)] + case + [words, "65535"], os.path.join(work, name))
                dumps.append(digest(os.path.join(work, name, "Mirelund.txt")))
            if dumps[0] != dumps[1]:
                sys.exit(f"{name}: Mirelund and Mirelund_MONAD write different dumps for {' '.join(case)}")

    load_start = os.getloadavg()[0]
    times = {key: [] for key, _ in runs}
    for _ in range(args.rounds):
        for key, fn in runs:
            times[key].append(fn())

    report = [f"# Warm path ({os.cpu_count()} CPUs, T = {threads}, load {load_start:.1f} at the start and "
              f"{os.getloadavg()[0]:.1f} at the end, {args.rounds} alternating rounds, {args.busy} busy loops beside; "
              "ms: median (range))", "",
              f"- pread floor (64 MiB passes, {threads} threads): {fmt(times['floor'])}",
              f"- pread floor in 256 KiB pieces into slots of each thread's own: {fmt(times['slots floor'])}",
              f"- rg -F ramjet, whole process: {fmt(times['rg -F ramjet'])}", "",
              "| case | build | Mirelund own clock | MONAD scan time | max(floor, scan / (0.65 T)) | ratio |",
              "|---|---|---|---|---|---|"]
    for case in cases:
        label = " ".join(case)
        for name, _ in builds:
            own = [t for t, _ in times[(label, name, "Mirelund")]]
            scan = [t - f for t, f in times[(label, name, "Mirelund_MONAD")]]
            bound = [max(fl, s / (0.65 * threads)) for fl, s in zip(times["floor"], scan)]
            report.append(f"| `{label}` | {name} | {fmt(own)} | {fmt(scan)} | {fmt(bound)} | {ratio(own, bound)} |")
    report.append("")
    if ["ramjet"] in cases:
        for name, _ in builds:
            own = [t for t, _ in times[("ramjet", name, "Mirelund")]]
            report.append(f"- rg -F ramjet / Mirelund ramjet ({name}): {ratio(times['rg -F ramjet'], own)}")
    text = "\n".join(report) + "\n"
    print(text)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "warm.md"), "w") as out:
        out.write(text)
    print(f"written: {os.path.join(args.results, 'warm.md')}")


if __name__ == "__main__":
    main()
