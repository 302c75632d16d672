#!/usr/bin/env python3
"""The cold path: files that are not in the page cache, and files larger than the memory a run may use.

Parts (all by default, or a comma list with --parts):
  floor    how the O_DIRECT floor (bench/direct_floor.cpp, built here with g++) depends on the read size
           and the reads in flight: 2, 8 and 64 MiB reads one at a time into 2 MiB pages, 16 MiB reads
           2 and 4 at a time and 32 MiB reads 2 at a time (native AIO), and on an io_uring as the
           programs read: 64 MiB one at a time, 16 MiB (the cold passes' pieces) and 32 MiB 2 at a time
  cold     the 1 GiB word list evicted from the page cache (posix_fadvise DONTNEED on the file alone,
           which leaves the other programs on the machine their cache) before every run: the floor
           (64 MiB direct reads), Mirelund with ramjet, *ing and 3 psychedlicize, Mirelund_MONAD with
           ramjet, cat FILE > /dev/null, rg -F ramjet, grep -F ramjet
  limited  the 4 GiB copy in a memory cgroup of 1 GiB that the script makes (v1 or v2; it needs root
           and says so where it cannot make one), so the page cache cannot hold the file: the same
           floor, both programs with ramjet, cat, rg -F ramjet, grep -F ramjet; Mirelund's peak resident
           size against the Master-Buffer + 32 MiB
  middle   the file in the page cache, wildcards out^^^^^^^^^^^^^ize* at buffer sizes 64, 1537, 4097, 16385,
           65535 and 262143 KB: Mirelund against Mirelund_MONAD (1 KB fails on the list's longest line)
Figures of the Mirelund programs and of the floor are their own clocks (ms); cat, rg and grep are timed
as whole processes by /usr/bin/time -v (to 10 ms). Every part runs its commands in alternating rounds
and prints the median and the range of each, and the ratios the goals name. Before each cold run the
file is evicted and checked to be out of the page cache (fincore from util-linux); a file that other
programs keep warming is evicted again, and the rounds where it stayed warm are counted in the report.
--busy N runs N busy loops (sh -c 'while :; do :; done') beside every command, one per CPU for
os.cpu_count(), and stops them afterwards. Writes cold.md into --results.
Usage: bench/cold.py [--build DIR] [--before DIR] [--rounds N] [--parts LIST] [--results DIR] [--busy N]
(CORPORA_DIR names the corpora's directory, /work/corpora by default).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def resident_bytes(path):
    """The file's bytes in the page cache (fincore), or None where fincore is missing."""
    try:
        out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        return int(out.split()[0])
    except (OSError, ValueError, IndexError):
        return None


WARM_ROUNDS = {"count": 0}


