#!/usr/bin/env python3
"""The table of bench/run-scaling-rules.sh: its columns, one set's row built
from the run's JSON summary (its keys those of tools/figures.py), its
repetition reports, splaycls-scale's figures and the measurements of the
script, and the readings of the table by column name.

  scaling_rules.py header
  scaling_rules.py row NAME RUN_DIR SCALE_TXT START_NS END_NS PEAK_KB
  scaling_rules.py targets CSV         the 100,000-rule sets against the targets
  scaling_rules.py column CSV NAME     the column's number, from 1 (for gnuplot)
  scaling_rules.py family CSV FAMILY   the rows of the sets whose name starts so
"""

import csv
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import figures  # noqa: E402

# The figures of each tree: the column's prefix here and the figure's column
# in the sweep (whose JSON key the row reads).
PER_TREE = (("nodes", "nodes_%s"), ("build_h", "height_build_%s"), ("search_h", "height_search_%s"))
COLUMNS = (["set", "rules", "packets"]
           + ["%s_%s" % (prefix, t) for prefix, _ in PER_TREE for t in figures.TREES]
           + ["visits_per_packet", "rotations_per_packet", "rep_min", "rep_avg", "rep_max",
              "build_ms", "build_floor_ms", "build_x_floor", "core_ns", "core_floor_ns", "core_x_floor",
              "wall_s", "run_us_per_packet", "peak_mb", "tree_mb", "bytes_per_rule", "bitmap_mb", "peak_x_budget"])
RULE_LINE = re.compile(r"Rule ([0-9]+) : ([0-9]+) ")


def summary_value(summary, column):
    return figures.lookup(summary, figures.figure(column).key)


def repetition(run_dir, rules):
    """The fewest, average and most nodes holding each loaded rule, summed
    over the five trees."""
    held = {}
    for name in sorted(figures.REPEAT_FILES):
        with open(os.path.join(run_dir, name), encoding="latin-1") as f:
            for line in f:
                match = RULE_LINE.match(line)
                if match and int(match.group(1)) <= rules:
                    held[int(match.group(1))] = held.get(int(match.group(1)), 0) + int(match.group(2))
    counts = [held.get(r, 0) for r in range(1, rules + 1)]
    return "%d,%.1f,%d" % (min(counts), sum(counts) / rules, max(counts))


def scale_figures(path):
    """splaycls-scale's "key value" lines."""
    out = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 2:
                out.setdefault(words[0], float(words[1]))
    return out


def row(name, run_dir, scale_txt, start, end, peak_kb):
    with open(os.path.join(run_dir, "summary.json")) as f:
        summary = json.load(f)
    rules, packets = summary_value(summary, "rules"), summary_value(summary, "packets")
    fields = [name, str(rules), str(packets)]
    for _, column in PER_TREE:
        fields += [str(summary_value(summary, column % t)) for t in figures.TREES]
    p = max(packets, 1)
    fields.append("%.2f,%.2f" % (summary_value(summary, "visits_avg"), summary_value(summary, "rotations") / p))
    fields.append(repetition(run_dir, rules))
    s = scale_figures(scale_txt)
    build, floor = s["build_s"], s["build_floor_s"]
    core, core_floor, bitmap = s["classify_ns_per_packet"], s["classify_floor_ns_per_packet"], s["bitmap_bytes"]
    wall = float(end) - float(start)
    kb = float(peak_kb)
    tree_bytes = summary_value(summary, "tree_bytes")
    per_rule = summary_value(summary, "bytes_per_rule")
    fields.append("%.2f,%.2f,%.2f,%.0f,%.0f,%.2f" % (build * 1000, floor * 1000, build / floor, core, core_floor,
                                                   core / core_floor))
    fields.append("%.2f,%.2f" % (wall / 1e9, wall / 1e3 / (packets if packets > 0 else 1)))
    fields.append("%.1f,%.1f,%.0f,%.1f" % (kb * 1024 / 1e6, tree_bytes / 1e6, per_rule, bitmap / 1e6))
    fields.append("%.2f" % (kb * 1024 / (1.3 * bitmap + 256e6)))
    return ",".join(fields)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def targets(path):
    """Under 120 s, build_x_floor and core_x_floor at most 5, peak_x_budget
    at most 1, for each set of 100,000 rules or more."""
    out = []
    for r in rows(path):
        if float(r["rules"]) < 100000:
            continue
        wall, build, core, peak = (float(r[c]) for c in ("wall_s", "build_x_floor", "core_x_floor", "peak_x_budget"))
        met = wall < 120 and build <= 5 and core <= 5 and peak <= 1
        out.append("  %-10s %7.2f s  build %.2f x  core %.2f x  peak %.2f of budget  %s"
                   % (r["set"], wall, build, core, peak, "met" if met else "NOT MET"))
    return out


def main(argv):
    if argv == ["header"]:
        print(",".join(COLUMNS))
    elif len(argv) == 7 and argv[0] == "row":
        print(row(*argv[1:]))
    elif len(argv) == 2 and argv[0] == "targets":
        for line in targets(argv[1]):
            print(line)
    elif len(argv) == 3 and argv[0] == "column":
        with open(argv[1], newline="") as f:
            print(next(csv.reader(f)).index(argv[2]) + 1)
    elif len(argv) == 3 and argv[0] == "family":
        with open(argv[1], newline="") as f:
            lines = f.read().splitlines()[1:]
        for line, r in zip(lines, rows(argv[1])):
            if r["set"].startswith(argv[2]):
                print(line)
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
