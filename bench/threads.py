#!/usr/bin/env python3
"""The threads sweep: Mirelund against Mirelund_MONAD over buffer sizes, team sizes and load.

Called by bench/run.sh (--only threads). Every figure of a Mirelund program is its own clock: the
first number of its "Total/fread() clocks: A/B" line (ms), B (the fread clocks) kept beside it.
Parts (all by default, or a comma list with --parts):
  idle     every MasterBufferSize of the sweep, exact ramjet, wildcards out^^^^^^^^^^^^^ize*,
           fuzzy 1 psychedlicize, on the word list and on the 1 GiB list; Mirelund with the default
           team and with OMP_NUM_THREADS = CPU count + 1; ratio Mirelund/Mirelund_MONAD against 1.10x
  loaded   the same with one CPU-bound process per CPU beside it (started and stopped here), on the
           word list at 1, 64, 1537 and the 1 GiB list at 1537, 65535; ratio against 1.5x
  cpu      the 1 GiB list at large buffers, exact ing, wildcards *ing, fuzzy 3 psychedlicize:
           speed-up Mirelund_MONAD/Mirelund against half of 16/ceil(16/T) (4x on 15 CPUs), and the
           fread-clock ratio against 1.15x
  peers    exact ramjet and ing on the 1 GiB list: Mirelund at its best buffer size beside rg -F and
           GNU parallel cutting the file for rg -F and for grep -F (same lines checked); the ratio
           rg -F whole-process time / Mirelund's own clock against 0.9 for ramjet
  order    *, ing, *ing on the 1 GiB list: own clock and peak resident size (/usr/bin/time -v)
           against Master-Buffer + 32 MiB, and whether Mirelund.txt is Mirelund_MONAD's byte for byte
Runs follow one another (never side by side); the commands of a case alternate round by round, the
first round also checks the records; a run that exceeds its case's cap (a multiple of
Mirelund_MONAD's time) is stopped and counts as a fail with its time given as "> cap".
Writes sweep.json, table.md and chart-buffers.svg into the results directory. Standard library only.
"""
import argparse
import ctypes
import hashlib
import json
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from xml.sax.saxutils import escape

CLOCKS = re.compile(rb"Total/fread\(\) clocks: ([0-9,]+)/([0-9,]+)")
THREADS = re.compile(rb"omp_get_max_threads\( \) = (\d+)")
MAXRSS = re.compile(r"Maximum resident set size \(kbytes\): (\d+)")
ELAPSED = re.compile(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([0-9.]+)")
# The floor tools of bench/ (pread_floor, lf_floor) print their own clock: total and reading, in ms.
FLOOR = re.compile(rb"bench-floor ms: ([0-9.]+)/([0-9.]+)")
PATTERNS = [("exact", ["ramjet"]), ("wildcards", ["out^^^^^^^^^^^^^ize*"]), ("fuzzy", ["1", "psychedlicize"])]
CPU_PATTERNS = [("exact", ["ing"]), ("wildcards", ["*ing"]), ("fuzzy", ["3", "psychedlicize"])]
NPROC = os.cpu_count()


# ---------------------------------------------------------------- the load
class Load:
    """One busy process per CPU; stopped by stop(), at exit and on SIGINT/SIGTERM/SIGHUP, and
    killed by the kernel if this script dies (PR_SET_PDEATHSIG)."""

    def __init__(self):
        self.procs = []

    @staticmethod
    def _die_with_parent():
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

    def start(self, count):
        for _ in range(count):
            self.procs.append(subprocess.Popen(["yes"], stdout=subprocess.DEVNULL,
                                               preexec_fn=self._die_with_parent))
        time.sleep(1.0)  # let the scheduler spread them

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []


LOAD = Load()
CURRENT = []  # the program run in progress, in its own session


def on_signal(signum, _frame):
    for p in CURRENT:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    LOAD.stop()
    sys.exit(128 + signum)


def running_now():
    """Processes runnable right now (the 4th field of /proc/loadavg, less this script)."""
    with open("/proc/loadavg") as f:
        return int(f.read().split()[3].split("/")[0]) - 1


# ---------------------------------------------------------------- one run
def run_once(argv, cwd, env_extra, timeout, stdout_name="stdout.log", time_v=False):
    """Runs argv in cwd; returns wall, own, fread (s), status, threads, maxrss (KB) or timed_out.
    With time_v, wall is the elapsed time that /usr/bin/time -v measured (to 10 ms)."""
    env = dict(os.environ, LC_ALL="C")
    env.update(env_extra)
    tv = os.path.join(cwd, "time-v.txt")
    if time_v:
        argv = ["/usr/bin/time", "-v", "-o", tv] + argv
    out_path = os.path.join(cwd, stdout_name)
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        with open(os.path.join(cwd, "stderr.log"), "wb") as err:
            p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=err, start_new_session=True)
            CURRENT.append(p)
            # A blocking wait ends when the process does; Popen.wait(timeout) would poll every 50 ms
            # and round whole-process times up by as much. A timer thread stops a run at its cap.
            stopped = threading.Event()

            def stop():
                stopped.set()
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

            timer = threading.Timer(timeout, stop)
            timer.start()
            try:
                status = p.wait()
                wall = time.perf_counter() - start
            finally:
                timer.cancel()
                CURRENT.remove(p)
            if stopped.is_set():
                return dict(timed_out=True, wall=wall)
    r = dict(timed_out=False, wall=wall, status=status)
    with open(out_path, "rb") as f:
        head = f.read(4096)
        f.seek(max(0, os.path.getsize(out_path) - 65536))
        tail = f.read()
    found = CLOCKS.findall(tail)
    if found:
        a, b = found[-1]
        r["own"] = int(a.replace(b",", b"")) / 1000.0
        r["fread"] = int(b.replace(b",", b"")) / 1000.0
    else:
        found = FLOOR.findall(tail)
        if found:
            r["own"], r["fread"] = (float(v) / 1000.0 for v in found[-1])
    m = THREADS.search(head)
    if m:
        r["threads"] = int(m.group(1))
    if status != 0:
        msgs = [ln for ln in tail.decode("latin-1").splitlines() if ln.startswith("Mirelund: ")
                and "Performance" not in ln and "Done" not in ln and "Dumped" not in ln]
        r["message"] = msgs[-1] if msgs else f"status {status}"
    if time_v and os.path.exists(tv):
        report = open(tv).read()
        m = MAXRSS.search(report)
        if m:
            r["maxrss_kb"] = int(m.group(1))
        m = ELAPSED.search(report)
        if m:
            r["wall"] = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    return r


