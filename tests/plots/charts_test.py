#!/usr/bin/env python3
"""What a reader needs on every chart of tools/plot-run.sh and tools/sweep.sh,
at 485 rules and at 100,000: each chart is drawn as SVG (gnuplot -e SVG=1,
through a gnuplot on PATH that adds it) and its texts read back, with where
they stand and how large they are. Every chart must keep each text inside
the canvas and clear of every other (stacked value labels, a tick past the
edge), and hold its titles, units and legend entries; the legends stand
outside the plot, above its top tick, where they hide no point.

The runs are made here in the program's file formats: tests/plots/fixture/'s
reports with repetition reports of R rules and P packets' visits, shaped as
a real run's are (a few rules held by thousands of nodes, port trees that
hold every rule alike). The sweep's charts come from the stand-in program
(tests/support/stand-in-program.sh), its summary changed per entry.

  charts_test.py ROOT
"""

import html
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import figures  # noqa: E402

WIDTH, HEIGHT = 1200, 800
# DejaVu Sans: a character is about this share of the font size wide, on
# average over the texts the charts print.
CHAR_WIDTH = 0.56
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, ": " + detail if detail else ""))


# --- Runs in the program's formats -------------------------------------------

REPEAT_TITLES = ("Source", "des", "sp", "dp", "portocl")


