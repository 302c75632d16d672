#!/usr/bin/env python3
"""Times Mirelund and Mirelund_MONAD beside their peers on the benchmark corpora.

Called by bench/run.sh, which builds the programs and the corpora first. For every case it
  1. runs each command once and checks that all of them wrote the same lines (CR before LF dropped,
     sorted, compared by digest; differences are counted and explained where a peer's rules differ);
  2. times the commands with hyperfine in alternating rounds: round 1 has one warm-up run of each
     command, and the order of the commands rotates from round to round;
  3. takes the median wall time of each command and, for the two Mirelund programs, the median of
     the search time that the program reports itself ("Total/fread() clocks: X/Y", X in ms, which
     starts after its wait for the next wall-clock second).
It writes results.json, table.md and checks.txt into the results directory and prints the table.
Only the standard library is used.
"""
import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

CLOCKS_LINE = re.compile(rb"Total/fread\(\) clocks: ([0-9,]+)/([0-9,]+)")
THREADS_LINE = re.compile(rb"omp_get_max_threads\( \) = (\d+)")


def q(text):
    return shlex.quote(text)


class Command:
    """One program run in its own directory; its matching lines end up in `output`."""

    def __init__(self, name, line, output="out.txt", own_clock=False, slow=False):
        self.name = name
        self.line = line            # shell command, run inside the command's directory
        self.output = output        # file in that directory holding the matching lines
        self.own_clock = own_clock  # a Mirelund program: its stdout carries the clocks line
        self.slow = slow            # timed by its checking run alone

    def shell(self, directory, log):
        redirect = f">> {q(log)}" if self.own_clock else f"> {q(self.output)}"
        return f"cd {q(directory)} && {self.line} {redirect}"


def mirelund_commands(bins, args_text, env_prefix):
    return [
        Command("Mirelund", f"{env_prefix}{q(bins['Mirelund'])} {args_text}", "Mirelund.txt", own_clock=True),
        Command("Mirelund_MONAD", f"{q(bins['Mirelund_MONAD'])} {args_text}", "Mirelund.txt", own_clock=True),
    ]


