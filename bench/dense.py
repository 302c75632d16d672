#!/usr/bin/env python3
"""Dense hits: searches that dump most lines, both programs, both record forms, against grep, ripgrep and cat.

The patterns '*' (every line), 'ing' (exact, frequent; an exact pattern needs two bytes) and '*e*'
(wildcards, most lines) on the word list, with
plain records (MasterBufferSize 65535) and decorated ones (65534: "[pattern] line /words.txt/"). Every
command writes its lines to a file in a scratch directory (the programs their Mirelund.txt, the peers
their standard output); the outputs of earlier runs are deleted and the file systems synced before
each run, so no run pays for truncating another's or for writing it back. The commands alternate,
round after round; medians and ranges of the rounds are quoted. Mirelund's figure is its own clock (the "Total" clocks it prints: from after its wait for a new
second to its end); the peers' is the whole process. Peak resident size comes from the kernel's count
for each process (at least the harness's own, about 15 MB, which the child starts with); the bytes
Mirelund puts into its temporary files (the stores) come from one more run per form of '*', counted at
the kernel's pwrite64 tracepoint (perf record, when perf is installed and may trace).

With --rerun, one more case (on the first list) times a run that finds an earlier run's dump: before
each timed run of 'ramjet' (decorated records, a few hundred lines), the same build's Mirelund writes
the decorated dump of '*' (2.8 GB) into the directory, so the timed run pays for truncating it at
set-up. Both figures are given: the own clock and the whole process (which also holds the wait for a
new second).

Usage: bench/dense.py --build LABEL=DIR [--build LABEL=DIR ...] --results DIR [--corpora DIR]
                      [--rounds N] [--big] [--lists LIST] [--patterns LIST] [--rerun]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FORMS = (("plain", "65535"), ("decorated", "65534"))
# The peers' commands for each pattern: the same lines as the programs find.
PEERS = {
    "*": [("grep ''", ["grep", ""]), ("rg ''", ["rg", ""]),
          ("rg -H --no-line-number ''", ["rg", "-H", "--no-line-number", ""])],
    "ing": [("grep -F ing", ["grep", "-F", "ing"]), ("rg -F ing", ["rg", "-F", "ing"]),
            ("rg -H --no-line-number -F ing", ["rg", "-H", "--no-line-number", "-F", "ing"])],
    "*e*": [("grep -i e", ["grep", "-i", "e"]), ("rg -i e", ["rg", "-i", "e"]),
            ("rg -H --no-line-number -i e", ["rg", "-H", "--no-line-number", "-i", "e"])],
}
TOTAL = re.compile(r"Total/fread\(\) clocks: ([\d,]+)/([\d,]+)")


def run(argv, cwd, out_path, env=None):
    """Runs argv in cwd with stdout to out_path; gives (seconds, peak KB)."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"dense.py: {' '.join(argv)} failed with status {os.waitstatus_to_exitcode(status)}")
    return seconds, usage.ru_maxrss


def own_clock(log_path):
    with open(log_path, errors="replace") as log:
        match = TOTAL.search(log.read())
    if not match:
        raise SystemExit(f"dense.py: no Total clocks in {log_path}")
    return int(match.group(1).replace(",", "")) / 1000.0


def spill_bytes(argv, cwd):
    """Bytes written with pwrite64 (only the stores take them) in one run, from the kernel's tracepoint."""
    data = os.path.join(os.path.dirname(cwd), "pwrite.data")
    run(["perf", "record", "-q", "-e", "syscalls:sys_exit_pwrite64", "-o", data, "--"] + argv, cwd,
        os.path.join(os.path.dirname(cwd), "traced.log"))
    script = subprocess.run(["perf", "script", "-i", data, "-F", "trace"], capture_output=True, text=True, check=True)
    os.unlink(data)
    return sum(max(int(line.split()[-1], 16), 0) for line in script.stdout.splitlines() if line.strip())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", action="append", required=True, metavar="LABEL=DIR",
                    help="a directory with Mirelund and Mirelund_MONAD; several are timed side by side")
    ap.add_argument("--corpora", default=os.environ.get("CORPORA_DIR", os.path.join(HERE, "corpora")))
    ap.add_argument("--results", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--big", action="store_true", help="also the 4 GiB word list (words-4g.txt)")
    ap.add_argument("--lists", default="words.txt", help="comma list of the word lists to search, in --corpora")
    ap.add_argument("--patterns", default="*,ing,*e*")
    ap.add_argument("--rerun", action="store_true",
                    help="also 'ramjet' over an earlier run's decorated '*' dump (its truncation at set-up)")
    opts = ap.parse_args()
    builds = [tuple(b.split("=", 1)) for b in opts.build]
    patterns = [p for p in opts.patterns.split(",") if p]
    corpora = opts.lists.split(",") + (["words-4g.txt"] if opts.big else [])
    os.makedirs(opts.results, exist_ok=True)
    scratch = os.path.join(opts.results, "scratch")
    work = os.path.join(scratch, "run")
    os.makedirs(work, exist_ok=True)
    results = {"date": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()), "rounds": opts.rounds,
               "nproc": os.cpu_count(), "cases": {}, "reruns": {}}
    for corpus in corpora:
        source = os.path.join(opts.corpora, corpus)
        link = os.path.join(work, "words.txt")  # the decorated records name the file "words.txt"
        subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
        for pattern in patterns:
            commands = []  # (name, argv, is_program)
            for label, directory in builds:
                for program in ("Mirelund", "Mirelund_MONAD"):
                    for form, kb in FORMS:
                        commands.append((f"{program} {form} ({label})",
                                         [os.path.join(directory, program), pattern, "words.txt", kb], True))
            for name, argv in PEERS[pattern]:
                commands.append((name, argv + ["words.txt"], False))
            if pattern == "*":
                commands.append(("cat", ["cat", "words.txt"], False))
            case = {name: {"seconds": [], "peak_kb": []} for name, _, _ in commands}
            for rnd in range(opts.rounds + 1):  # round 0 warms up
                for name, argv, is_program in commands:
                    for entry in os.listdir(work):
                        os.unlink(os.path.join(work, entry))
                    os.sync()  # the deleted outputs' dirty pages are dropped, not written back during the run
                    os.symlink(source, link)
                    log = os.path.join(scratch, "stdout.log")
                    seconds, peak = run(argv, work, log)
                    if is_program:
                        seconds = own_clock(log)
                    if rnd > 0:
                        case[name]["seconds"].append(seconds)
                        case[name]["peak_kb"].append(peak)
                    print(f"{corpus} {pattern!r} round {rnd}: {name}: {seconds:.2f} s, {peak / 1024:.0f} MB",
                          file=sys.stderr, flush=True)
            if pattern == "*" and shutil.which("perf"):
                for label, directory in builds:
                    for form, kb in FORMS:
                        for entry in os.listdir(work):
                            os.unlink(os.path.join(work, entry))
                        os.symlink(source, link)
                        case[f"Mirelund {form} ({label})"]["spill_bytes"] = spill_bytes(
                            [os.path.join(directory, "Mirelund"), pattern, "words.txt", kb], work)
            results["cases"][f"{corpus} {pattern}"] = case
            save(results, builds, opts.results)
        if opts.rerun and corpus == corpora[0]:  # the 4 GiB list's dump would be 11 GB a round
            results["reruns"][corpus] = rerun(builds, source, link, work, scratch, opts.rounds, corpus)
            save(results, builds, opts.results)
    shutil.rmtree(scratch)
    print(report(results, builds))


