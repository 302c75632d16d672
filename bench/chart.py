#!/usr/bin/env python3
"""Draws results.json of bench/compare.py as an SVG bar chart of throughput (MB/s, log scale).

One group of bars per case, one bar per command. For Mirelund and Mirelund_MONAD the bar is the
throughput by the program's own search clock and a black tick marks the whole-process throughput
(which includes the wait for the next wall-clock second); for the peers the bar is whole-process.
Usage: chart.py results.json chart.svg. Standard library only.
"""
import json
import math
import sys
from xml.sax.saxutils import escape

COLOURS = {
    "Mirelund": "#1f77b4", "Mirelund_MONAD": "#6baed6",
    "grep": "#7f7f7f", "rg": "#d62728", "ugrep": "#2ca02c", "tre-agrep": "#9467bd", "myers_reference": "#ff7f0e",
}


def colour(command):
    if command in COLOURS:
        return COLOURS[command]
    return COLOURS.get(command.split()[0], "#8c564b")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: chart.py results.json chart.svg")
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    cases = doc["cases"]
    bar_h, gap, label_w, plot_w, top = 14, 12, 330, 560, 58
    rows = sum(len(c["results"]) + 1 for c in cases)
    height = top + rows * bar_h + len(cases) * gap + 50
    width = label_w + plot_w + 230
    values = [r.get("own_mbps", r["wall_mbps"]) for c in cases for r in c["results"]]
    values += [r["wall_mbps"] for c in cases for r in c["results"]]
    lo = 10 ** math.floor(math.log10(max(min(values), 1e-3)))
    hi = 10 ** math.ceil(math.log10(max(values)))

    def x(v):
        v = max(v, lo)
        return label_w + plot_w * (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="10" y="18" font-size="14" font-weight="bold">Throughput, MB/s (log scale), '
           f'{escape(doc["date"])}</text>',
           f'<text x="10" y="36">{escape(doc["machine"]["cpu"])}, {doc["machine"]["nproc"]} CPUs; Mirelund team of '
           f'{escape(str(doc["threads"]))} threads; MasterBufferSize {doc["buffer_kb"]} KB; bars: own search clock '
           f'(Mirelund programs) or whole process (peers); black tick: Mirelund whole process</text>']
    decade = lo
    while decade <= hi:
        gx = x(decade)
        out.append(f'<line x1="{gx:.1f}" y1="{top - 6}" x2="{gx:.1f}" y2="{height - 40}" stroke="#ddd"/>')
        out.append(f'<text x="{gx:.1f}" y="{height - 26}" text-anchor="middle">{decade:g}</text>')
        decade *= 10
    y = top
    for case in cases:
        out.append(f'<text x="10" y="{y + 10}" font-weight="bold">{escape(case["title"])}</text>')
        y += bar_h
        for r in case["results"]:
            name = r["command"]
            out.append(f'<text x="{label_w - 6}" y="{y + bar_h - 3}" text-anchor="end">{escape(name)}</text>')
            shown = r.get("own_mbps", r["wall_mbps"])
            out.append(f'<rect x="{label_w}" y="{y + 2}" width="{x(shown) - label_w:.1f}" height="{bar_h - 4}" '
                       f'fill="{colour(name)}"/>')
            label = f"{shown:.0f}"
            if "own_mbps" in r:
                # The whole-process figure: a black tick across the bar.
                wx = x(r["wall_mbps"])
                out.append(f'<line x1="{wx:.1f}" y1="{y}" x2="{wx:.1f}" y2="{y + bar_h}" stroke="black" '
                           f'stroke-width="2"/>')
                label += f" (whole process {r['wall_mbps']:.0f})"
            if not r["check"]["same"]:
                label += " other lines"
            out.append(f'<text x="{x(max(shown, r["wall_mbps"])) + 4:.1f}" y="{y + bar_h - 3}">{escape(label)}</text>')
            y += bar_h
        y += gap
    out.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