def sorted_digest(path, strip_cr=True, limit=400 << 20):
    """(lines, digest of the sorted lines without CR) or None when the file is too large to sort here."""
    if not os.path.exists(path):
        return (0, "empty")
    if os.path.getsize(path) > limit:
        return None
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    if strip_cr:
        lines = [ln[:-1] if ln.endswith(b"\r") else ln for ln in lines]
    lines.sort()
    h = hashlib.sha256()
    for ln in lines:
        h.update(ln + b"\n")
    return (len(lines), h.hexdigest()[:16])


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False, f"sizes {os.path.getsize(a)} and {os.path.getsize(b)}"
    r = subprocess.run(["cmp", a, b], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    detail = r.stdout.strip()
    return r.returncode == 0, detail[detail.find("differ"):] if "differ" in detail else detail


# ---------------------------------------------------------------- a case
class Cmd:
    """A command of a case; `before`, when given, is called before each of its runs (e.g. to evict
    the file from the page cache) and may return a dict of figures kept beside the run's."""

    def __init__(self, name, argv, env=None, own_clock=True, output="Mirelund.txt", time_v=False, before=None):
        self.name, self.argv, self.env = name, argv, env or {}
        self.own_clock, self.output, self.time_v, self.before = own_clock, output, time_v, before


def mirelund(bins, prog, args, buffer, corpus, name=None, env=None, time_v=False):
    return Cmd(name or prog, [bins[prog]] + args[:-1] + [args[-1], corpus, str(buffer)], env, time_v=time_v)


def summary(values):
    if not values:
        return None
    return dict(median=statistics.median(values), min=min(values), max=max(values), n=len(values),
                values=values)


def measure(case, opts, work_root, reference="Mirelund_MONAD", byte_compare=False):
    """Runs the case's commands in alternating rounds; round 1 also checks the records."""
    work = os.path.join(work_root, case["id"])
    shutil.rmtree(work, ignore_errors=True)
    cmds = case["cmds"]
    dirs = {}
    for c in cmds:
        d = os.path.join(work, re.sub(r"[^A-Za-z0-9]+", "-", c.name))
        os.makedirs(d)
        # The corpus under a short name in the run's directory keeps decorated records short.
        link = os.path.join(d, os.path.basename(case["corpus"]))
        os.symlink(case["corpus"], link)
        dirs[c.name] = d
    res = {c.name: dict(own=[], fread=[], wall=[], maxrss_kb=[], timed_out=None, failure=None, threads=None)
           for c in cmds}
    load = running_now()
    ref_wall = None
    check = {}
    for rnd in range(opts.rounds):
        k = rnd % len(cmds)
        order = cmds if rnd == 0 else cmds[k:] + cmds[:k]
        if rnd == 0 and reference in [c.name for c in cmds]:
            order = sorted(cmds, key=lambda c: c.name != reference)  # the reference sets the cap
        for c in order:
            r = res[c.name]
            if r["timed_out"] is not None or r["failure"]:
                continue
            cap = opts.max_run
            if c.name != reference and ref_wall is not None:
                cap = min(opts.max_run, max(opts.cap_floor, opts.cap_factor * ref_wall + 1.0))
            out = os.path.join(dirs[c.name], c.output)
            if os.path.exists(out):
                os.remove(out)
            if c.before:
                r.setdefault("before", []).append(c.before())
            run = run_once(c.argv, dirs[c.name], c.env, cap, time_v=c.time_v)
            if run["timed_out"]:
                r["timed_out"] = cap
                continue
            if c.own_clock and (run["status"] != 0 or "own" not in run):
                r["failure"] = run.get("message", f"status {run['status']}")
                continue
            if not c.own_clock and run["status"] > 1:
                r["failure"] = f"status {run['status']}"
                continue
            r["wall"].append(run["wall"])
            if "own" in run:
                r["own"].append(run["own"])
                r["fread"].append(run["fread"])
            if "maxrss_kb" in run:
                r["maxrss_kb"].append(run["maxrss_kb"])
            if run.get("threads"):
                r["threads"] = run["threads"]
            if c.name == reference and ref_wall is None:
                ref_wall = run["wall"]
            if rnd == 0:
                check[c.name] = dict(digest=sorted_digest(out))
        if rnd == 0:
            # The records: every command's sorted lines against the reference's, and byte for byte.
            ref_out = os.path.join(dirs[reference], cmds[0].output) if reference in dirs else None
            for c in cmds:
                if c.name not in check:
                    continue
                if c.name != reference and reference in check:
                    a, b = check[c.name]["digest"], check[reference]["digest"]
                    check[c.name]["same_lines"] = None if a is None or b is None else a == b
                    if byte_compare and c.own_clock:
                        same, detail = same_bytes(os.path.join(dirs[c.name], c.output), ref_out)
                        check[c.name]["same_bytes"] = same
                        check[c.name]["bytes_detail"] = detail
            for c in cmds:
                p = os.path.join(dirs[c.name], c.output)
                if os.path.exists(p) and os.path.getsize(p) > (64 << 20):
                    os.remove(p)
    shutil.rmtree(work, ignore_errors=True)
    out = {}
    for c in cmds:
        r = res[c.name]
        out[c.name] = dict(own=summary(r["own"]), fread=summary(r["fread"]), wall=summary(r["wall"]),
                           maxrss_kb=max(r["maxrss_kb"]) if r["maxrss_kb"] else None,
                           timed_out=r["timed_out"], failure=r["failure"], threads=r["threads"],
                           check=check.get(c.name, {}), before=r.get("before"))
    return dict(id=case["id"], corpus=os.path.basename(case["corpus"]), regime=case.get("regime"),
                pattern=case.get("pattern"), buffer=case.get("buffer"), load_before=load, results=out)


# ---------------------------------------------------------------- formatting
def ms(v):
    return f"{v * 1000:,.0f}"


def fig(entry, key="own"):
    """'median (min-max)' in ms, or why there is no figure."""
    if entry is None:
        return "not run"
    if entry["failure"]:
        return f"failed: {entry['failure']}"
    if entry["timed_out"] is not None and not entry[key]:
        return f"> {entry['timed_out']:.1f} s (stopped)"
    s = entry[key]
    if not s:
        return "?"
    text = f"{ms(s['median'])} ({ms(s['min'])}-{ms(s['max'])})"
    if entry["timed_out"] is not None and key == "own":
        text += f", {s['n']} runs, the next stopped at > {entry['timed_out']:.1f} s"
    return text


def ratio(num, den, key="own"):
    """num/den of the medians; for a stopped num, a lower bound; None when no figure."""
    if num is None or den is None or den["failure"] or not den[key]:
        return None, ""
    if num["failure"]:
        return None, ""
    if num["timed_out"] is not None and not num[key]:
        return num["timed_out"] / den[key]["median"], ">"
    if not num[key]:
        return None, ""
    # Some rounds done, then one stopped: the median of the runs made is at least that of the done ones.
    return num[key]["median"] / den[key]["median"], (">=" if num["timed_out"] is not None else "")


def verdict(value, bound, higher_is_better=False, sign=""):
    if value is None:
        return "n/a"
    good = value >= bound if higher_is_better else value <= bound
    if sign and good:
        return "n/a (a run stopped)"  # a lower bound within the goal says nothing
    return "pass" if good else "FAIL"


# ---------------------------------------------------------------- parts
def part_sweep(opts, bins, corpora, buffers_of, loaded, work_root):
    cases = []
    teams = [("Mirelund", {}), (f"Mirelund T={NPROC + 1}", {"OMP_NUM_THREADS": str(NPROC + 1)})]
    for label, corpus in corpora:
        for regime, args in PATTERNS:
            for buf in buffers_of[label]:
                cmds = [mirelund(bins, "Mirelund_MONAD", args, buf, os.path.basename(corpus))]
                for name, env in teams:
                    cmds.append(mirelund(bins, "Mirelund", args, buf, os.path.basename(corpus), name, env))
                case = dict(id=f"{'loaded' if loaded else 'idle'}-{label}-{regime}-{buf}", corpus=corpus,
                            regime=regime, pattern=" ".join(args), buffer=buf, cmds=cmds)
                res = measure(case, opts, work_root)
                res["corpus_label"] = label
                cases.append(res)
                print_row(res, 1.5 if loaded else 1.10)
    return cases


def print_row(res, bound):
    r = res["results"]
    parts = [f"{res['corpus_label']:>5} {res['regime']:<9} {res['buffer']:>6}: MONAD {fig(r['Mirelund_MONAD'])}"]
    for name in r:
        if name == "Mirelund_MONAD":
            continue
        v, sign = ratio(r[name], r["Mirelund_MONAD"])
        parts.append(f"{name} {fig(r[name])} = {sign}{v:.2f}x {verdict(v, bound, sign=sign)}" if v is not None
                     else f"{name} {fig(r[name])}")
    print("   " + "; ".join(parts), flush=True)


def part_cpu(opts, bins, big, buffers, work_root):
    cases = []
    for regime, args in CPU_PATTERNS:
        for buf in buffers:
            cmds = [mirelund(bins, "Mirelund_MONAD", args, buf, os.path.basename(big)),
                    mirelund(bins, "Mirelund", args, buf, os.path.basename(big))]
            res = measure(dict(id=f"cpu-{regime}-{buf}", corpus=big, regime=regime, pattern=" ".join(args),
                               buffer=buf, cmds=cmds), opts, work_root)
            cases.append(res)
            r = res["results"]
            sp, _ = ratio(r["Mirelund_MONAD"], r["Mirelund"])
            fr, _ = ratio(r["Mirelund"], r["Mirelund_MONAD"], "fread")
            print(f"   cpu {regime} {buf}: MONAD {fig(r['Mirelund_MONAD'])}, Mirelund {fig(r['Mirelund'])}, "
                  f"speed-up {sp if sp is None else round(sp, 2)}, fread ratio {fr if fr is None else round(fr, 2)}",
                  flush=True)
    return cases


def part_peers(opts, bins, big, best, work_root):
    cases = []
    name = os.path.basename(big)
    for pattern, buf in (("ramjet", best.get("ramjet", 65535)), ("ing", best.get("ing", 65535))):
        cmds = [mirelund(bins, "Mirelund", [pattern], buf, name),
                mirelund(bins, "Mirelund_MONAD", [pattern], buf, name),
                Cmd("rg -F", ["rg", "-F", "-e", pattern, name], own_clock=False, output="stdout.log"),
                Cmd(f"parallel rg -F", ["parallel", "--pipepart", "-a", name, "--block", "-1", "-j", str(NPROC),
                                        "rg", "-F", "-e", pattern], own_clock=False, output="stdout.log"),
                Cmd(f"parallel grep -F", ["parallel", "--pipepart", "-a", name, "--block", "-1", "-j", str(NPROC),
                                          "grep", "-F", "-e", pattern], own_clock=False, output="stdout.log")]
        res = measure(dict(id=f"peers-{pattern}", corpus=big, regime="exact", pattern=pattern, buffer=buf,
                           cmds=cmds), opts, work_root, reference="Mirelund")
        cases.append(res)
        r = res["results"]
        print(f"   peers {pattern} at {buf}: " + "; ".join(
            f"{n} own {fig(e)} wall {fig(e, 'wall')} lines {e['check'].get('digest')} same {e['check'].get('same_lines')}"
            for n, e in r.items()), flush=True)
    return cases


def part_order(opts, bins, big, work_root):
    cases = []
    name = os.path.basename(big)
    for pattern, buf in (("*", 65534), ("*", 65535), ("ing", 65535), ("ing", 262143), ("*ing", 65535),
                         ("*ing", 262143)):
        cmds = [mirelund(bins, "Mirelund_MONAD", [pattern], buf, name, time_v=True),
                mirelund(bins, "Mirelund", [pattern], buf, name, time_v=True)]
        res = measure(dict(id=f"order-{pattern.replace('*', 'star')}-{buf}", corpus=big, regime="wildcards"
                           if "*" in pattern else "exact", pattern=pattern, buffer=buf, cmds=cmds),
                      opts, work_root, byte_compare=True)
        cases.append(res)
        r = res["results"]
        print(f"   order {pattern} {buf}: " + "; ".join(
            f"{n} {fig(e)} ms, peak {e['maxrss_kb']} KB, bytes {e['check'].get('same_bytes', '')}"
            for n, e in r.items()), flush=True)
    return cases


# ---------------------------------------------------------------- the table
def load_line(doc, part, cases):
    runnable = [c["load_before"] for c in cases]
    return (f"1-minute load average at the start: {doc['load'].get(part, 0):.1f}; other runnable processes at "
            f"the start of each case: median {statistics.median(runnable):.0f}, max {max(runnable)}.")


def record_checks(cases, reference="Mirelund_MONAD"):
    """One sentence on the first round's records: sorted lines of every command against the reference's."""
    bad = []
    for c in cases:
        for n, e in c["results"].items():
            if n != reference and e["check"].get("same_lines") is False:
                bad.append(f"{c['corpus_label'] if 'corpus_label' in c else c['corpus']} `{c['pattern']}` "
                           f"{c['buffer']} {n}")
    if not bad:
        return f"Records: every run's sorted records equal {reference}'s (first round)."
    return f"Records DIFFER from {reference}'s (sorted, first round) in: " + "; ".join(bad) + "."

def write_table(doc, path):
    L = []
    m = doc["machine"]
    T = doc["team"]
    L.append(f"Machine: {m['cpu']}, **{m['nproc']} CPUs** (nproc), {m['memory']}, {m['kernel']}. "
             f"Binaries: {doc['bin_dir']} (commit {doc['commit']}). Mirelund's default team: {T} threads; "
             f"T+1 runs set OMP_NUM_THREADS={m['nproc'] + 1}.")
    L.append(f"Figures: each program's own clock (first number of its `Total/fread() clocks` line), median of "
             f"{doc['rounds']} alternating rounds in ms, (min-max) in brackets; ratios are of medians. A run "
             f"longer than its cap ({doc['cap_factor']}x Mirelund_MONAD's first run + 1 s, at least "
             f"{doc['cap_floor']} s) was stopped: its figure is \"> cap\" and its ratio a lower bound. "
             f"The machine is shared: each part gives the load it started under.")
    L.append("")
    for part, title, bound in (("idle", "Idle machine: Mirelund / Mirelund_MONAD, goal at most 1.10x", 1.10),
                               ("loaded", f"Loaded machine ({m['nproc']} busy `yes` processes beside the run): "
                                          "Mirelund / Mirelund_MONAD, goal at most 1.5x", 1.5)):
        cases = doc["parts"].get(part)
        if not cases:
            continue
        L.append(f"### {title}")
        L.append("")
        L.append(load_line(doc, part, cases))
        L.append("")
        L.append("| List | Pattern | KB | MONAD ms | MONAD fread | Mirelund ms | Mirelund fread | ratio | | "
                 f"T={m['nproc'] + 1} ms | T={m['nproc'] + 1} fread | ratio | |")
        L.append("|---|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---|")
        for c in cases:
            r = c["results"]
            mon = r["Mirelund_MONAD"]
            row = [c["corpus_label"], f"`{c['pattern']}`", str(c["buffer"]), fig(mon), fig(mon, "fread")]
            for name in [n for n in r if n != "Mirelund_MONAD"]:
                v, sign = ratio(r[name], mon)
                row += [fig(r[name]), fig(r[name], "fread"),
                        f"{sign}{v:.2f}x" if v is not None else "", verdict(v, bound, sign=sign)]
            L.append("| " + " | ".join(row) + " |")
        passed = sum(1 for c in cases for n in c["results"] if n != "Mirelund_MONAD"
                     and verdict(*ratio(c["results"][n], c["results"]["Mirelund_MONAD"])[:1], bound,
                                 sign=ratio(c["results"][n], c["results"]["Mirelund_MONAD"])[1]) == "pass")
        total = sum(1 for c in cases for n in c["results"] if n != "Mirelund_MONAD")
        L.append("")
        L.append(f"{passed} of {total} rows pass. " + record_checks(cases))
        L.append("")
    cases = doc["parts"].get("cpu")
    if cases:
        target = 4.0 if m["nproc"] == 15 else 0.5 * 16 / math.ceil(16 / T)
        L.append(f"### CPU-bound cases, idle: speed-up Mirelund_MONAD / Mirelund, goal at least {target:.2f}x "
                 f"(team of {T}), fread clocks Mirelund / Mirelund_MONAD at most 1.15x")
        L.append("")
        L.append(load_line(doc, "cpu", cases))
        L.append("")
        L.append("| Pattern | KB | MONAD ms | Mirelund ms | speed-up | | MONAD fread | Mirelund fread | fread ratio | |")
        L.append("|---|---:|---:|---:|---:|---|---:|---:|---:|---|")
        for c in cases:
            r = c["results"]
            sp, _ = ratio(r["Mirelund_MONAD"], r["Mirelund"])
            fr, _ = ratio(r["Mirelund"], r["Mirelund_MONAD"], "fread")
            L.append(f"| `{c['pattern']}` | {c['buffer']} | {fig(r['Mirelund_MONAD'])} | {fig(r['Mirelund'])} | "
                     f"{'' if sp is None else f'{sp:.2f}x'} | {verdict(sp, target, True)} | "
                     f"{fig(r['Mirelund_MONAD'], 'fread')} | {fig(r['Mirelund'], 'fread')} | "
                     f"{'' if fr is None else f'{fr:.2f}x'} | {verdict(fr, 1.15)} |")
        L.append("")
        L.append(record_checks(cases))
        L.append("")
    cases = doc["parts"].get("peers")
    if cases:
        L.append(f"### Exact cases beside GNU parallel (`parallel --pipepart -a FILE --block -1 -j {m['nproc']} ...`), "
                 f"{doc['big']} list")
        L.append("")
        L.append("Own clock for the Mirelund programs; whole process for all (for the Mirelund programs it holds "
                 "the wait for the next wall-clock second). Lines: sorted, CR dropped, against Mirelund's.")
        L.append("")
        L.append("| Pattern | KB | Command | own clock ms | whole process ms | lines | same lines |")
        L.append("|---|---:|---|---:|---:|---:|---|")
        for c in cases:
            for n, e in c["results"].items():
                d = e["check"].get("digest")
                same = "reference" if n == "Mirelund" else {True: "yes", False: "NO", None: "?"}[
                    e["check"].get("same_lines")]
                L.append(f"| `{c['pattern']}` | {c['buffer']} | {n} | {fig(e) if e['own'] else ''} | "
                         f"{fig(e, 'wall')} | {d[0] if d else '?'} | {same} |")
        L.append("")
        rare = next((c for c in cases if c["pattern"] == "ramjet"), None)
        if rare:
            v, _ = ratio({**rare["results"]["rg -F"], "own": rare["results"]["rg -F"]["wall"]},
                         rare["results"]["Mirelund"])
            L.append(f"**Rare word**: `rg -F ramjet` whole process / Mirelund's own clock at its best buffer size "
                     f"({rare['buffer']} KB) = {'' if v is None else f'{v:.2f}'}, goal at least 0.9: "
                     f"**{verdict(v, 0.9, True)}**.")
            L.append("")
    cases = doc["parts"].get("order")
    if cases:
        L.append(f"### Records in file order and memory, {doc['big']} list (peak resident size from `/usr/bin/time -v`)")
        L.append("")
        L.append("Even MasterBufferSize: decorated records. Bound: Master-Buffer + 32 MiB. \"Same bytes\": "
                 "Mirelund's Mirelund.txt against Mirelund_MONAD's, first round.")
        L.append("")
        L.append("| Pattern | KB | MONAD ms | Mirelund ms | ratio | MONAD peak MB | Mirelund peak MB | bound MB | | "
                 "same bytes | same sorted lines |")
        L.append("|---|---:|---:|---:|---:|---:|---:|---:|---|---|---|")
        for c in cases:
            r = c["results"]
            mon, mir = r["Mirelund_MONAD"], r["Mirelund"]
            v, sign = ratio(mir, mon)
            bound = c["buffer"] / 1024 + 32
            peak = mir["maxrss_kb"] / 1024 if mir["maxrss_kb"] else None
            ck = mir["check"]
            sb = {True: "yes", False: f"no ({ck.get('bytes_detail', '')})", None: "?"}[ck.get("same_bytes")]
            sl = {True: "yes", False: "NO", None: "not sorted (too large)"}[ck.get("same_lines")]
            mon_peak = "" if not mon["maxrss_kb"] else f"{mon['maxrss_kb'] / 1024:,.0f}"
            L.append(f"| `{c['pattern']}` | {c['buffer']} | {fig(mon)} | {fig(mir)} | "
                     f"{'' if v is None else f'{sign}{v:.2f}x'} | {mon_peak} | "
                     f"{'' if peak is None else f'{peak:,.0f}'} | {bound:,.0f} | "
                     f"{'n/a' if peak is None else ('pass' if peak <= bound else 'FAIL')} | {sb} | {sl} |")
        L.append("")
    text = "\n".join(L) + "\n"
    with open(path, "w") as f:
        f.write(text)
    return text


# ---------------------------------------------------------------- the chart
def write_chart(doc, path):
    """Own clock against MasterBufferSize (both log axes), one panel per list and regime, idle runs."""
    cases = doc["parts"].get("idle") or []
    panels = []
    for label in dict.fromkeys(c["corpus_label"] for c in cases):
        for regime, _ in PATTERNS:
            sel = [c for c in cases if c["corpus_label"] == label and c["regime"] == regime]
            if sel:
                panels.append((f"{label}, {regime} {sel[0]['pattern']}", sel))
    if not panels:
        return
    colours = {"Mirelund_MONAD": "#6baed6", "Mirelund": "#1f77b4"}
    pw, ph, margin, cols = 380, 240, 60, 3
    rows = math.ceil(len(panels) / cols)
    width, height = cols * (pw + margin) + margin, rows * (ph + margin + 20) + 80
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           f'font-size="11">', f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="10" y="18" font-size="14" font-weight="bold">Own clock (ms, log) against MasterBufferSize '
           f'(KB, log), idle, {escape(doc["date"])}</text>',
           f'<text x="10" y="36">{escape(doc["machine"]["cpu"])}, {doc["machine"]["nproc"]} CPUs; medians; '
           f'hollow marks: run stopped at its cap (a lower bound); failed runs are left out</text>']
    names = []
    for _, sel in panels:
        for n in sel[0]["results"]:
            if n not in names:
                names.append(n)
    for i, n in enumerate(names):
        col = colours.get(n, "#d62728")
        out.append(f'<rect x="{10 + i * 170}" y="46" width="12" height="8" fill="{col}"/>'
                   f'<text x="{26 + i * 170}" y="54">{escape(n)}</text>')
    for idx, (title, sel) in enumerate(panels):
        x0 = margin + (idx % cols) * (pw + margin)
        y0 = 80 + (idx // cols) * (ph + margin + 20)
        bufs = sorted({c["buffer"] for c in sel})
        vals = []
        for c in sel:
            for e in c["results"].values():
                if e["own"]:
                    vals.append(e["own"]["median"])
                elif e["timed_out"]:
                    vals.append(e["timed_out"])
        if not vals:
            continue
        lo = 10 ** math.floor(math.log10(max(min(vals), 1e-3)))
        hi = 10 ** math.ceil(math.log10(max(vals)))
        if hi <= lo:
            hi = lo * 10
        bx_lo, bx_hi = math.log10(min(bufs)), math.log10(max(bufs))
        span = bx_hi - bx_lo or 1

        def px(b):
            return x0 + pw * (math.log10(b) - bx_lo) / span

        def py(v):
            return y0 + ph - ph * (math.log10(max(v, lo)) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))

        out.append(f'<text x="{x0}" y="{y0 - 6}" font-weight="bold">{escape(title)}</text>')
        out.append(f'<rect x="{x0}" y="{y0}" width="{pw}" height="{ph}" fill="none" stroke="#999"/>')
        d = lo
        while d <= hi * 1.0001:
            out.append(f'<line x1="{x0}" y1="{py(d):.1f}" x2="{x0 + pw}" y2="{py(d):.1f}" stroke="#eee"/>'
                       f'<text x="{x0 - 4}" y="{py(d) + 4:.1f}" text-anchor="end">{d * 1000:g}</text>')
            d *= 10
        for b in bufs:
            out.append(f'<text x="{px(b):.1f}" y="{y0 + ph + 14}" text-anchor="middle">{b}</text>')
        for n in names:
            col = colours.get(n, "#d62728")
            pts = []
            for c in sorted(sel, key=lambda c: c["buffer"]):
                e = c["results"].get(n)
                if not e:
                    continue
                if e["own"]:
                    pts.append((px(c["buffer"]), py(e["own"]["median"]), True))
                elif e["timed_out"]:
                    pts.append((px(c["buffer"]), py(e["timed_out"]), False))
            if len(pts) > 1:
                out.append(f'<polyline fill="none" stroke="{col}" stroke-width="1.5" points="'
                           + " ".join(f"{x:.1f},{y:.1f}" for x, y, _ in pts) + '"/>')
            for x, y, full in pts:
                out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{col if full else "white"}" '
                           f'stroke="{col}"/>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------- main
