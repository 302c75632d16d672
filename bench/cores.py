#!/usr/bin/env python3
"""Every core and one core: the fill, buffer sizes, team sizes, cold runs and the one-core table.

Called by bench/run.sh (--only cores) or directly. Each goal is printed as a ratio with pass or FAIL.
Figures of the Mirelund programs are their own clocks (the "Total/fread() clocks: A/B" line, ms);
the floor tools (bench/pread_floor.cpp, bench/lf_floor.cpp, built here with g++) print their own
clock the same way; the peers (GNU grep, ripgrep, ugrep, cat, bench/myers_reference.cpp) are timed as
whole processes by /usr/bin/time -v (to 10 ms). Parts (all by default, or a comma list with --parts):
  fill     exact ramjet at the base buffer (65535 KB; 16383 with --quick): the fread clocks of Mirelund
           against Mirelund_MONAD's and against T threads pread-ing the same passes into a touched
           buffer (T = 1, 2, 4, 8, the CPU count; and the whole file as one pass); rg -F beside it
  buffers  exact ramjet, wildcards out^^^^^^^^^^^^^ize*, fuzzy 1 psychedlicize at the base buffer, a
           quarter of the file, and two sizes larger than the file; both programs, Mirelund's peak
           resident size against the Master-Buffer + 32 MiB
  teams    wildcards *ing and fuzzy 3 psychedlicize at the base buffer: Mirelund_MONAD against Mirelund
           with OMP_NUM_THREADS 1 to the CPU count and unset
  cold     exact ramjet at the base buffer on a copy of the list that is evicted from the page cache
           (posix_fadvise DONTNEED) before every run: both programs, cat FILE > /dev/null, pread_floor
  onecore  the one-core table beside the all-cores one: exact ramjet, ing and es, wildcards
           out^^^^^^^^^^^^^ize*, psyched^^^^^^ize^, *ing and *zqx* (no line), fuzzy 1 and 3 psychedlicize;
           both programs, GNU grep, rg, ugrep, the LF-count floor and (fuzzy) myers_reference on 16 threads;
           fuzzy 2 misunderstanding (another pattern length)
Several builds can be measured in one run (--build LABEL=DIR, repeated); their programs then alternate
with each other and with the peers in every case. Every case runs its commands in alternating rounds
(the first round also checks that every command found Mirelund_MONAD's lines). --loaded runs every
part beside one busy process per CPU. Writes cores.json and cores.md into --results.
"""
import argparse
import ctypes
import json
import mmap
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import threads as th  # noqa: E402  (the runner, the load and the formatting of the threads sweep)
from threads import Cmd, fig, measure  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NPROC = os.cpu_count()
REGIMES = [("exact", ["ramjet"]), ("wildcards", ["out^^^^^^^^^^^^^ize*"]), ("fuzzy", ["1", "psychedlicize"])]
TEAM_CASES = [("wildcards", ["*ing"]), ("fuzzy", ["3", "psychedlicize"])]


# ---------------------------------------------------------------- the page cache
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.mmap.restype = ctypes.c_void_p
LIBC.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
LIBC.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
LIBC.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]


def resident_share(path):
    """The share of the file's pages in the page cache (mincore over a mapping that is never touched)."""
    size = os.path.getsize(path)
    pages = (size + mmap.PAGESIZE - 1) // mmap.PAGESIZE
    with open(path, "rb") as f:
        addr = LIBC.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, f.fileno(), 0)
        if addr in (None, ctypes.c_void_p(-1).value):
            return None
        try:
            vec = ctypes.create_string_buffer(pages)
            if LIBC.mincore(addr, size, vec) != 0:
                return None
            return sum(b & 1 for b in vec.raw) / pages
        finally:
            LIBC.munmap(addr, size)