def build_cases(opts, bins, corpora):
    words = corpora["words"]
    text = corpora["text"]
    buf = str(opts.buffer)
    env_prefix = f"OMP_NUM_THREADS={opts.omp_threads} " if opts.omp_threads else ""
    cases = []

    def exact(case_id, corpus, pattern, title):
        commands = mirelund_commands(bins, f"{q(pattern)} {q(corpus)} {buf}", env_prefix) + [
            Command("grep -F", f"LC_ALL=C grep -F -e {q(pattern)} {q(corpus)}"),
            Command("rg -F", f"rg -F -e {q(pattern)} {q(corpus)}"),
            Command("ugrep -F", f"ugrep -F -e {q(pattern)} {q(corpus)}"),
        ]
        cases.append(dict(id=case_id, regime="exact", corpus=corpus, title=title, pattern=pattern,
                          reference="grep -F", commands=commands, notes={}))

    def wildcards(case_id, corpus, pattern, regex, title):
        commands = mirelund_commands(bins, f"{q(pattern)} {q(corpus)} {buf}", env_prefix) + [
            Command("grep -E -i -x", f"LC_ALL=C grep -E -i -x -e {q(regex)} {q(corpus)}"),
            Command("rg -i", f"rg -i -e {q(regex)} {q(corpus)}"),
            Command("ugrep -i", f"ugrep -i -e {q(regex)} {q(corpus)}"),
        ]
        cases.append(dict(id=case_id, regime="wildcards", corpus=corpus, title=title, pattern=pattern,
                          regex=regex, reference="grep -E -i -x", commands=commands, notes={}))

    def fuzzy(case_id, corpus, pattern, k, title, with_tre):
        commands = mirelund_commands(bins, f"{k} {q(pattern)} {q(corpus)} {buf}", env_prefix) + [
            Command("myers_reference", f"{q(bins['myers_reference'])} {k} {q(pattern)} {q(corpus)} 64 Myers.txt 2>/dev/null",
                    "Myers.txt"),
            Command(f"ugrep -Z{k} -x", f"ugrep -Z{k} -x -e {q(pattern)} {q(corpus)}"),
        ]
        if with_tre:
            commands.append(Command(f"tre-agrep -{k}", f"tre-agrep -{k} -e {q('^' + pattern + '$')} {q(corpus)}",
                                    slow=not opts.quick))
        notes = {
            f"ugrep -Z{k} -x": "ugrep's fuzzy match always matches the pattern's first character exactly, "
                              "so lines that differ in their first byte are missing",
            f"tre-agrep -{k}": "tre-agrep has no whole-line switch; with ^...$ anchors it only accepts "
                               "alignments that do not end in an extra line byte after the pattern's last byte, "
                               "so lines such as ramjets (pattern ramjet, k 1) are missing",
        }
        cases.append(dict(id=case_id, regime="fuzzy", corpus=corpus, title=title, pattern=pattern, k=k,
                          reference="myers_reference", commands=commands, notes=notes))

    wanted = set(opts.only.split(",")) if opts.only else {"exact", "wildcards", "fuzzy", "sweep", "big"}
    if "exact" in wanted:
        exact("exact-rare-words", words, "zyzzyva", "exact, rare word zyzzyva, words")
        exact("exact-ing-words", words, "ing", "exact, frequent ing, words")
        exact("exact-rare-text", text, "palindrom", "exact, rare word palindrom, text")
        exact("exact-ing-text", text, "ing", "exact, frequent ing, text")
        exact("exact-phrase-text", text, "for more information", "exact, 20-byte phrase, text")
    if "wildcards" in wanted:
        wildcards("wild-outize", words, "out^^^^^^^^^^^^^ize*", "^out[a-z]{0,13}ize.*$",
                  "wildcards out^^^^^^^^^^^^^ize*, words")
        wildcards("wild-ing", words, "*ing", "^.*ing$", "wildcards *ing, words")
        wildcards("wild-psyched", words, "psyched^^^^^^ize^", "^psyched[a-z]{0,6}ize[a-z]?$",
                  "wildcards psyched^^^^^^ize^, words")
    if "fuzzy" in wanted:
        for k in (1, 3):
            fuzzy(f"fuzzy-psychedlicize-k{k}", words, "psychedlicize", k, f"fuzzy psychedlicize k {k}, words", True)
        for k in (1, 3):
            fuzzy(f"fuzzy-ramjet-k{k}", words, "ramjet", k, f"fuzzy ramjet k {k}, words", opts.quick)
    if "sweep" in wanted and opts.sweep:
        for size in opts.sweep:
            commands = mirelund_commands(bins, f"zyzzyva {q(words)} {size}", env_prefix)
            cases.append(dict(id=f"sweep-{size}", regime="buffer sweep", corpus=words,
                              title=f"exact zyzzyva, words, MasterBufferSize {size}", pattern="zyzzyva",
                              reference="Mirelund_MONAD", commands=commands, notes={}))
    if "big" in wanted and corpora.get("big"):
        big = corpora["big"]
        commands = mirelund_commands(bins, f"zyzzyva {q(big)} {buf}", env_prefix) + [
            Command("grep -F", f"LC_ALL=C grep -F -e zyzzyva {q(big)}")]
        cases.append(dict(id="exact-rare-words-4g", regime="exact", corpus=big,
                          title="exact, rare word zyzzyva, words 4 GiB (linearity)", pattern="zyzzyva",
                          reference="grep -F", commands=commands, notes={}))
    return cases


def slug(name):
    return re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-")


