#!/usr/bin/env python3
"""The data of tools/plot-run.sh's four charts of one finished run, written
into a scratch folder for gnuplot:

  tools/plot/run_charts.py RUN_DIR WORK_DIR

writes WORK_DIR/visits.dat and .vars, repeats.dat and .vars, heights.dat,
matches.dat and .vars. The packet count, the heights and the matches come
from RUN_DIR/summary.json when the run has one, else from the report files
(tools/plot/parse_run.py); the figures' keys and labels are those of
tools/figures.py. A file or label that is missing is an error naming both;
the exit status is 1 then. A chart that the run's files cannot give (the
matches of a run without its display or a summary) is left out: its name and
what would give it go, a line each, tab-separated, into WORK_DIR/missing.
"""

import collections
import json
import math
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import figures  # noqa: E402
import parse_run  # noqa: E402
from parse_run import Unreadable  # noqa: E402

# A number as awk reads one at the start of a text; anything else is 0.
LEADING_NUMBER = re.compile(r"[ \t\n]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?")
REPEAT_VALUE = re.compile(r"-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?")
RULE_LINE = re.compile(r"Rule ([0-9]+) : ([0-9]+)     ,      [0-9]+ %")
CHARTED = ["packets", "matched", "not_matched"] + \
    ["height_%s_%s" % (when, t) for when in ("build", "search") for t in figures.TREES]