def evict(path):
    """Drops the file from the page cache; tries again where other programs warm it meanwhile."""
    for _ in range(5):
        fd = os.open(path, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
        resident = resident_bytes(path)
        if resident is None or resident < (1 << 20):
            return
    WARM_ROUNDS["count"] += 1


def own_clock(out):
    m = re.search(r"Total/fread\(\) clocks: ([\d,]+)/([\d,]+)", out)
    if m:
        return float(m.group(1).replace(",", ""))
    m = re.search(r"bench-floor ms: ([\d.]+)", out)
    return float(m.group(1)) if m else None


def run(command, workdir, group=None, own=True):
    """Runs command (a list); returns (ms, peak resident KB). own: the command prints its own clock."""
    timed = ["/usr/bin/time", "-v"] + command
    if group:
        timed = ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', group] + timed
    p = subprocess.run(timed, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0 and not (command[0] in ("rg", "grep") and p.returncode == 1):
        sys.exit(f"failed ({p.returncode}): {' '.join(command)}\n{p.stdout[-500:]}{p.stderr[-500:]}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    if own:
        return own_clock(p.stdout), rss
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", p.stderr)
    seconds = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    return seconds * 1000, rss


def rounds(commands, n, workdir, cold_file=None, group=None):
    """commands: [(label, argv, own)]; alternates them n times. Returns {label: [ms...]}, {label: max rss}."""
    times = {label: [] for label, _, _ in commands}
    rss = {label: 0 for label, _, _ in commands}
    for _ in range(n):
        for label, argv, own in commands:
            if cold_file:
                evict(cold_file)
            ms, kb = run(argv, workdir, group, own)
            times[label].append(ms)
            rss[label] = max(rss[label], kb)
    return times, rss


def fmt(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})"


def ratio(a, b):
    """Median ratio a/b and the range of the per-round ratios."""
    per = [x / y for x, y in zip(a, b)]
    return f"{statistics.median(a) / statistics.median(b):.2f}x ({min(per):.2f}-{max(per):.2f})"


def make_group(limit):
    """A memory cgroup of limit bytes beside this process's own (v1) or below it (v2); None where none can be made."""
    try:
        lines = open("/proc/self/cgroup").read().splitlines()
    except OSError:
        return None, "no /proc/self/cgroup"
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if controllers == "memory":
            base, limit_file = "/sys/fs/cgroup/memory" + path, "memory.limit_in_bytes"
        elif controllers == "" and os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
            base, limit_file = "/sys/fs/cgroup" + path, "memory.max"
        else:
            continue
        group = os.path.join(base, f"mirelund-bench-{os.getpid()}")
        try:
            os.mkdir(group)
            with open(os.path.join(group, limit_file), "w") as f:
                f.write(str(limit))
            return group, None
        except OSError as e:
            try:
                os.rmdir(group)
            except OSError:
                pass
            reason = f"cannot make a memory cgroup under {base}: {e.strerror} (needs root)"
    return None, locals().get("reason", "no memory cgroup hierarchy")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build/default"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--parts", default="floor,cold,limited,middle")
    ap.add_argument("--results", default=tempfile.gettempdir())
    ap.add_argument("--before", help="a build directory of an earlier commit: its Mirelund alternates with this one's")
    ap.add_argument("--busy", type=int, default=0, help="busy loops beside every command (one per CPU: os.cpu_count())")
    args = ap.parse_args()
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    try:
        measure(args)
    finally:
        for p in busy:
            p.kill()
            p.wait()


def measure(args):
    work = tempfile.mkdtemp(prefix="mirelund-cold-")  # the floor's binary and the runs' dumps
    try:
        measure_in(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure_in(args, work):
    corpora = os.environ.get("CORPORA_DIR", "/work/corpora")
    words, words4 = os.path.join(corpora, "words.txt"), os.path.join(corpora, "words-4g.txt")
    floor = os.path.join(work, "direct_floor")
    subprocess.run(["g++", "-O2", "-std=c++20", os.path.join(ROOT, "bench/direct_floor.cpp"), "-o", floor], check=True)
    multi, monad = os.path.join(args.build, "Mirelund"), os.path.join(args.build, "Mirelund_MONAD")
    before = os.path.join(args.before, "Mirelund") if args.before else None

    def with_before(cmds, label, argv_tail):
        """Adds the earlier build's Mirelund with the same arguments behind the command labelled label."""
        if before:
            cmds.append((f"before {label}", [before] + argv_tail, True))
        return cmds
    parts = args.parts.split(",")
    cpus = os.cpu_count()
    load = os.getloadavg()[0]
    report = [f"# Cold path ({cpus} CPUs, load {load:.1f} at the start, {args.rounds} alternating rounds, "
              f"{args.busy} busy loops beside, ms: median (range))", ""]

    def show(title, times, extra=()):
        report.append(f"## {title}")
        report.extend(f"- {label}: {fmt(v)}" for label, v in times.items())
        report.extend(extra)
        report.append("")
        print("\n".join(report[-(len(times) + len(extra) + 2):]), flush=True)

    if "floor" in parts:
        cmds = [(f"direct reads of {mb} MiB", [floor, words, str(mb * 1024)], True) for mb in (2, 8, 64)]
        cmds += [(f"direct reads of {mb} MiB, {depth} in flight", [floor, words, str(mb * 1024), str(depth)], True)
                 for mb, depth in ((16, 2), (16, 4), (32, 2))]
        cmds += [(f"direct reads of {mb} MiB, {depth} in flight on an io_uring",
                  [floor, words, str(mb * 1024), str(depth), "uring"], True) for mb, depth in ((64, 1), (16, 2), (32, 2))]
        times, _ = rounds(cmds, args.rounds, work, words)
        show("O_DIRECT floor by read size, 1 GiB", times)

    if "cold" in parts:
        cmds = [("floor", [floor, words, "65536"], True),
                ("Mirelund ramjet", [multi, "ramjet", words, "65535"], True),
                ("Mirelund *ing", [multi, "*ing", words, "65535"], True),
                ("Mirelund 3 psychedlicize", [multi, "3", "psychedlicize", words, "65535"], True),
                ("Mirelund_MONAD ramjet", [monad, "ramjet", words, "65535"], True),
                ("cat", ["sh", "-c", f"cat {words} > /dev/null"], False),
                ("rg -F ramjet", ["rg", "-F", "ramjet", words], False),
                ("grep -F ramjet", ["grep", "-F", "ramjet", words], False)]
        with_before(cmds, "Mirelund ramjet", ["ramjet", words, "65535"])
        with_before(cmds, "Mirelund *ing", ["*ing", words, "65535"])
        times, _ = rounds(cmds, args.rounds, work, words)
        f = times["floor"]
        show("Cold 1 GiB, 65535 KB", times, [
            f"- Mirelund ramjet / floor: {ratio(times['Mirelund ramjet'], f)}",
            f"- Mirelund *ing / floor: {ratio(times['Mirelund *ing'], f)}",
            f"- Mirelund 3 psychedlicize / floor: {ratio(times['Mirelund 3 psychedlicize'], f)}",
            f"- Mirelund_MONAD ramjet / floor: {ratio(times['Mirelund_MONAD ramjet'], f)}",
            f"- cat / floor: {ratio(times['cat'], f)}",
            f"- rg -F ramjet / Mirelund ramjet: {ratio(times['rg -F ramjet'], times['Mirelund ramjet'])}"]
            + [f"- {label} / floor: {ratio(v, f)}" for label, v in times.items() if label.startswith("before ")])

    if "limited" in parts:
        group, reason = make_group(1 << 30)
        if group is None:
            report += ["## 4 GiB under a 1 GiB memory limit", f"- not measured: {reason}", ""]
            print(report[-2], flush=True)
        else:
            try:
                cmds = [("floor", [floor, words4, "65536"], True),
                        ("Mirelund ramjet", [multi, "ramjet", words4, "65535"], True),
                        ("Mirelund_MONAD ramjet", [monad, "ramjet", words4, "65535"], True),
                        ("cat", ["sh", "-c", f"cat {words4} > /dev/null"], False),
                        ("rg -F ramjet", ["rg", "-F", "ramjet", words4], False),
                        ("grep -F ramjet", ["grep", "-F", "ramjet", words4], False)]
                with_before(cmds, "Mirelund ramjet", ["ramjet", words4, "65535"])
                times, rss = rounds(cmds, args.rounds, work, words4, group)
                f = times["floor"]
                show(f"4 GiB under a 1 GiB memory limit (cgroup {group}), 65535 KB", times, [
                    f"- Mirelund ramjet / floor: {ratio(times['Mirelund ramjet'], f)}",
                    f"- Mirelund_MONAD ramjet / floor: {ratio(times['Mirelund_MONAD ramjet'], f)}",
                    f"- rg -F ramjet / Mirelund ramjet: {ratio(times['rg -F ramjet'], times['Mirelund ramjet'])}",
                    f"- Mirelund peak resident: {rss['Mirelund ramjet'] / 1024:.0f} MiB "
                    f"(buffer + {rss['Mirelund ramjet'] / 1024 - 64:.0f} MiB)"]
                    + [f"- {label} / floor: {ratio(v, f)}" for label, v in times.items() if label.startswith("before ")])
            finally:
                os.rmdir(group)

    if "middle" in parts:
        pattern = "out^^^^^^^^^^^^^ize*"
        subprocess.run(["cat", words], stdout=subprocess.DEVNULL, check=True)  # into the page cache
        extra = []
        allt = {}
        # 1 KB is left out: the 1 GiB list holds a line that no 1 KB buffer's boundary window can hold.
        for kb in ("64", "1537", "4097", "16385", "65535", "262143"):
            cmds = [(f"Mirelund {kb} KB", [multi, pattern, words, kb], True),
                    (f"Mirelund_MONAD {kb} KB", [monad, pattern, words, kb], True)]
            with_before(cmds, f"Mirelund {kb} KB", [pattern, words, kb])
            times, _ = rounds(cmds, args.rounds, work)
            allt.update(times)
            extra.append(f"- {kb} KB: Mirelund / Mirelund_MONAD {ratio(times[cmds[0][0]], times[cmds[1][0]])}")
        show(f"Warm, {pattern}, by buffer size", allt, extra)

    report.append(f"Load at the end: {os.getloadavg()[0]:.1f}; cold runs whose file stayed in the page cache "
                  f"after five evictions: {WARM_ROUNDS['count']}")
    print(report[-1])
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "cold.md"), "w") as out:
        out.write("\n".join(report) + "\n")
    print(f"written: {os.path.join(args.results, 'cold.md')}")


if __name__ == "__main__":
    main()