def evict(path):
    """Drops the file's clean pages from the page cache; returns the share still resident."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    return dict(resident=resident_share(path))


# ---------------------------------------------------------------- commands
class Builds:
    """The builds under test: label -> directory holding Mirelund and Mirelund_MONAD."""

    def __init__(self, pairs):
        self.dirs = dict(pairs)
        self.first = next(iter(self.dirs))

    def name(self, prog, label, extra=""):
        return f"{prog}{extra}" + (f" @{label}" if len(self.dirs) > 1 else "")

    def reference(self):
        return self.name("Mirelund_MONAD", self.first)

    def programs(self, args, buf, corpus, progs=("Mirelund_MONAD", "Mirelund"), env=None, extra="", time_v=False):
        out = []
        for label, d in self.dirs.items():
            for prog in progs:
                out.append(Cmd(self.name(prog, label, extra if prog == "Mirelund" else ""),
                               [os.path.join(d, prog)] + args + [corpus, str(buf)],
                               env if prog == "Mirelund" else None, time_v=time_v))
        return out


def peer(name, argv, output="stdout.log", before=None):
    return Cmd(name, argv, own_clock=False, output=output, time_v=True, before=before)


def tool(opts, name, argv, before=None):
    return Cmd(name, [os.path.join(opts.tools, argv[0])] + argv[1:], output="none", before=before)


# ---------------------------------------------------------------- figures
def med(entry, key="own"):
    """The median (s) of a command's figure, or None."""
    if entry is None or entry.get("failure") or not entry.get(key):
        return None
    return entry[key]["median"]


def scan(entry):
    """Median of own clock minus fread clocks, run by run (s)."""
    if med(entry) is None or not entry.get("fread"):
        return None
    return statistics.median(a - b for a, b in zip(entry["own"]["values"], entry["fread"]["values"]))


def goal(text, value, bound, higher=False, unit="x"):
    if value is None:
        return dict(text=text, value=None, bound=bound, verdict="n/a")
    ok = value >= bound if higher else value <= bound
    return dict(text=text, value=value, bound=bound, higher=higher, unit=unit, verdict="pass" if ok else "FAIL")


def goal_line(g):
    if g["value"] is None:
        return f"- {g['text']}: no figure (n/a)"
    v = f"{g['value']:.2f}x" if g["unit"] == "x" else f"{g['value']:,.0f} {g['unit']}"
    b = f"{g['bound']:.2f}x" if g["unit"] == "x" else f"{g['bound']:,.0f} {g['unit']}"
    return f"- {g['text']}: {v}, goal {'at least' if g.get('higher') else 'at most'} {b}: **{g['verdict']}**"


def checks_line(res, skip=()):
    """Whether every command that writes lines found the reference's lines (sorted, CR dropped)."""
    bad, counted = [], []
    for n, e in res["results"].items():
        if n in skip:
            continue
        ck = e["check"]
        d = ck.get("digest")
        if d:
            counted.append(f"{n} {d[0]:,}")
        if ck.get("same_lines") is False:
            bad.append(n)
    text = "lines: " + ", ".join(counted)
    return text + ("; DIFFERENT: " + ", ".join(bad) if bad else "; all the same lines")


def print_case(res):
    r = res["results"]
    print(f"   {res['id']}: " + "; ".join(
        f"{n} {fig(e)}" + (f" (fread {fig(e, 'fread')})" if e.get("fread") and not n.startswith("pread") else "")
        + (f" wall {fig(e, 'wall')}" if not e.get("own") else "")
        for n, e in r.items()), flush=True)


# ---------------------------------------------------------------- parts
def part_fill(opts, builds, work_root):
    name = os.path.basename(opts.big)
    buf = opts.base
    cmds = builds.programs(["ramjet"], buf, name)
    floors = []
    for t in sorted({1, 2, 4, 8, NPROC}):
        floors.append(f"pread T={t}")
        cmds.append(tool(opts, floors[-1], ["pread_floor", name, str(t), str(buf)]))
    floors.append(f"pread T={NPROC} whole file")
    cmds.append(tool(opts, floors[-1], ["pread_floor", name, str(NPROC)]))
    cmds.append(peer("rg -F", ["rg", "-F", "-e", "ramjet", name]))
    res = measure(dict(id="fill", corpus=opts.big, regime="exact", pattern="ramjet", buffer=buf, cmds=cmds),
                  opts, work_root, reference=builds.reference())
    res["floors"] = floors
    print_case(res)
    return [res]


def part_buffers(opts, builds, work_root):
    cases = []
    name = os.path.basename(opts.big)
    for regime, args in REGIMES:
        for buf in opts.buffers:
            cmds = builds.programs(args, buf, name, time_v=True)
            res = measure(dict(id=f"buffers-{regime}-{buf}", corpus=opts.big, regime=regime, pattern=" ".join(args),
                               buffer=buf, cmds=cmds), opts, work_root, reference=builds.reference())
            print_case(res)
            cases.append(res)
    return cases