def summary_figures(path):
    """The charted figures of a JSON summary, as text."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            summary = json.load(f)
    except (OSError, ValueError) as e:
        raise Unreadable("%s: not a summary of splaycls: %s" % (path, e))
    trees = summary.get("trees") if isinstance(summary, dict) else None
    for t in figures.TREES:
        if not isinstance(trees, dict) or t not in trees:
            raise Unreadable('%s: no tree "%s"' % (path, t))
    out = {}
    for column in CHARTED:
        v = figures.lookup(summary, figures.figure(column).key)
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v) or v < 0 or \
                v != math.floor(v):
            raise Unreadable("%s: not a summary of splaycls: %s is %s, not a count"
                             % (path, figures.figure(column).key, json.dumps(v)))
        out[column] = str(int(v))
    return out


def charted_figures(run_dir):
    """The charted figures, and why the matches are missing (None when they
    are not)."""
    summary = os.path.join(run_dir, "summary.json")
    if os.path.isfile(summary):
        return summary_figures(summary), None
    fig = parse_run.report_figures(run_dir)
    try:
        fig.update(parse_run.matches(run_dir, int(fig["packets"])))
    except parse_run.NoDisplay as e:
        return fig, "%s; run with --summary-json summary.json (the summary in the run's folder) or with the" \
            " display to chart the matches" % e
    return fig, None


def awk_number(text):
    match = LEADING_NUMBER.match(text)
    return float(match.group(0)) if match else 0.0


# Above this many packets the points of a scatter merge into a solid band:
# the chart draws the moving median and 99th percentile instead.
DENSE = 10000
# Points drawn along the trace for the percentile band: about one per pixel
# of the plot's width.
BAND_POINTS = 1000


def visits(run_dir, packets):
    """Node visits per packet with a trailing moving average over W packets
    (a fiftieth of the trace, at least one packet); above DENSE packets, at
    about BAND_POINTS places along the trace, the trailing average, median
    and 99th percentile instead."""
    w = max(packets // 50, 1)
    _, lines = parse_run.read_lines(run_dir, "memaccessperpacket.txt")
    values = [int(awk_number(line[5:])) for line in lines]
    dense = len(values) > DENSE
    out = moving_band(values, w, -(-len(values) // BAND_POINTS)) if dense else moving_average(values, w)
    return out, ["N = %d" % packets, "W = %d" % w, "DENSE = %d" % dense, "XTICS = '%s'" % count_tics(packets, 10)]


def moving_average(values, w):
    """Each packet, its visits and the mean over the W packets up to it."""
    total, out = 0.0, []
    for n, v in enumerate(values, start=1):
        total += v
        if n > w:
            total -= values[n - w - 1]
        out.append("%d %d %.6g" % (n, v, total / min(n, w)))
    return out


def moving_band(values, w, step):
    """Every STEP packets, the mean, median and 99th percentile (nearest
    rank) of the visits of the W packets up to it, from a running count of
    each value: the visits are small whole numbers, so this stays linear in
    the trace."""
    counts, total, out = collections.Counter(), 0, []
    for n, v in enumerate(values, start=1):
        counts[v] += 1
        total += v
        if n > w:
            old = values[n - w - 1]
            counts[old] -= 1
            total -= old
        if n % step == 0 or n == len(values):
            k = min(n, w)
            p50, p99 = ranked(counts, k, (50, 99))
            out.append("%d %.6g %d %d" % (n, total / k, p50, p99))
    return out


def ranked(counts, k, percents):
    """The nearest-rank percentiles of the K values COUNTS holds."""
    ranks = [max(1, -(-p * k // 100)) for p in percents]
    found, seen = [], 0
    for value in sorted(v for v, c in counts.items() if c > 0):
        seen += counts[value]
        while len(found) < len(ranks) and seen >= ranks[len(found)]:
            found.append(value)
    return found


def repeats_of(path, t, lines):
    """One tree's rule lines ("i count") and its vars. A bad rule line stops
    the reading; the labels are then checked on what was read."""
    wanted = figures.REPEATS[t - 1]
    rows, value, errors = [], {}, []
    for number, line in enumerate(lines, start=1):
        if line.startswith("Rule "):
            match = RULE_LINE.fullmatch(line)
            if not match:
                errors.append('%s: line %d: label "Rule " is not followed by "i : count     ,      p %%": "%s"'
                              % (path, number, line))
                break
            rows.append("%s %s" % match.groups())
            continue
        for fig in wanted:
            label = fig.report[1]
            if line.startswith(label) and fig.column not in value:
                value[fig.column] = line[len(label):].split("     ,", 1)[0]
    if not rows:
        errors.append('%s: no line with label "Rule "' % path)
    else:
        for fig in wanted:
            if fig.column not in value:
                errors.append('%s: label "%s" not found' % (path, fig.report[1]))
                break
            if not REPEAT_VALUE.fullmatch(value[fig.column]):
                errors.append('%s: label "%s" is followed by "%s", not a number'
                              % (path, fig.report[1], value[fig.column]))
                break
    if errors:
        raise Unreadable("\n".join(errors))
    stats = ["%s%d = %s" % (fig.column.split("_")[1], t, value[fig.column]) for fig in wanted]
    return rows, stats + ["slots%d = %d" % (t, len(rows))] + \
        panel_scale(t, *(float(value[fig.column]) for fig in wanted))


# A label of a line beside the panel takes about this share of its height:
# lines closer than that share one label.
LABEL_SHARE = 0.1


def panel_scale(t, low, mean, high):
    """The value axis of tree T's panel, so that its fewest, mean and most
    nodes each show as a line clear of the axis: logarithmic when on a
    linear axis the mean would share the fewest's label though it is more
    than twice as many, else linear from a little below 0 with whole
    ticks; and the labels of the lines at the panel's right, one for lines
    that would print over each other ("min, mean 1"). As gnuplot vars
    suffixed T: LOG, YLO, YHI, YSTEP (0: gnuplot's own), and NLABELS labels
    LABELT_K at LABELYT_K."""
    step = whole_step(high)
    ylo, yhi = -0.08 * max(high, 1), max(high, 1) * 1.12
    where = lambda v: (v - ylo) / (yhi - ylo)  # noqa: E731
    log = low >= 1 and mean > 2 * low and where(mean) - where(low) < LABEL_SHARE
    if log:
        ylo, yhi, step = low / 1.6, high * 1.6, 0
        where = lambda v: math.log(v / ylo) / math.log(yhi / ylo)  # noqa: E731
    groups = []
    for name, v in (("min", low), ("mean", mean), ("max", high)):
        if groups and where(v) - where(groups[-1][0][1]) < LABEL_SHARE:
            groups[-1].append((name, v))
        else:
            groups.append([(name, v)])
    out = ["LOG%d = %d" % (t, log), "YLO%d = %.6g" % (t, ylo), "YHI%d = %.6g" % (t, yhi),
           "YSTEP%d = %.6g" % (t, step), "NLABELS%d = %d" % (t, len(groups))]
    for k, group in enumerate(groups, start=1):
        if len(set(v for _, v in group)) == 1:
            text = "%s %g" % (", ".join(name for name, _ in group), group[0][1])
        else:
            text = ", ".join("%s %g" % g for g in group)
        out += ['LABEL%d_%d = "%s"' % (t, k, text), "LABELY%d_%d = %.6g" % (t, k, group[0][1])]
    return out


def whole_step(high, most=7):
    """A tick step of 1, 2 or 5 times a power of ten giving at most about
    MOST ticks up to HIGH, and never less than 1: the counts are whole."""
    step = 1
    while high / step > most:
        for factor in (2, 2.5, 2):
            step *= factor
            if high / step <= most:
                break
    return int(step)


def count_tics(high, most):
    """Gnuplot tic labels of whole counts from 0 to HIGH, at most about MOST,
    thousands as K ("20K"), so that the last one fits beside a narrow
    panel."""
    step = whole_step(high, most)
    tics = []
    for v in range(0, int(high) + 1, step):
        text = "%gK" % (v / 1000) if v >= 1000 and step % 1000 == 0 else "%d" % v
        tics.append('"%s" %d' % (text, v))
    return ", ".join(tics)


def repeats(run_dir):
    """Each tree's rule lines, a block per tree (two blank lines apart, as
    gnuplot's index counts them), and their vars."""
    data, names, slots = [], [], 0
    for t, name in enumerate(figures.REPEAT_FILES, start=1):
        path = os.path.join(run_dir, name)
        if not (os.path.isfile(path) and os.access(path, os.R_OK)):
            raise Unreadable("%s: cannot read the file" % path)
        _, lines = parse_run.read_lines(run_dir, name)
        rows, stats = repeats_of(path, t, lines)
        data += ["", ""] + rows if data else rows
        names += stats
        slots = max(slots, len(rows))
    return data, names + ["R = %d" % slots, "XTICS = '%s'" % count_tics(slots, 5)]


def matches(fig):
    m, u = int(fig["matched"]), int(fig["not_matched"])
    n = m + u
    return ["matched a rule\t%d\t%.6g" % (m, m * 100 / n if n else 0),
            "matched no rule\t%d\t%.6g" % (u, u * 100 / n if n else 0)], ["N = %d" % int(fig["packets"])]


def write(path, lines):
    with open(path, "wb") as f:
        f.write("".join(line + "\n" for line in lines).encode("latin-1"))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: run_charts.py RUN_DIR WORK_DIR\n")
        return 2
    run_dir, work = argv
    try:
        fig, no_matches = charted_figures(run_dir)
        files = {}
        files["visits.dat"], files["visits.vars"] = visits(run_dir, int(fig["packets"]))
        files["repeats.dat"], files["repeats.vars"] = repeats(run_dir)
        files["heights.dat"] = ["%s %s %s" % (t, fig["height_build_" + t], fig["height_search_" + t])
                                for t in figures.TREES]
        if no_matches:
            files["missing"] = ["matches\t" + no_matches]
        else:
            files["matches.dat"], files["matches.vars"] = matches(fig)
    except Unreadable as e:
        sys.stderr.buffer.write((str(e) + "\n").encode("latin-1"))
        return 1
    for name, lines in files.items():
        write(os.path.join(work, name), lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
