#!/usr/bin/env python3
"""The data of tools/plot-run.sh's four charts of one finished run, written
into a scratch folder for gnuplot:

  tools/plot/run_charts.py RUN_DIR WORK_DIR

writes WORK_DIR/visits.dat and .vars, repeats.dat and .vars, heights.dat,
matches.dat and .vars. The packet count, the heights and the matches come
from RUN_DIR/summary.json when the run has one, else from the report files
(tools/plot/parse_run.py); the figures' keys and labels are those of
tools/figures.py. A file or label that is missing is an error naming both;
the exit status is 1 then.
"""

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
    summary = os.path.join(run_dir, "summary.json")
    if os.path.isfile(summary):
        return summary_figures(summary)
    return parse_run.run_figures(run_dir)


def awk_number(text):
    match = LEADING_NUMBER.match(text)
    return float(match.group(0)) if match else 0.0


def visits(run_dir, packets):
    """Node visits per packet with a trailing moving average over W packets
    (a fiftieth of the trace, at least one packet)."""
    w = max(packets // 50, 1)
    _, lines = parse_run.read_lines(run_dir, "memaccessperpacket.txt")
    values, total, out = [], 0.0, []
    for n, line in enumerate(lines, start=1):
        values.append(awk_number(line[5:]))
        total += values[-1]
        if n > w:
            total -= values[n - w - 1]
        out.append("%d %d %.6g" % (n, int(values[-1]), total / min(n, w)))
    return out, ["N = %d" % packets, "W = %d" % w]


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
    return rows, stats + ["slots%d = %d" % (t, len(rows))]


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
    return data, names + ["R = %d" % slots]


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
        fig = charted_figures(run_dir)
        files = {}
        files["visits.dat"], files["visits.vars"] = visits(run_dir, int(fig["packets"]))
        files["repeats.dat"], files["repeats.vars"] = repeats(run_dir)
        files["heights.dat"] = ["%s %s %s" % (t, fig["height_build_" + t], fig["height_search_" + t])
                                for t in figures.TREES]
        files["matches.dat"], files["matches.vars"] = matches(fig)
    except Unreadable as e:
        sys.stderr.buffer.write((str(e) + "\n").encode("latin-1"))
        return 1
    for name, lines in files.items():
        write(os.path.join(work, name), lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