def part_teams(opts, builds, work_root):
    cases = []
    name = os.path.basename(opts.big)
    for regime, args in TEAM_CASES:
        cmds = builds.programs(args, opts.base, name)
        for t in opts.teams:
            cmds += builds.programs(args, opts.base, name, progs=("Mirelund",), env={"OMP_NUM_THREADS": str(t)},
                                    extra=f" T={t}")
        res = measure(dict(id=f"teams-{regime}", corpus=opts.big, regime=regime, pattern=" ".join(args),
                           buffer=opts.base, cmds=cmds), opts, work_root, reference=builds.reference())
        print_case(res)
        cases.append(res)
    return cases


def part_cold(opts, builds, work_root):
    cold = opts.cold_file
    if not os.path.exists(cold) or os.path.getsize(cold) != os.path.getsize(opts.big):
        print(f"   copying {opts.big} to {cold} (the copy is evicted, never the shared list)", flush=True)
        subprocess.run(["cp", opts.big, cold], check=True)
    name = os.path.basename(cold)
    cmds = builds.programs(["ramjet"], opts.base, name)
    cmds.append(peer("cat FILE > /dev/null", ["sh", "-c", f"cat {name} > /dev/null"], output="none"))
    cmds.append(tool(opts, "pread T=1", ["pread_floor", name, "1", str(opts.base)]))
    cmds.append(tool(opts, f"pread T={NPROC}", ["pread_floor", name, str(NPROC), str(opts.base)]))
    for c in cmds:
        c.before = lambda: evict(cold)
    res = measure(dict(id="cold", corpus=cold, regime="exact", pattern="ramjet", buffer=opts.base, cmds=cmds),
                  opts, work_root, reference=builds.reference())
    print_case(res)
    return [res]


def onecore_cases():
    """(regime, args, peers as (name, argv without the file)) of the one-core table."""
    def wild(regex, grep_regex=None):
        return [("grep", ["grep", "-i", "-x", "-E", "-e", grep_regex or regex]),
                ("rg -i", ["rg", "-i", "-e", regex]), ("ugrep -i", ["ugrep", "-i", "-e", regex])]

    def fuzzy(k, pattern="psychedlicize"):
        return [(f"ugrep -Z{k} -x", ["ugrep", f"-Z{k}", "-x", "-e", pattern]),
                ("myers_reference (16 threads)", None)]
    exact = lambda p: [("grep -F", ["grep", "-F", "-e", p]), ("rg -F", ["rg", "-F", "-e", p]),  # noqa: E731
                       ("ugrep -F", ["ugrep", "-F", "-e", p])]
    return [
        ("exact", ["ramjet"], exact("ramjet") + [("rg -F --no-mmap -j1", ["rg", "-F", "--no-mmap", "-j1", "-e",
                                                                          "ramjet"])]),
        ("exact", ["ing"], exact("ing")),
        ("exact", ["es"], exact("es")),
        ("wildcards", ["out^^^^^^^^^^^^^ize*"], wild("^out[A-Za-z]{0,13}ize.*$", "out[A-Za-z]{0,13}ize.*")),
        ("wildcards", ["psyched^^^^^^ize^"], wild("^psyched[A-Za-z]{0,6}ize[A-Za-z]?$",
                                                  "psyched[A-Za-z]{0,6}ize[A-Za-z]?")),
        ("wildcards", ["*ing"], wild("ing$", ".*ing")),
        ("wildcards", ["*zqx*"], wild("zqx", ".*zqx.*")),
        ("fuzzy", ["1", "psychedlicize"], fuzzy(1)),
        ("fuzzy", ["3", "psychedlicize"], fuzzy(3)),
        ("fuzzy", ["2", "misunderstanding"], fuzzy(2, "misunderstanding")),
    ]


def part_onecore(opts, builds, work_root):
    cases = []
    name = os.path.basename(opts.big)
    wanted = [p for p in opts.cases.split(",") if p]
    for regime, args, peers in onecore_cases():
        if wanted and args[-1] not in wanted and " ".join(args) not in wanted:
            continue
        cmds = builds.programs(args, opts.base, name)
        for pname, argv in peers:
            if argv is None:
                cmds.append(peer(pname, [opts.myers, args[0], args[1], name, "64", "Myers.txt"], output="Myers.txt"))
            else:
                cmds.append(peer(pname, argv + [name]))
        cmds.append(tool(opts, "LF-count floor", ["lf_floor", name]))
        res = measure(dict(id=f"onecore-{'-'.join(args)}", corpus=opts.big, regime=regime, pattern=" ".join(args),
                           buffer=opts.base, cmds=cmds), opts, work_root, reference=builds.reference())
        print_case(res)
        cases.append(res)
    return cases