def rerun(builds, source, link, work, scratch, rounds, corpus):
    """'ramjet' over the same build's decorated '*' dump: {name: {own, whole, dump_bytes}}."""
    case = {}
    for rnd in range(rounds + 1):  # round 0 warms up
        for label, directory in builds:
            for program in ("Mirelund", "Mirelund_MONAD"):
                for entry in os.listdir(work):
                    os.unlink(os.path.join(work, entry))
                os.symlink(source, link)
                log = os.path.join(scratch, "stdout.log")
                run([os.path.join(directory, "Mirelund"), "*", "words.txt", "65534"], work, log)
                dump_bytes = os.path.getsize(os.path.join(work, "Mirelund.txt"))
                whole, _ = run([os.path.join(directory, program), "ramjet", "words.txt", "65534"], work, log)
                own = own_clock(log)
                name = f"{program} ({label})"
                entry = case.setdefault(name, {"own": [], "whole": [], "dump_bytes": dump_bytes})
                if rnd > 0:
                    entry["own"].append(own)
                    entry["whole"].append(whole)
                print(f"{corpus} rerun round {rnd}: {name}: own {own:.3f} s, whole {whole:.3f} s",
                      file=sys.stderr, flush=True)
    return case


def save(results, builds, directory):
    with open(os.path.join(directory, "dense.json"), "w") as out:
        json.dump(results, out, indent=1)
    with open(os.path.join(directory, "dense.md"), "w") as out:
        out.write(report(results, builds))


def report(results, builds):
    lines = [f"Dense hits, {results['date']}, {results['nproc']} CPUs, medians of {results['rounds']} alternating"
             " rounds (ranges); Mirelund's own clock, the peers' whole process, every output to a file.", ""]
    for key, case in results["cases"].items():
        corpus, pattern = key.split(" ", 1)
        lines += [f"#### `{pattern}` on {corpus}", "",
                  "| command | seconds | peer / it | peak MB | store bytes |", "|---|---:|---|---:|---:|"]
        med = {name: statistics.median(entry["seconds"]) for name, entry in case.items()}
        peers = [name for name in case if not name.startswith("Mirelund")]
        for name, entry in case.items():
            secs = entry["seconds"]
            cell = f"{med[name]:.2f} ({min(secs):.2f}-{max(secs):.2f})"
            ratios = ""
            if name.startswith("Mirelund"):
                ratios = ", ".join(f"{p}: {med[p] / med[name]:.2f}x" for p in peers if p != "cat")
            spill = entry.get("spill_bytes")
            lines.append(f"| {name} | {cell} | {ratios} | {max(entry['peak_kb']) / 1024:.0f} | "
                         f"{'' if spill is None else f'{spill:,}'} |")
        for label, _ in builds:
            for form, _ in FORMS:
                team, one = f"Mirelund {form} ({label})", f"Mirelund_MONAD {form} ({label})"
                lines.append(f"- {label}, {form}: Mirelund / Mirelund_MONAD {med[team] / med[one]:.2f}")
        lines.append("")
    for corpus, case in results.get("reruns", {}).items():
        lines += [f"#### `ramjet` over an earlier run's decorated `*` dump, {corpus}", "",
                  "| command | own clock, s | whole process, s | earlier dump, bytes |", "|---|---:|---:|---:|"]
        for name, entry in case.items():
            cells = [f"{statistics.median(entry[k]):.3f} ({min(entry[k]):.3f}-{max(entry[k]):.3f})"
                     for k in ("own", "whole")]
            lines.append(f"| {name} | {cells[0]} | {cells[1]} | {entry['dump_bytes']:,} |")
        lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