def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin-dir", default="")
    ap.add_argument("--corpora", default="")
    ap.add_argument("--results", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--rounds", type=int, default=0)
    ap.add_argument("--parts", default="idle,loaded,cpu,peers,order")
    ap.add_argument("--commit", default="unknown")
    ap.add_argument("--redraw", metavar="SWEEP_JSON",
                    help="only write table.md and chart-buffers.svg again from a sweep.json, into --results")
    opts = ap.parse_args()
    if opts.redraw:
        with open(opts.redraw) as f:
            doc = json.load(f)
        print(write_table(doc, os.path.join(opts.results, "table.md")))
        write_chart(doc, os.path.join(opts.results, "chart-buffers.svg"))
        return 0
    opts.rounds = opts.rounds or (3 if opts.quick else 5)
    opts.bin_dir, opts.corpora, opts.results = (os.path.abspath(p) for p in (opts.bin_dir, opts.corpora,
                                                                             opts.results))
    opts.cap_factor = 2.5
    opts.cap_floor = 3.0 if opts.quick else 5.0
    opts.max_run = 120.0
    parts = opts.parts.split(",")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)

    bins = {p: os.path.join(opts.bin_dir, p) for p in ("Mirelund", "Mirelund_MONAD")}
    small = "/usr/share/dict/american-english-insane"
    big = os.path.join(opts.corpora, "words-100m.txt" if opts.quick else "words.txt")
    big_label = "100 MB" if opts.quick else "1 GiB"
    corpora = [("6.9 MB", small), (big_label, big)]
    if opts.quick:
        idle_buffers = {"6.9 MB": [1, 1537], big_label: [1537, 16383]}
        loaded_buffers = {"6.9 MB": [1], big_label: [1537]}
        cpu_buffers = [16383]
    else:
        idle_buffers = {k: [1, 4, 64, 1023, 1537, 7167, 65535, 262143] for k in ("6.9 MB", big_label)}
        loaded_buffers = {"6.9 MB": [1, 64, 1537], big_label: [1537, 65535]}
        cpu_buffers = [16383, 65535, 262143]
    for p in (small, big):
        subprocess.run(["cat", p], stdout=subprocess.DEVNULL, check=True)  # into the page cache

    with open("/proc/cpuinfo") as f:
        cpu = next((ln.split(":", 1)[1].strip() for ln in f if ln.startswith("model name")), "unknown")
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1048576
    machine = dict(cpu=cpu, nproc=NPROC, memory=f"{mem:.0f} GiB RAM", kernel=os.uname().release)
    work_root = os.path.join(opts.results, "work")
    os.makedirs(work_root, exist_ok=True)
    doc = dict(date=time.strftime("%Y-%m-%d %H:%M:%S"), quick=opts.quick, rounds=opts.rounds,
               cap_factor=opts.cap_factor, cap_floor=opts.cap_floor, bin_dir=opts.bin_dir, commit=opts.commit,
               machine=machine, parts={}, load={}, big=big_label)
    started = time.time()

    def save():
        teams = [e["threads"] for c in sum(doc["parts"].values(), []) for n, e in c["results"].items()
                 if n == "Mirelund" and e.get("threads")]
        doc["team"] = max(set(teams), key=teams.count) if teams else NPROC
        doc["seconds"] = round(time.time() - started)
        with open(os.path.join(opts.results, "sweep.json"), "w") as f:
            json.dump(doc, f, indent=1)

    try:
        if "idle" in parts:
            print("== idle sweep", flush=True)
            doc["load"]["idle"] = os.getloadavg()[0]
            doc["parts"]["idle"] = part_sweep(opts, bins, corpora, idle_buffers, False, work_root)
            save()
        if "loaded" in parts:
            print(f"== loaded sweep ({NPROC} busy processes)", flush=True)
            LOAD.start(NPROC)
            try:
                doc["load"]["loaded"] = os.getloadavg()[0]
                doc["parts"]["loaded"] = part_sweep(opts, bins, corpora, loaded_buffers, True, work_root)
            finally:
                LOAD.stop()
            save()
            time.sleep(2)
        if "cpu" in parts:
            print("== CPU-bound cases", flush=True)
            doc["load"]["cpu"] = os.getloadavg()[0]
            doc["parts"]["cpu"] = part_cpu(opts, bins, big, cpu_buffers, work_root)
            save()
        if "peers" in parts:
            print("== exact cases beside GNU parallel", flush=True)
            best = {}
            for pat, cases in (("ramjet", [c for c in doc["parts"].get("idle", []) if c["corpus_label"] == big_label
                                           and c["regime"] == "exact"]),
                               ("ing", [c for c in doc["parts"].get("cpu", []) if c["regime"] == "exact"])):
                timed = [(c["results"]["Mirelund"]["own"]["median"], c["buffer"]) for c in cases
                         if c["buffer"] % 2 and c["results"]["Mirelund"]["own"]]
                if timed:
                    best[pat] = min(timed)[1]
            doc["load"]["peers"] = os.getloadavg()[0]
            doc["parts"]["peers"] = part_peers(opts, bins, big, best, work_root)
            save()
        if "order" in parts:
            print("== records in file order, peak resident size", flush=True)
            doc["load"]["order"] = os.getloadavg()[0]
            doc["parts"]["order"] = part_order(opts, bins, big, work_root)
            save()
    finally:
        LOAD.stop()
    save()
    shutil.rmtree(work_root, ignore_errors=True)
    print()
    print(write_table(doc, os.path.join(opts.results, "table.md")))
    write_chart(doc, os.path.join(opts.results, "chart-buffers.svg"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