# ---------------------------------------------------------------- the report
def write_report(doc, path):
    m = doc["machine"]
    builds = doc["builds"]
    multi = len(builds) > 1
    gib = doc["big_bytes"] / (1 << 30)
    team = doc.get("team") or m["nproc"]

    def nm(prog, label, extra=""):
        return f"{prog}{extra}" + (f" @{label}" if multi else "")

    L = [f"## {'Loaded machine (one busy process per CPU beside every run)' if doc['loaded'] else 'Idle machine'}: "
         f"{doc['big_label']} list, {', '.join(builds)}, {doc['date']}",
         "",
         f"{m['cpu']}, {m['nproc']} CPUs (nproc), {m['memory']}, Linux {m['kernel']}; builds: "
         + ", ".join(f"`{k}` ({v})" for k, v in builds.items())
         + f". Medians of {doc['rounds']} alternating rounds, ranges in brackets, ms. Own clock for the Mirelund "
           "programs and the floor tools, whole process (`/usr/bin/time -v`, 10 ms steps) for the peers. "
           f"1-minute load average at the start of each part: "
         + ", ".join(f"{k} {v:.1f}" for k, v in doc["load"].items())
         + "; other runnable processes at the start of each case (/proc/loadavg), median and largest, per part: "
         + ", ".join(f"{k} {statistics.median(v)}/{max(v)}" for k, v in
                     ((k, [c["load_before"] for c in cs]) for k, cs in doc["parts"].items()) if v)
         + ". The machine is shared with other builds and benchmarks: figures are noisy.", ""]
    goals = []

    fill = doc["parts"].get("fill")
    if fill:
        c = fill[0]
        r = c["results"]
        L += [f"### The fill: fread clocks, exact `ramjet`, {c['buffer']} KB", "",
              "| Command | own clock | fread clocks | fread / MONAD's |", "|---|---:|---:|---:|"]
        ref = med(r[nm("Mirelund_MONAD", next(iter(builds)))], "fread")
        for n, e in r.items():
            if n == "rg -F":
                continue
            fr = med(e, "fread")
            L.append(f"| {n} | {fig(e)} | {fig(e, 'fread')} | "
                     f"{'' if fr is None or not ref else f'{fr / ref:.2f}x'} |")
        L.append(f"| rg -F, whole process | {fig(r['rg -F'], 'wall')} | | |")
        L += ["", checks_line(c, skip=c["floors"] + ["rg -F"]) + f"; rg -F: {r['rg -F']['check'].get('digest', ['?'])[0]}"
              " lines", ""]
        floor_name = f"pread T={team}" if f"pread T={team}" in r else f"pread T={NPROC}"
        for label in builds:
            mir, mon = r[nm("Mirelund", label)], r[nm("Mirelund_MONAD", label)]
            f_mir, f_mon, f_floor = med(mir, "fread"), med(mon, "fread"), med(r[floor_name])
            goals.append(goal(f"{label}: fill, Mirelund's fread clocks / {floor_name} (passes of {c['buffer']} KB)",
                              f_mir / f_floor if f_mir and f_floor else None, 1.3))
            goals.append(goal(f"{label}: fill, Mirelund's fread clocks / Mirelund_MONAD's",
                              f_mir / f_mon if f_mir and f_mon else None, 0.35))
            rg, own = med(r["rg -F"], "wall"), med(mir)
            goals.append(goal(f"{label}: exact `ramjet` {c['buffer']} KB, rg -F whole process / Mirelund's own clock",
                              rg / own if rg and own else None, 2.0, higher=True))

    cases = doc["parts"].get("buffers")
    if cases:
        L += ["### Buffer sizes: own clock (fread), Mirelund / Mirelund_MONAD, Mirelund at this size / at "
              f"{doc['base']} KB, peak resident size", "",
              f"The goal \"at most 1.15x the base\" applies to {doc['buffers'][1]} and {doc['buffers'][2]} KB; the other sizes "
              "are shown beside them.", "",
              "| Pattern | KB | Build | MONAD | Mirelund | ratio | vs base | peak MB | bound MB |",
              "|---|---:|---|---:|---:|---:|---:|---:|---:|"]
        for label in builds:
            for regime, args in REGIMES:
                sel = [c for c in cases if c["regime"] == regime]
                base = next((c for c in sel if c["buffer"] == doc["base"]), None)
                b_own = med(base["results"][nm("Mirelund", label)]) if base else None
                for c in sel:
                    mon, mir = c["results"][nm("Mirelund_MONAD", label)], c["results"][nm("Mirelund", label)]
                    a, b = med(mir), med(mon)
                    rt = a / b if a and b else None
                    vs = a / b_own if a and b_own else None
                    peak = mir["maxrss_kb"] / 1024 if mir.get("maxrss_kb") else None
                    bound = c["buffer"] / 1024 + 32
                    L.append(f"| `{c['pattern']}` | {c['buffer']} | {label} | {fig(mon)} / {fig(mon, 'fread')} | "
                             f"{fig(mir)} / {fig(mir, 'fread')} | {'' if rt is None else f'{rt:.2f}x'} | "
                             f"{'' if vs is None else f'{vs:.2f}x'} | {'' if peak is None else f'{peak:,.0f}'} | "
                             f"{bound:,.0f} |")
                    if c["buffer"] in doc["buffers"][1:3]:  # a quarter of the file and just past it
                        goals.append(goal(f"{label}: {regime} at {c['buffer']} KB / at {doc['base']} KB (Mirelund)",
                                          vs, 1.15))
                    goals.append(goal(f"{label}: {regime} at {c['buffer']} KB, Mirelund / Mirelund_MONAD",
                                      rt, 1.5 if doc["loaded"] else 1.10))
                    goals.append(goal(f"{label}: {regime} at {c['buffer']} KB, Mirelund's peak resident size "
                                      "(MB)", peak, bound, unit="MB"))
        L += ["", "Records: " + ("every case's commands found the same lines"
                                 if all("DIFFERENT" not in checks_line(c) for c in cases)
                                 else "; ".join(f"{c['id']}: {checks_line(c)}" for c in cases
                                                if "DIFFERENT" in checks_line(c))) + ".", ""]

    cases = doc["parts"].get("teams")
    if cases:
        L += [f"### Team sizes (OMP_NUM_THREADS), {doc['base']} KB: speed-up Mirelund_MONAD / Mirelund against 0.65·T",
              ""]
        for c in cases:
            L += ["| Pattern | Build | T | own clock | speed-up | 0.65·T |", "|---|---|---:|---:|---:|---:|"]
            for label in builds:
                mon = med(c["results"][nm("Mirelund_MONAD", label)])
                L.append(f"| `{c['pattern']}` | {label} | MONAD | {fig(c['results'][nm('Mirelund_MONAD', label)])} | | |")
                for t in ["default"] + doc["teams"]:
                    e = c["results"][nm("Mirelund", label, "" if t == "default" else f" T={t}")]
                    tt = (e.get("threads") or team) if t == "default" else t
                    sp = mon / med(e) if mon and med(e) else None
                    L.append(f"| `{c['pattern']}` | {label} | {t}{f' ({tt})' if t == 'default' else ''} | {fig(e)} | "
                             f"{'' if sp is None else f'{sp:.2f}x'} | {0.65 * tt:.2f}x |")
                    if t == "default" or t in (4, 8, 12):
                        goals.append(goal(f"{label}: `{c['pattern']}` speed-up at T={tt}"
                                          f"{' (default team)' if t == 'default' else ''}", sp, 0.65 * tt, higher=True))
            L.append("")
        L += ["Records: " + "; ".join(f"`{c['pattern']}` {checks_line(c)}" for c in cases) + ".", ""]

    cold = doc["parts"].get("cold")
    if cold:
        c = cold[0]
        r = c["results"]
        res_max = max((b["resident"] for e in r.values() for b in (e.get("before") or []) if b["resident"] is not None),
                      default=None)
        L += [f"### Cold file: exact `ramjet`, {c['buffer']} KB, the file evicted before every run", "",
              f"Largest share of the file still in the page cache after an eviction (mincore): "
              f"{'?' if res_max is None else f'{100 * res_max:.1f} %'}.", "",
              "| Command | own clock | fread clocks | whole process |", "|---|---:|---:|---:|"]
        for n, e in r.items():
            L.append(f"| {n} | {fig(e) if e.get('own') else ''} | "
                     f"{fig(e, 'fread') if e.get('own') and not n.startswith('pread') else ''} | {fig(e, 'wall')} |")
        L += ["", checks_line(c, skip=["cat FILE > /dev/null", "pread T=1", f"pread T={NPROC}"]), ""]
        for label in builds:
            own, cat = med(r[nm("Mirelund", label)]), med(r["cat FILE > /dev/null"], "wall")
            goals.append(goal(f"{label}: cold, Mirelund's own clock / cat's whole process", own / cat if own and cat
                              else None, 0.75))

    cases = doc["parts"].get("onecore")
    if cases:
        def peer_cell(r, tool_prefix):
            found = [(n, e) for n, e in r.items() if n.split()[0] == tool_prefix]
            return "; ".join(f"{fig(e, 'wall')}" + (f" (`{n}`)" if len(found) > 1 else "") for n, e in found)

        def lines_cell(c):
            ref = c["results"][nm("Mirelund_MONAD", next(iter(builds)))]["check"].get("digest")
            text = checks_line(c, skip=["LF-count floor"])
            return f"{ref[0]:,}" if ref else "?", "yes" if "DIFFERENT" not in text else text
        heads = [f"MONAD{f' @{b}' if multi else ''}" for b in builds]
        L += [f"### One core, {doc['base']} KB, LC_ALL=C: Mirelund_MONAD against GNU grep, ripgrep, ugrep", "",
              "Own clock and scan (own clock minus fread clocks, run by run) for Mirelund_MONAD, whole process for "
              "the peers (their commands are in the Method section above). The floor row: one 64 MiB fread loop "
              "counting every LF with SSE2 (bench/lf_floor.cpp), its whole loop and the part beside its reads, "
              "measured in the no-match case's rounds.", "",
              "| Case | " + " | ".join(f"{h} own | scan" for h in heads) + " | GNU grep | ripgrep | ugrep | lines | "
              "all the same |", "|---|" + "---:|---:|" * len(builds) + "---:|---:|---:|---:|---|"]
        floor_case = next((c for c in cases if c["pattern"] == "*zqx*"), cases[0])
        for c in cases:
            r = c["results"]
            mons = [r[nm("Mirelund_MONAD", b)] for b in builds]
            n_lines, same = lines_cell(c)
            L.append(f"| `{c['pattern']}` | "
                     + " | ".join(f"{fig(e)} | {'' if scan(e) is None else th.ms(scan(e))}" for e in mons)
                     + f" | {peer_cell(r, 'grep')} | {peer_cell(r, 'rg')} | {peer_cell(r, 'ugrep')} | {n_lines} | "
                       f"{same} |")
        fl = floor_case["results"]["LF-count floor"]
        L.append(f"| LF-count floor | " + " | ".join(f"{fig(fl)} | {'' if scan(fl) is None else th.ms(scan(fl))}"
                                                     for _ in builds) + " | | | | | |")
        L += ["", f"### All cores, {doc['base']} KB: Mirelund (team of {team}) against ripgrep and the 16-thread "
              "bit-parallel reference", "",
              "| Case | " + " | ".join(f"Mirelund{f' @{b}' if multi else ''}" for b in builds)
              + " | ripgrep | myers_reference, 16 threads |", "|---|" + "---:|" * len(builds) + "---:|---:|"]
        for c in cases:
            r = c["results"]
            L.append(f"| `{c['pattern']}` | " + " | ".join(fig(r[nm("Mirelund", b)]) for b in builds)
                     + f" | {peer_cell(r, 'rg')} | {peer_cell(r, 'myers_reference')} |")
        L.append("")
        for c in cases:
            r = c["results"]
            pat = c["pattern"]
            rest = scan(r["LF-count floor"])
            for label in builds:
                mon, mir = r[nm("Mirelund_MONAD", label)], r[nm("Mirelund", label)]
                o1, s1, oa = med(mon), scan(mon), med(mir)

                def over(peer_name, own):
                    p = med(r.get(peer_name), "wall")
                    return p / own if p and own else None
                if pat in ("out^^^^^^^^^^^^^ize*", "psyched^^^^^^ize^"):
                    goals.append(goal(f"{label}: one core, `{pat}`: rg -i / Mirelund_MONAD", over("rg -i", o1), 1.0, True))
                elif pat == "*ing":
                    goals.append(goal(f"{label}: one core, `{pat}`: rg -i / Mirelund_MONAD", over("rg -i", o1), 1.5, True))
                elif pat == "1 psychedlicize":
                    goals.append(goal(f"{label}: one core, `{pat}`: ugrep -Z1 -x / Mirelund_MONAD",
                                      over("ugrep -Z1 -x", o1), 5.0, True))
                elif pat == "3 psychedlicize":
                    goals.append(goal(f"{label}: one core, `{pat}`: ugrep -Z3 -x / Mirelund_MONAD",
                                      over("ugrep -Z3 -x", o1), 15.0, True))
                elif pat == "ramjet":
                    goals.append(goal(f"{label}: one core, `ramjet`: Mirelund_MONAD's scan per GiB (ms)",
                                      None if s1 is None else 1000 * s1 / gib, 130, unit="ms"))
                elif pat == "ing":
                    goals.append(goal(f"{label}: one core, `ing`: rg -F / Mirelund_MONAD", over("rg -F", o1), 2.0, True))
                elif pat == "*zqx*":
                    goals.append(goal(f"{label}: one core, `{pat}` (no line): Mirelund_MONAD's scan / the floor's "
                                      "LF search (its loop beside its reads)", s1 / rest if s1 and rest else None, 2.0))
                if c["regime"] == "wildcards" and pat != "*zqx*":
                    goals.append(goal(f"{label}: all cores, `{pat}`: rg -i / Mirelund", over("rg -i", oa), 2.0, True))
                if c["regime"] == "fuzzy":
                    goals.append(goal(f"{label}: all cores, `{pat}`: myers_reference (16 threads) / Mirelund",
                                      over("myers_reference (16 threads)", oa), 1.5, True))
        L += ["Lines: sorted, one CR before LF dropped, against the first build's Mirelund_MONAD; \"all the same\": "
              "every command that writes lines (both programs of every build, every peer) found those lines.", ""]

    L += ["### Goals", ""] + [goal_line(g) for g in goals] + [""]
    text = "\n".join(L) + "\n"
    with open(path, "w") as f:
        f.write(text)
    return text