def sorted_lines(path, dest):
    """Sorts the lines of path (one CR before each LF dropped) into dest; returns (count, digest)."""
    with open(dest, "wb") as out:
        sed = subprocess.Popen(["sed", "-e", "s/\r$//", path], stdout=subprocess.PIPE,
                               env=dict(os.environ, LC_ALL="C"))
        subprocess.run(["sort", "-S", "25%", "--parallel=4"], stdin=sed.stdout, stdout=out, check=True,
                       env=dict(os.environ, LC_ALL="C"))
        sed.stdout.close()
        if sed.wait() != 0:
            raise RuntimeError(f"sed failed on {path}")
    digest = hashlib.sha256()
    count = 0
    with open(dest, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
            count += block.count(b"\n")
    return count, digest.hexdigest()[:16]


def only_in(first, second):
    """Counts the lines of sorted file first that are missing from sorted file second, and shows a few."""
    result = subprocess.run(["comm", "-23", first, second], stdout=subprocess.PIPE, check=True,
                            env=dict(os.environ, LC_ALL="C"))
    lines = result.stdout.splitlines()
    return len(lines), [line.decode("latin-1") for line in lines[:3]]


def hyperfine(commands, shells, runs_json, warmup):
    argv = ["hyperfine", "--style", "basic", "-i", "--runs", "1", "--warmup", str(warmup),
            "--export-json", runs_json]
    for command, shell in zip(commands, shells):
        argv += ["-n", command.name, shell]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    with open(runs_json) as f:
        return {r["command"]: r["times"][0] for r in json.load(f)["results"]}


def last_clock(log):
    with open(log, "rb") as f:
        found = CLOCKS_LINE.findall(f.read())
    if not found:
        raise RuntimeError(f"no clocks line in {log}")
    total, fread = found[-1]
    return int(total.replace(b",", b"")) / 1000.0, int(fread.replace(b",", b"")) / 1000.0


def run_case(case, opts, work_root, check_lines):
    work = os.path.join(work_root, case["id"])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    commands = case["commands"]
    dirs = {c.name: os.path.join(work, slug(c.name)) for c in commands}
    for d in dirs.values():
        os.makedirs(d)
    check_log = {c.name: os.path.join(dirs[c.name], "check.log") for c in commands}
    timed_log = {c.name: os.path.join(dirs[c.name], "timed.log") for c in commands}
    results = {c.name: dict(wall=[], own=[], fread=[]) for c in commands}
    print(f"== {case['title']}", flush=True)

    # 1. One run each, outputs kept for the check. Slow commands are timed by this run alone.
    threads = None
    for c in commands:
        if c.slow:
            t = hyperfine([c], [c.shell(dirs[c.name], check_log[c.name])], os.path.join(dirs[c.name], "check.json"), 0)
            results[c.name]["wall"].append(t[c.name])
        else:
            status = subprocess.run(["bash", "-c", c.shell(dirs[c.name], check_log[c.name])]).returncode
            # The peers exit with 1 when nothing matches; a Mirelund program only on a failure.
            if status > (0 if c.own_clock else 1):
                raise RuntimeError(f"{c.name} exited with status {status} in {case['id']} (see {dirs[c.name]})")
        if c.own_clock:
            with open(check_log[c.name], "rb") as f:
                m = THREADS_LINE.search(f.read())
                if m:
                    threads = int(m.group(1))

    sorted_paths = {}
    counts = {}
    for c in commands:
        sorted_paths[c.name] = os.path.join(dirs[c.name], "sorted.txt")
        counts[c.name] = sorted_lines(os.path.join(dirs[c.name], c.output), sorted_paths[c.name])
    ref = case["reference"]
    ref_count, ref_digest = counts[ref]
    check = {}
    for c in commands:
        count, digest = counts[c.name]
        entry = dict(lines=count, digest=digest, same=digest == ref_digest)
        if not entry["same"]:
            missing, missing_examples = only_in(sorted_paths[ref], sorted_paths[c.name])
            extra, extra_examples = only_in(sorted_paths[c.name], sorted_paths[ref])
            entry.update(missing=missing, extra=extra, missing_examples=missing_examples,
                         extra_examples=extra_examples, note=case["notes"].get(c.name, ""))
        check[c.name] = entry
        status = "same lines as " + ref if entry["same"] else (
            f"DIFFERS from {ref}: {entry['missing']} lines missing (e.g. {entry['missing_examples']}), "
            f"{entry['extra']} extra (e.g. {entry['extra_examples']})"
            + (f"; expected: {entry['note']}" if entry["note"] else "; NOT EXPLAINED"))
        line = f"{case['id']}: {c.name}: {count} lines, {status}"
        print("   " + line, flush=True)
        check_lines.append(line)
    for path in sorted_paths.values():
        os.remove(path)

    # 2. Alternating rounds; round 1 warms every command up once.
    timed = [c for c in commands if not c.slow]
    for r in range(opts.rounds):
        order = timed[r % len(timed):] + timed[:r % len(timed)]
        for c in order:
            if c.own_clock and os.path.exists(timed_log[c.name]):
                os.remove(timed_log[c.name])
        shells = [c.shell(dirs[c.name], timed_log[c.name]) for c in order]
        times = hyperfine(order, shells, os.path.join(work, f"round{r + 1}.json"), 1 if r == 0 else 0)
        for c in order:
            results[c.name]["wall"].append(times[c.name])
            if c.own_clock:
                own, fread = last_clock(timed_log[c.name])
                results[c.name]["own"].append(own)
                results[c.name]["fread"].append(fread)

    size = os.path.getsize(case["corpus"])
    out = []
    for c in commands:
        r = results[c.name]
        entry = dict(command=c.name, shell=c.line, runs=len(r["wall"]), wall=r["wall"],
                     wall_median=statistics.median(r["wall"]), check=check[c.name])
        entry["wall_mbps"] = size / 1e6 / entry["wall_median"]
        if r["own"]:
            entry["own"] = r["own"]
            entry["own_median"] = statistics.median(r["own"])
            entry["own_mbps"] = size / 1e6 / entry["own_median"]
            entry["fread_median"] = statistics.median(r["fread"])
        out.append(entry)
        if not opts.keep_outputs:
            try:
                os.remove(os.path.join(dirs[c.name], c.output))
            except FileNotFoundError:
                pass
    for c in commands:
        e = next(x for x in out if x["command"] == c.name)
        own = f", own clock {e['own_median']:.3f} s ({e['own_mbps']:.0f} MB/s)" if "own_median" in e else ""
        print(f"   {c.name}: wall {e['wall_median']:.3f} s ({e['wall_mbps']:.0f} MB/s){own}", flush=True)
    return dict(id=case["id"], regime=case["regime"], title=case["title"], corpus=os.path.basename(case["corpus"]),
                corpus_bytes=size, reference=ref, threads=threads, results=out,
                **{k: case[k] for k in ("pattern", "regex", "k") if k in case})


PEERS = {
    "exact": ["grep -F", "rg -F", "ugrep -F"],
    "wildcards": ["grep -E -i -x", "rg -i", "ugrep -i"],
}


def peers_of(case):
    if case["regime"] in PEERS:
        return PEERS[case["regime"]]
    if case["regime"] == "fuzzy":
        return [r["command"] for r in case["results"] if r["command"].startswith(("myers", "ugrep", "tre"))]
    return []


def write_table(doc, path):
    lines = []
    m = doc["machine"]
    lines.append(f"Machine: {m['cpu']}, {m['nproc']} CPUs (nproc), {m['memory']}, {m['kernel']}; "
                 f"load average {m['load_before']:.1f} before, {m['load_after']:.1f} after.")
    lines.append(f"Mirelund: OpenMP team of {doc['threads']} threads (16 slices per Master-Buffer), "
                 f"MasterBufferSize {doc['buffer_kb']} KB (odd: plain records), {doc['omp_env']}.")
    lines.append(f"Tools: {doc['tools']}.")
    lines.append(f"Rounds: {doc['rounds']} timed runs per command after one warm-up, commands alternating; "
                 "medians. Slow commands (marked *) are timed by one run.")
    lines.append("")
    lines.append("| Case | Command | Wall s | MB/s (wall) | Own clock s | MB/s (own clock) | Lines | Same lines |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---|")
    for case in doc["cases"]:
        for r in case["results"]:
            own = f"{r['own_median']:.3f}" if "own_median" in r else ""
            own_mbps = f"{r['own_mbps']:.0f}" if "own_mbps" in r else ""
            c = r["check"]
            same = "yes" if c["same"] else f"no: -{c['missing']} +{c['extra']}" + (" (see note)" if c.get("note") else " (UNEXPLAINED)")
            star = "*" if r["runs"] == 1 else ""
            lines.append(f"| {case['title']} | {r['command']}{star} | {r['wall_median']:.3f} | {r['wall_mbps']:.0f} | "
                         f"{own} | {own_mbps} | {c['lines']} | {same} |")
    lines.append("")
    lines.append("Speed ratios: peer's median wall time / Mirelund program's median time (above 1: the Mirelund "
                 "program is faster). First figure: the program's own search time from its clocks line; in "
                 "brackets: its whole-process wall time, which includes the wait of up to 1 s for the next "
                 "wall-clock second.")
    lines.append("")
    lines.append("| Case | Program | Against |")
    lines.append("|---|---|---|")
    for case in doc["cases"]:
        by = {r["command"]: r for r in case["results"]}
        for prog in ("Mirelund", "Mirelund_MONAD"):
            if prog not in by or "own_median" not in by[prog]:
                continue
            parts = []
            for peer in peers_of(case):
                if peer in by:
                    own = by[peer]["wall_median"] / by[prog]["own_median"]
                    wall = by[peer]["wall_median"] / by[prog]["wall_median"]
                    parts.append(f"{peer}: {own:.2f} ({wall:.2f})")
            if case["regime"] == "buffer sweep" and prog == "Mirelund" and "Mirelund_MONAD" in by:
                parts.append(f"Mirelund_MONAD: {by['Mirelund_MONAD']['own_median'] / by[prog]['own_median']:.2f} "
                             f"(own clocks)")
            if parts:
                lines.append(f"| {case['title']} | {prog} | {'; '.join(parts)} |")
    notes = []
    for case in doc["cases"]:
        for r in case["results"]:
            if not r["check"]["same"] and r["check"].get("note"):
                notes.append(f"- {case['title']}, {r['command']}: {r['check']['note']}.")
    if notes:
        lines.append("")
        lines.append("Where a peer's rules differ:")
        lines.append("")
        lines += sorted(set(notes))
    text = "\n".join(lines) + "\n"
    with open(path, "w") as f:
        f.write(text)
    return text


def machine_info():
    def first(cmd):
        try:
            return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout.strip()
        except FileNotFoundError:
            return "missing"

    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    return dict(cpu=cpu, nproc=int(first(["nproc"])), memory=f"{mem_kb / 1048576:.0f} GiB RAM",
                kernel=first(["uname", "-sr"]), load_before=os.getloadavg()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--myers", required=True)
    parser.add_argument("--corpora", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--buffer", type=int, default=0,
                        help="MasterBufferSize in KB, odd: plain records (default 65535, 16383 with --quick)")
    parser.add_argument("--omp-threads", type=int, default=0, help="OMP_NUM_THREADS for Mirelund (0: unset)")
    parser.add_argument("--only", default="", help="comma list of exact,wildcards,fuzzy,sweep,big")
    parser.add_argument("--sweep", default="", help="comma list of MasterBufferSize values for the sweep")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--keep-outputs", action="store_true")
    opts = parser.parse_args()
    opts.sweep = [int(x) for x in opts.sweep.split(",") if x]
    if not opts.buffer:
        # With --quick a 64 MB buffer would leave a third of the 100 MB corpora to the unsliced final chunk.
        opts.buffer = 16383 if opts.quick else 65535
    if opts.buffer % 2 == 0:
        sys.exit("compare.py: the MasterBufferSize must be odd, so that records are plain lines")

    suffix = "-100m" if opts.quick else ""
    corpora = dict(words=os.path.join(opts.corpora, f"words{suffix}.txt"),
                   text=os.path.join(opts.corpora, f"text{suffix}.txt"))
    if opts.big:
        corpora["big"] = os.path.join(opts.corpora, "words-4g.txt")
    bins = dict(Mirelund=os.path.join(opts.bin_dir, "Mirelund"),
                Mirelund_MONAD=os.path.join(opts.bin_dir, "Mirelund_MONAD"),
                myers_reference=opts.myers)
    os.makedirs(opts.results, exist_ok=True)
    work_root = os.path.join(opts.results, "work")
    machine = machine_info()
    started = time.time()
    check_lines = []
    cases = [run_case(c, opts, work_root, check_lines) for c in build_cases(opts, bins, corpora)]
    machine["load_after"] = os.getloadavg()[0]

    def version(argv):
        try:
            out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
            return out.splitlines()[0].strip() if out else "?"
        except FileNotFoundError:
            return "missing"

    tools = ", ".join([version(["grep", "--version"]), version(["rg", "--version"]),
                       version(["ugrep", "--version"]).split(" x86")[0], version(["tre-agrep", "--version"]),
                       version(["hyperfine", "--version"])])
    omp_env = ", ".join(f"{k}={v}" for k, v in sorted(os.environ.items()) if k.startswith(("OMP_", "GOMP_")))
    if opts.omp_threads:
        omp_env = (omp_env + ", " if omp_env else "") + f"OMP_NUM_THREADS={opts.omp_threads} (for Mirelund)"
    threads = sorted({c["threads"] for c in cases if c["threads"]})
    doc = dict(date=time.strftime("%Y-%m-%d %H:%M:%S"), seconds=round(time.time() - started), quick=opts.quick,
               rounds=opts.rounds, buffer_kb=opts.buffer, threads="/".join(map(str, threads)) or "?",
               omp_env=omp_env or "no OMP_ variable set", tools=tools, machine=machine, cases=cases)
    with open(os.path.join(opts.results, "results.json"), "w") as f:
        json.dump(doc, f, indent=1)
    with open(os.path.join(opts.results, "checks.txt"), "w") as f:
        f.write("\n".join(check_lines) + "\n")
    print()
    print(write_table(doc, os.path.join(opts.results, "table.md")))
    if not opts.keep_outputs:
        shutil.rmtree(work_root, ignore_errors=True)
    unexplained = [c for c in cases for r in c["results"] if not r["check"]["same"] and not r["check"].get("note")]
    if unexplained:
        print("compare.py: some commands found other lines than the reference, without a known reason",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