def repeat_counts(rules, tree, rng):
    """Nodes holding each rule, per tree, shaped as the ClassBench sets'."""
    if tree == "sp":
        return [2] * rules
    if tree == "pro":
        return [1] * rules
    if tree == "dp":
        return [rng.choice((1, 40, 80, 132)) for _ in range(rules)]
    heavy = max(rules // 50, 1)
    return [rng.randint(rules // 4, rules // 2) if i < heavy else rng.randint(1, 60) for i in range(rules)]


def make_run(folder, rules, packets, seed):
    """A run folder of RULES rules and PACKETS packets, its display left
    empty as --display none leaves it; figures ending in a summary."""
    rng = random.Random(seed)
    fixture = os.path.join(ROOT, "tests", "plots", "fixture")
    shutil.copytree(fixture, folder)
    with open(os.path.join(folder, "displayFile.txt"), "w"):
        pass
    visits = [max(5, int(rng.gauss(60, 8))) for _ in range(packets)]
    with open(os.path.join(folder, "memaccessperpacket.txt"), "w") as f:
        f.writelines("\tMA: %d\n" % v for v in visits)
    for t, (tree, name, labels) in enumerate(zip(figures.TREES, figures.REPEAT_FILES, figures.REPEATS)):
        counts = repeat_counts(rules, tree, rng)
        top = max(counts)
        lines = ["**************     The Number Of Repeat for Each Rule in The %s Tree     *************" %
                 REPEAT_TITLES[t], "", "hieght tree %s9" % tree, ""]
        lines += ["Rule %d : %d     ,      %d %%" % (i, c, c * 100 // top) for i, c in enumerate(counts, start=1)]
        for fig, v in zip(labels, (min(counts), sum(counts) // rules, top)):
            lines.append("%s%d     ,      %d %%" % (fig.report[1], v, v * 100 // top))
        lines.append("the finish")
        with open(os.path.join(folder, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    with open(os.path.join(ROOT, "tests", "plots", "fixture-summary.json")) as f:
        summary = json.load(f)
    summary.update(rules=rules, packets=packets, matched=packets * 3 // 4, not_matched=packets - packets * 3 // 4)
    return summary


# --- Reading an SVG chart's texts ---------------------------------------------

TEXT = re.compile(r'<g transform="translate\(([-0-9.]+),([-0-9.]+)\)(?: rotate\(([-0-9.]+)\))?"([^>]*)>\s*'
                  r'<text[^>]*>(.*?)</text>', re.S)


def texts(path):
    """Each text of an SVG chart gnuplot drew: (text, x0, y0, x1, y1), its
    box as the font's size and average character width give it."""
    with open(path, encoding="utf-8") as f:
        svg = f.read()
    check("%s is SVG" % path, svg.lstrip().startswith("<?xml") or "<svg" in svg[:500])
    out = []
    for x, y, rotate, attributes, body in TEXT.findall(svg):
        text = html.unescape(re.sub("<[^>]+>", "", body)).strip()
        if not text:
            continue
        size = re.search(r'font-size="([0-9.]+)"', attributes)
        anchor = re.search(r'text-anchor="(\w+)"', attributes)
        x, y, size, anchor = float(x), float(y), float(size.group(1)) if size else 13.0, anchor and anchor.group(1)
        length = CHAR_WIDTH * size * len(text)
        start = {"middle": -length / 2, "end": -length}.get(anchor, 0)
        if rotate and abs(float(rotate)) % 180 == 90:
            out.append((text, x - size * 0.8, y - start - length, x + size * 0.2, y - start))
        else:
            out.append((text, x + start, y - size * 0.8, x + start + length, y + size * 0.2))
    return out


def overlap(a, b):
    return a[1] < b[3] - 1 and b[1] < a[3] - 1 and a[2] < b[4] - 1 and b[2] < a[4] - 1


def readable(path, needed, what):
    """The texts of a chart: all on the canvas, none over another, and every
    text of NEEDED present (a text holding it)."""
    found = texts(path)
    check("%s: texts found" % what, len(found) > 3, "%d" % len(found))
    for t in found:
        check("%s: \"%s\" inside the canvas" % (what, t[0]),
              t[1] >= -1 and t[3] <= WIDTH + 1 and t[2] >= -1 and t[4] <= HEIGHT + 1, "box %.0f,%.0f-%.0f,%.0f" % t[1:])
    for i, a in enumerate(found):
        for b in found[i + 1:]:
            check("%s: \"%s\" and \"%s\" clear of each other" % (what, a[0], b[0]), not overlap(a, b))
    for text in needed:
        check("%s: a text with \"%s\"" % (what, text), any(text in t[0] for t in found))
    return found


def legend_outside(found, entries, what):
    """Legend entries stand above the plot: above every y tick label (the
    numbers set flush right at the left of the plot)."""
    ticks = [t for t in found if re.fullmatch(r"-?[0-9.]+K?", t[0]) and t[3] < WIDTH / 4]
    top = min(t[2] for t in ticks) if ticks else HEIGHT
    for entry in entries:
        ys = [t[4] for t in found if t[0] == entry]
        check("%s: legend entry \"%s\"" % (what, entry), bool(ys))
        check("%s: legend entry \"%s\" above the plot" % (what, entry), all(y <= top for y in ys),
              "%s below the top tick at %.0f" % (ys, top))


# --- The charts -----------------------------------------------------------------


def run_charts(folder, rules, packets, with_summary):
    name = os.path.basename(folder)
    what = "%s (%d rules, %d packets%s)" % (name, rules, packets, ", summary" if with_summary else "")
    status = subprocess.call([os.path.join(ROOT, "tools", "plot-run.sh"), folder],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "..", name + ".err"), "w"))
    with open(os.path.join(folder, "..", name + ".err")) as f:
        err = f.read()
    plots = os.path.join(folder, "plots")
    if not with_summary:
        # No display, no summary: three charts, and the option for the fourth.
        check("%s: exit status 3" % what, status == 3, "%d: %s" % (status, err))
        check("%s: names the option that gives the matches" % what,
              "matches.png not drawn" in err and "--summary-json summary.json" in err, err)
        check("%s: no matches.png" % what, not os.path.exists(os.path.join(plots, "matches.png")))
    else:
        check("%s: exit status 0" % what, status == 0, "%d: %s" % (status, err))
    dense = packets > 10000
    visits = readable(os.path.join(plots, "visits.png"),
                      ["Node visits per packet", "%d packets" % packets, "(count)", "packet (position in the trace)",
                       "moving average over"], what + " visits")
    band = ["median (p50)", "99th percentile (p99)"]
    legend_outside(visits, band if dense else ["one packet"], what + " visits")
    check("%s visits: %s" % (what, "a band, no points" if dense else "points, no band"),
          any(t[0] == "one packet" for t in visits) != dense)
    panels = ["%s tree (%s)" % pair for pair in zip(
        figures.TREES, ("source-address", "destination-address", "source-port", "destination-port", "protocol"))]
    lines = ["min: fewest nodes holding a rule", "mean: nodes holding a rule, on average", "max: most nodes holding a rule"]
    repeats = readable(os.path.join(plots, "repeats.png"),
                       ["Nodes holding each rule", "%d rules" % rules, "rule number", "nodes (count)"] + panels + lines,
                       what + " repeats")
    numbers = [t[0] for t in repeats if re.fullmatch(r"-?[0-9.]+K?", t[0])]
    check("%s repeats: whole ticks only" % what, all(re.fullmatch(r"-?[0-9]+K?", n) for n in numbers), str(numbers))
    last = "%dK" % (rules // 1000) if rules >= 1000 else None
    if last:
        check("%s repeats: the last rule tick %s" % (what, last), last in numbers)
    # Each line labelled beside its panel: every panel names min, mean and max.
    labels = [t[0] for t in repeats if re.match(r"(min|mean|max)[ ,]", t[0])]
    for stat in ("min", "mean", "max"):
        check("%s repeats: each panel labels its %s" % (what, stat),
              sum(1 for label in labels if re.search(r"\b%s\b" % stat, label)) == 5, str(labels))
    readable(os.path.join(plots, "heights.png"), ["Height of the five field trees", "field tree", "nodes on the longest",
                                                  "after the build", "after the search"], what + " heights")
    if with_summary:
        readable(os.path.join(plots, "matches.png"), ["Packets matched", "share of the packets (%)", "matched a rule",
                                                      "matched no rule"], what + " matches")


def sweep_charts(work):
    """A sweep of 39 entries as the ClassBench sets by size make: acl1 at 485
    rules, and three families at 1K to 100K, three runs each."""
    sizes = [("acl1", 485)] + [("%s_%s" % (family, label), n) for family in ("acl1", "fw1", "ipc1")
                               for label, n in (("1K", 1000), ("5K", 5000), ("10K", 10000), ("100K", 100000))]
    folder = os.path.join(work, "sweep")
    os.makedirs(folder)
    stand_in = os.path.join(ROOT, "tests", "support", "stand-in-program.sh")
    program = os.path.join(work, "sized")
    with open(program, "w") as f:
        f.write('#!/usr/bin/env bash\nset -euo pipefail\nfilters="" summary="" prev=""\n'
                'for a in "$@"; do case $prev in --filters) filters=$a ;; --summary-json) summary=$a ;; esac; prev=$a; done\n'
                '"%s" "$@"\njq -f "$filters" "$summary" >"$summary.new" && mv "$summary.new" "$summary"\n' % stand_in)
    os.chmod(program, 0o755)
    trace = os.path.join(ROOT, "tests", "plots", "fixture", "MyFilters_trace.txt")
    rows, names = ["name,filters,trace,options"], []
    for k, (set_name, rules) in enumerate(sizes):
        packets = rules * 10 if rules < 100000 else 100000
        for run in (1, 2, 3):
            jq = os.path.join(folder, "%s-%d.jq" % (set_name, run))
            with open(jq, "w") as f:
                f.write(".rules = %d | .packets = %d | .rotations = %d | .visits.sum = %d | .times_ms.total.sum = %g"
                        " | .times_ms.build.sum = %g | .memory.bytes_per_rule = %d\n"
                        % (rules, packets, packets * (3 + k % 4), packets * (20 + k), packets * (1 + k) * 1e-4,
                           rules * 0.05 * run, 900 + 10 * k))
            os.makedirs(os.path.join(folder, set_name), exist_ok=True)
            filters = os.path.join(folder, set_name, "f%d.jq" % run)
            os.rename(jq, filters)
            names.append("%s #%d" % (set_name, run))
            rows.append("%s,%s,%s," % (names[-1], filters, trace))
    manifest = os.path.join(folder, "manifest.csv")
    with open(manifest, "w") as f:
        f.write("\n".join(rows) + "\n")
    out = os.path.join(folder, "sizes.csv")
    env = dict(os.environ, SPLAYCLS_EXE=program)
    status = subprocess.call([os.path.join(ROOT, "tools", "sweep.sh"), "-j", "4", "--manifest", manifest, out],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("sweep of 39 entries: exit status 0", status == 0, str(status))
    base = out[:-4]
    bars = readable(base + "-visits.png", ["Average node visits per packet", "node visits per packet (count"] + names,
                    "bars of visits")
    readable(base + "-rotations.png", ["Rotations per packet", "rotations per packet (count"] + names,
             "bars of rotations")
    # The rotations per packet of the first entry: 3 per packet.
    values = [t[0] for t in texts(base + "-rotations.png")]
    check("bars of rotations: per packet, not the trace's total", "3" in values and "1455" not in values, str(values))
    check("bars of visits: a value label a bar", sum(1 for t in bars if re.fullmatch(r"[0-9.]+", t[0])) >= 39)
    families = ["acl1", "fw1", "ipc1"]
    for chart in figures.BY_SIZE:
        found = readable("%s-by-size-%s.png" % (base, chart.file), [chart.title, "rules (log scale)"], "by size " + chart.file)
        legend_outside(found, families, "by size " + chart.file)
        check("by size %s: the 100000 rule tick" % chart.file, any(t[0] == "100000" for t in found))


def main():
    work = tempfile.mkdtemp()
    try:
        real = shutil.which("gnuplot")
        if real is None:
            print("FAIL: gnuplot is missing (tools/ensure-deps.sh gnuplot-nox)")
            return 1
        wrapper = os.path.join(work, "bin")
        os.makedirs(wrapper)
        with open(os.path.join(wrapper, "gnuplot"), "w") as f:
            f.write('#!/bin/sh\nexec "%s" -e SVG=1 "$@"\n' % real)
        os.chmod(os.path.join(wrapper, "gnuplot"), 0o755)
        os.environ["PATH"] = wrapper + os.pathsep + os.environ["PATH"]
        for rules, packets in ((485, 4850), (100000, 100000)):
            for with_summary in (False, True):
                folder = os.path.join(work, "run%d%s" % (rules, "s" if with_summary else ""))
                summary = make_run(folder, rules, packets, rules)
                if with_summary:
                    with open(os.path.join(folder, "summary.json"), "w") as f:
                        json.dump(summary, f)
                run_charts(folder, rules, packets, with_summary)
        sweep_charts(work)
    finally:
        shutil.rmtree(work)
    for failure in failures:
        print("FAIL: " + failure)
    print("charts: %d failure%s" % (len(failures), "" if len(failures) == 1 else "s"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
