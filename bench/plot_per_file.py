#!/usr/bin/env python3
"""The rows of bench/batch_vs_mv.sh as a table and a plot.

    python3 bench/plot_per_file.py [--table] RESULTS.tsv OUT.svg

RESULTS.tsv holds one row per file system, job, number of files and tool (mean, spread, median
and fastest round in ms). With --table, prints every job as a row of pelmo-batch against the
durable floor, the floor against the bare rename(2) loop and mmv against the loop. The SVG shows
the plain job's cost per file against the number of files, both axes logarithmic, one line per
tool and file system with the spread of the rounds as a bar; it is drawn by hand, with nothing
but the standard library.
"""

import csv
import math
import sys
from collections import defaultdict

FLOOR = "durable floor"
LOOP = "rename(2) loop"
PELMO = "pelmo-batch"
COLOURS = {
    PELMO: "#c0392b",
    FLOOR: "#2c3e50",
    LOOP: "#7f8c8d",
    "mmv": "#2980b9",
    "file-rename": "#8e44ad",
    "mv loop": "#16a085",
}
OTHER_COLOURS = ["#d35400", "#27ae60", "#f39c12", "#e84393", "#6c5ce7", "#00cec9"]
DASHES = ["", "6,3", "2,3", "8,3,2,3"]


def read(path):
    rows = defaultdict(dict)  # (fs, job, files) -> tool -> (mean, sd)
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            key = (row["fs"], row["job"], int(row["files"]))
            # a later measurement of the same row stands
            rows[key][row["tool"]] = (float(row["mean_ms"]), float(row["sd_ms"]))
    return rows


def ratio(tools, a, b):
    if a in tools and b in tools and tools[b][0] > 0:
        return "%.2f" % (tools[a][0] / tools[b][0])
    return "–"


def table(rows):
    others = sorted({t for tools in rows.values() for t in tools if t.startswith(PELMO + " (")})
    head = ["Job", "Files", "FS", "pelmo [ms]", "floor [ms]", "loop [ms]", "mmv [ms]",
            "pelmo/floor", "floor/loop", "mmv/loop", "µs/file pelmo", "µs/file floor"]
    head += ["%s/floor" % o for o in others]
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join([":---"] * 3 + ["---:"] * (len(head) - 3)) + "|")
    for (fs, job, files), tools in sorted(rows.items(), key=lambda kv: (kv[0][1], kv[0][0], kv[0][2])):
        def ms(tool):
            if tool not in tools:
                return "–"
            mean, sd = tools[tool]
            return "%.1f ± %.1f" % (mean, sd)

        def per_file(tool):
            return "%.1f" % (tools[tool][0] * 1000 / files) if tool in tools else "–"

        line = [job, "{:,}".format(files), fs, ms(PELMO), ms(FLOOR), ms(LOOP), ms("mmv"),
                ratio(tools, PELMO, FLOOR), ratio(tools, FLOOR, LOOP), ratio(tools, "mmv", LOOP),
                per_file(PELMO), per_file(FLOOR)]
        line += [ratio(tools, o, FLOOR) for o in others]
        print("| " + " | ".join(line) + " |")


def plot(rows, out):
    series = defaultdict(list)  # (tool, fs) -> [(files, µs per file, spread)]
    for (fs, job, files), tools in rows.items():
        if job != "plain":
            continue
        for tool, (mean, sd) in tools.items():
            series[(tool, fs)].append((files, mean * 1000 / files, sd * 1000 / files))
    if not series:
        return
    systems = sorted({fs for _, fs in series})
    width, height = 860, 480
    left, right, top, bottom = 70, 290, 40, 60
    others = sorted({tool for tool, _ in series if tool not in COLOURS})
    xs = [p[0] for s in series.values() for p in s]
    ys = [max(p[1] - p[2], 1e-3) for s in series.values() for p in s]
    ys += [p[1] + p[2] for s in series.values() for p in s]
    x0, x1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    if x0 == x1:
        x1 += 1
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    if y0 == y1:
        y1 += 1

    def px(x):
        return left + (math.log10(x) - x0) / (x1 - x0) * (width - left - right)

    def py(y):
        return height - bottom - (math.log10(max(y, 1e-3)) - y0) / (y1 - y0) * (height - top - bottom)

    svg = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="14">Cost per file of renaming n files of 1 KiB '
           '(whole process, mean of the rounds)</text>' % left]
    for e in range(x0, x1 + 1):
        x = px(10 ** e)
        svg.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>'
                   % (x, top, x, height - bottom))
        svg.append('<text x="%.1f" y="%d" text-anchor="middle">{:,}</text>'.format(10 ** e)
                   % (x, height - bottom + 18))
    for e in range(y0, y1 + 1):
        for m in (1, 2, 5):
            y = py(m * 10 ** e)
            if m * 10 ** e > 10 ** y1:
                break
            svg.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s"/>'
                       % (left, y, width - right, y, "#ddd" if m == 1 else "#f2f2f2"))
            svg.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>'
                       % (left - 6, y + 4, m * 10 ** e))
    svg.append('<text x="%d" y="%d" text-anchor="middle">files (log scale)</text>'
               % ((left + width - right) / 2, height - 20))
    svg.append('<text transform="translate(18,%d) rotate(-90)" text-anchor="middle">'
               'µs per file (log scale)</text>' % ((top + height - bottom) / 2))
    svg.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>'
               % (left, top, width - left - right, height - top - bottom))
    legend_y = top + 10
    order = [PELMO, FLOOR, LOOP, "mmv", "file-rename", "mv loop"]
    for (tool, fs) in sorted(series, key=lambda k: (order.index(k[0]) if k[0] in order else 99,
                                                     k[0], systems.index(k[1]))):
        points = sorted(series[(tool, fs)])
        colour = COLOURS.get(tool) or OTHER_COLOURS[others.index(tool) % len(OTHER_COLOURS)]
        dash = DASHES[systems.index(fs) % len(DASHES)]
        path = " ".join("%s%.1f,%.1f" % ("M" if i == 0 else "L", px(x), py(y))
                        for i, (x, y, _) in enumerate(points))
        svg.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"%s/>'
                   % (path, colour, ' stroke-dasharray="%s"' % dash if dash else ""))
        for x, y, sd in points:
            svg.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s"/>'
                       % (px(x), py(y - sd), px(x), py(y + sd), colour))
            svg.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (px(x), py(y), colour))
        label = tool if len(systems) == 1 else "%s, %s" % (tool, fs)
        lx = width - right + 12
        svg.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>'
                   % (lx, legend_y, lx + 24, legend_y, colour,
                      ' stroke-dasharray="%s"' % dash if dash else ""))
        svg.append('<text x="%d" y="%d">%s</text>' % (lx + 30, legend_y + 4, label))
        legend_y += 18
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


def main(argv):
    args = [a for a in argv[1:] if a != "--table"]
    if len(args) != 2:
        sys.exit(__doc__)
    rows = read(args[0])
    if "--table" in argv:
        table(rows)
    plot(rows, args[1])


if __name__ == "__main__":
    main(sys.argv)