# ---------------------------------------------------------------- main
def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", action="append", default=[], metavar="LABEL=DIR",
                    help="a build to measure (repeatable); the first build's Mirelund_MONAD is the reference")
    ap.add_argument("--bin-dir", default="", help="the one build, when no --build is given (labelled 'build')")
    ap.add_argument("--corpora", default=os.path.join(HERE, "corpora"))
    ap.add_argument("--cold-file", default="", help="the copy of the list for cold runs (made when missing)")
    ap.add_argument("--myers", default="", help="bench/myers_reference built (built here when not given)")
    ap.add_argument("--results", required=True)
    ap.add_argument("--quick", action="store_true", help="the 100 MB list, 3 rounds, fewer team sizes")
    ap.add_argument("--rounds", type=int, default=0)
    ap.add_argument("--parts", default="fill,buffers,teams,cold,onecore")
    ap.add_argument("--loaded", action="store_true", help="one busy process per CPU beside every run")
    ap.add_argument("--buffers", dest="buffers_list", default="",
                    help="comma list of MasterBufferSize values for the buffers part (the base size is always in)")
    ap.add_argument("--teams", dest="teams_list", default="", help="comma list of OMP_NUM_THREADS for the teams part")
    ap.add_argument("--cases", default="", help="comma list of one-core patterns to run (default all), e.g. ramjet,*ing")
    ap.add_argument("--redraw", metavar="CORES_JSON", help="only write cores.md again from a cores.json")
    opts = ap.parse_args()
    if opts.redraw:
        with open(opts.redraw) as f:
            print(write_report(json.load(f), os.path.join(opts.results, "cores.md")))
        return 0
    opts.rounds = opts.rounds or (3 if opts.quick else 5)
    opts.cap_factor, opts.cap_floor, opts.max_run = 50.0, 10.0, 180.0
    pairs = [b.split("=", 1) for b in opts.build] or [("build", opts.bin_dir or ".")]
    pairs = [(k, os.path.abspath(v)) for k, v in pairs]
    for _, d in pairs:
        for prog in ("Mirelund", "Mirelund_MONAD"):
            if not os.access(os.path.join(d, prog), os.X_OK):
                sys.exit(f"cores.py: no {os.path.join(d, prog)}")
    builds = Builds(pairs)
    opts.results = os.path.abspath(opts.results)
    os.makedirs(opts.results, exist_ok=True)
    opts.tools = os.path.join(opts.results, "tools")
    os.makedirs(opts.tools, exist_ok=True)
    for src, flags in (("pread_floor", ["-pthread"]), ("lf_floor", []), ("myers_reference", ["-pthread"])):
        if src == "myers_reference" and opts.myers:
            continue
        subprocess.run(["g++", "-O2", "-std=c++20", "-Wall", "-Wextra", *flags, os.path.join(HERE, src + ".cpp"),
                        "-o", os.path.join(opts.tools, src)], check=True)
    opts.myers = os.path.abspath(opts.myers) if opts.myers else os.path.join(opts.tools, "myers_reference")
    for exe in ("rg", "ugrep", "grep", "/usr/bin/time"):
        if not shutil_which(exe):
            sys.exit(f"cores.py: needs {exe}")

    corpora = os.path.abspath(opts.corpora)
    opts.big = os.path.join(corpora, "words-100m.txt" if opts.quick else "words.txt")
    if not os.path.exists(opts.big):
        sys.exit(f"cores.py: no {opts.big} (bench/make_corpora.sh makes it)")
    opts.cold_file = os.path.abspath(opts.cold_file) if opts.cold_file else os.path.join(
        corpora, ("words-100m" if opts.quick else "words") + "-cold.txt")
    size_kb = os.path.getsize(opts.big) // 1024
    if opts.quick:
        opts.base = 16383
        opts.buffers = [16383, (size_kb // 4) | 1, 98303, 102399]
        opts.teams = sorted({1, 2, 4, 8, 12, NPROC})
    else:
        opts.base = 65535
        opts.buffers = [65535, 262143, 1048575, 1100000]
        opts.teams = list(range(1, NPROC + 1))
    if opts.buffers_list:
        opts.buffers = [int(v) for v in opts.buffers_list.split(",")]
        if opts.base not in opts.buffers:
            opts.buffers.insert(0, opts.base)
    if opts.teams_list:
        opts.teams = [int(v) for v in opts.teams_list.split(",")]
    if opts.buffers[2] * 1024 <= os.path.getsize(opts.big):
        print("cores.py: note: the 'larger than the file' sizes are not larger than this file", flush=True)
    parts = opts.parts.split(",")
    for sig in (th.signal.SIGINT, th.signal.SIGTERM, th.signal.SIGHUP):
        th.signal.signal(sig, th.on_signal)
    subprocess.run(["cat", opts.big], stdout=subprocess.DEVNULL, check=True)  # into the page cache

    with open("/proc/cpuinfo") as f:
        cpu = next((ln.split(":", 1)[1].strip() for ln in f if ln.startswith("model name")), "unknown")
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1048576
    doc = dict(date=time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()), quick=opts.quick, rounds=opts.rounds,
               loaded=opts.loaded, builds={k: v for k, v in pairs}, base=opts.base, teams=opts.teams,
               buffers=opts.buffers, big_label="100 MB" if opts.quick else "1 GiB",
               big_bytes=os.path.getsize(opts.big),
               machine=dict(cpu=cpu, nproc=NPROC, memory=f"{mem:.0f} GiB RAM", kernel=os.uname().release),
               parts={}, load={})
    work_root = os.path.join(opts.results, "work")
    os.makedirs(work_root, exist_ok=True)
    started = time.time()
    runners = dict(fill=part_fill, buffers=part_buffers, teams=part_teams, cold=part_cold, onecore=part_onecore)

    def save():
        teams = [e["threads"] for c in sum(doc["parts"].values(), []) for n, e in c["results"].items()
                 if n.startswith("Mirelund") and " T=" not in n and not n.startswith("Mirelund_MONAD")
                 and e.get("threads")]
        doc["team"] = max(set(teams), key=teams.count) if teams else NPROC
        doc["seconds"] = round(time.time() - started)
        with open(os.path.join(opts.results, "cores.json"), "w") as f:
            json.dump(doc, f, indent=1)

    if opts.loaded:
        th.LOAD.start(NPROC)
    try:
        for part in parts:
            if part not in runners:
                sys.exit(f"cores.py: unknown part {part}")
            print(f"== {part}{' (loaded)' if opts.loaded else ''}", flush=True)
            doc["load"][part] = os.getloadavg()[0]
            doc["parts"][part] = runners[part](opts, builds, work_root)
            save()
    finally:
        th.LOAD.stop()
    save()
    th.shutil.rmtree(work_root, ignore_errors=True)
    print()
    print(write_report(doc, os.path.join(opts.results, "cores.md")))
    return 0


def shutil_which(exe):
    return th.shutil.which(exe)


if __name__ == "__main__":
    sys.exit(main())
