#!/usr/bin/env python3
"""The --compare figures of the study's sweep, gathered per set and per
group of seeds.  SETS is the study's list of its sets (study-sets.csv, as
does-splaying-pay.sh writes it: name, family, set, rules, level, seed,
packets, generator_options), in the order of the sweep's entries, so entry I
is the set of its Ith line; each set's folder under SETS_DIR holds its
trace's place on the locality map (complexity.json, from
tools/trace_complexity.py --json).  The policies are those the runs
compared, in the order of tools/figures.py; the figures and the columns of
the sets' table are named there too.

    splaying-pay-table.py SETS SETS_DIR RESULTS_DIR OUT.csv

writes OUT.csv, a row per family, rule count, level, policy and figure: the
number of seeds, the median over them, the smallest and the largest, the
medians of the trace's temporal and non-temporal complexity and the number
of seeds measured at a load above the CPU count (empty when the program
records no load); the policy splay/balanced holds the ratio of the two
times, seed by seed.  OUT-sets.csv beside it has a row per set: its place
on the map, the load it was measured under ("above_cpus": yes when the
1-minute load at its start or end was above the online CPUs) and its ratios.

Readings of those tables for the gnuplot scripts, by column name:

    --families TABLE             the families, in their order
    --rules TABLE FAMILY         the family's rule counts, ascending
    --levels TABLE [FAMILY]      the levels in their order (those of FAMILY
                                 only, with FAMILY), quoted, and each one's
                                 index
    --policies TABLE             the policies compared, quoted
    --panels                     per panel of a row: figure, ratio (0/1),
                                 title, axis, quoted
    --chart-data TABLE FAMILY    per row of the family: rules, policy,
                                 figure, temporal, median, min, max,
                                 level_index and the seeds measured above
                                 the CPU count (0 when not recorded),
                                 tab-separated
    --load SETS_TABLE            the load the sets were measured under, in words
    --map-ranges SETS_TABLE      the map's x and y ranges, four numbers
    --map-rules SETS_TABLE       the rule counts on the map, ascending
    --map-points SETS_TABLE FAMILY
                                 temporal, non-temporal, rule-count index of
                                 each set of the family
    --map-labels SETS_TABLE FAMILY W H
                                 per group of a level's sets that lie
                                 together: label x, y, anchor x, y, level,
                                 placed so that no two labels and no label
                                 and point meet on a panel of W x H pixels
"""
import csv
import json
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import figures  # noqa: E402

RATIO_FIGURES = [key for key, ratio, _, _ in figures.STUDY_PANELS if ratio]
SET_COLUMNS = (["name", "family", "rules", "level", "seed", "packets"]
               + figures.columns(figures.TRACE_MAP) + figures.columns(figures.STUDY_LOAD)
               + ["above_cpus"] + ["%s_%s" % (figures.RATIO_POLICY, key) for key in RATIO_FIGURES])


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_json(path, what):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        sys.exit(f"{what}: cannot read {path}: {e}")


def policies_of(compare):
    """The policies a run compared (the members of its comparison that hold
    times; the others say how it was measured), those of tools/figures.py
    first."""
    compared = [p for p, v in compare.items() if isinstance(v, dict) and "ns_per_packet" in v]
    known = [p for p in figures.POLICIES if p in compared]
    return known + [p for p in compared if p not in known]


def above_cpus(summary):
    """yes or no: the run's load above its CPUs; empty when not recorded."""
    load, cpus = figures.lookup(summary, "run.load"), figures.lookup(summary, "run.online_cpus")
    if not load or not cpus:
        return ""
    return "yes" if max(load["start"], load["end"]) > cpus else "no"


def measured_sets(sets_path, sets_dir, results):
    """Per set: its line, its run's summary and its trace's place on the map."""
    sets = read_csv(sets_path)
    entries = read_csv(os.path.join(results, "manifest.csv"))
    if len(entries) != len(sets):
        sys.exit(f"{results}: {len(entries)} entries for the {len(sets)} sets of {sets_path}")
    out = []
    for i, (entry, line) in enumerate(zip(entries, sets)):
        summary = read_json(os.path.join(results, f"{i}.json"), entry["name"])
        if not summary.get("compare"):
            sys.exit(f"{entry['name']}: the run did not compare")
        trace_map = read_json(os.path.join(sets_dir, line["name"], "complexity.json"), line["name"])
        out.append((line, summary, trace_map))
    return out


def ratio(compare, key):
    top, bottom = (figures.lookup(compare, "%s.%s" % (p, key)) for p in figures.RATIO)
    return top / bottom if top is not None and bottom else None


def set_rows(measured):
    rows = []
    for line, summary, trace_map in measured:
        row = {c: line[c] for c in ("name", "family", "level", "seed", "packets")}
        row["rules"] = summary["rules"]
        for fig in figures.TRACE_MAP:
            row[fig.column] = figures.formatted(fig, trace_map.get(fig.key))
        for fig in figures.STUDY_LOAD:
            row[fig.column] = figures.formatted(fig, figures.lookup(summary, fig.key))
        row["above_cpus"] = above_cpus(summary)
        for key in RATIO_FIGURES:
            value = ratio(summary["compare"], key)
            row["%s_%s" % (figures.RATIO_POLICY, key)] = "" if value is None else repr(value)
        rows.append(row)
    return rows


def grouped(measured):
    """Per family, rule count, level, policy and figure: the seeds' values,
    temporal and non-temporal complexities and load marks."""
    groups = {}
    for line, summary, trace_map in measured:
        compare = summary["compare"]
        at = (line["family"], summary["rules"], line["level"])
        cells = [(p, "%s.%s" % (key, stat), compare[p][key][stat])
                 for p in policies_of(compare) for key, stat in figures.COMPARED]
        cells += [(figures.RATIO_POLICY, key, ratio(compare, key)) for key in RATIO_FIGURES]
        for policy, figure, value in cells:
            if value is None:
                continue
            g = groups.setdefault(at + (policy, figure), {"v": [], "t": [], "n": [], "above": []})
            g["v"].append(value)
            g["t"].append(trace_map["temporal"])
            g["n"].append(trace_map["non_temporal"])
            g["above"].append(above_cpus(summary))
    return groups


def main(sets_path, sets_dir, results, out_path):
    measured = measured_sets(sets_path, sets_dir, results)
    levels = list(dict.fromkeys(line["level"] for line, _, _ in measured))
    families = list(dict.fromkeys(line["family"] for line, _, _ in measured))
    policies = list(dict.fromkeys(p for _, s, _ in measured for p in policies_of(s["compare"])))
    policies.append(figures.RATIO_POLICY)
    figure_order = ["%s.%s" % c for c in figures.COMPARED]
    groups = grouped(measured)
    with open(out_path, "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["family", "rules", "level_index", "level", "policy", "figure", "seeds", "median", "min",
                    "max", "temporal", "non_temporal", "above_cpus"])
        for (family, rules, level, policy, figure), g in sorted(
                groups.items(), key=lambda kv: (families.index(kv[0][0]), kv[0][1], levels.index(kv[0][2]),
                                                policies.index(kv[0][3]), figure_order.index(kv[0][4]))):
            marks = g["above"]
            w.writerow([family, rules, levels.index(level), level, policy, figure, len(g["v"]),
                        statistics.median(g["v"]), min(g["v"]), max(g["v"]),
                        statistics.median(g["t"]), statistics.median(g["n"]),
                        "" if "" in marks else marks.count("yes")])
    base = out_path[:-4] if out_path.endswith(".csv") else out_path
    with open(base + "-sets.csv", "w", newline="") as out:
        w = csv.DictWriter(out, SET_COLUMNS, lineterminator="\n")
        w.writeheader()
        w.writerows(set_rows(measured))


# --- Readings for the charts ------------------------------------------------


def in_order(values):
    return list(dict.fromkeys(values))


def quoted(words):
    return " ".join('"%s"' % w for w in words)


def load_words(rows):
    """The load the sets were measured under, for a chart's title."""
    loads = [float(r[c]) for r in rows for c in ("load_start", "load_end") if r["load_start"]]
    if not loads:
        return "load not recorded"
    cpus = sorted(set(r["online_cpus"] for r in rows if r["online_cpus"]))
    above = sum(r["above_cpus"] == "yes" for r in rows)
    return "1-minute load %.1f to %.1f on %s CPUs, %d of %d sets above the CPU count" % (
        min(loads), max(loads), " or ".join(cpus), above, len(rows))


def map_ranges(rows):
    xs = [float(r["temporal"]) for r in rows]
    ys = [float(r["non_temporal"]) for r in rows]
    return (0.0, max(1.1, max(xs) + 0.05), min(ys) - 0.06, max(ys) + 0.06)


def point_groups(points, size_px):
    """The points of one level, joined into groups of points less than
    SIZE_PX apart (single link): one label per group."""
    groups = []
    for p in points:
        near = [g for g in groups if any(math.dist(p, q) < size_px for q in g)]
        merged = [p] + [q for g in near for q in g]
        groups = [g for g in groups if g not in near] + [merged]
    return groups


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


# The label's font on the map, in pixels: the width of a character and the
# height of a line, with the margin kept around each label.
CHAR_PX, LINE_PX, MARGIN_PX = 7.0, 15.0, 3.0
POINT_PX = 5.0


def placed_labels(rows, family, width, height):
    """A label per group of a level's points of FAMILY, each put at the
    first place around its group, nearest first, where it meets no other
    label, no point and no edge of the panel."""
    x0, x1, y0, y1 = map_ranges(rows)

    def to_px(x, y):
        return ((x - x0) / (x1 - x0) * width, (y - y0) / (y1 - y0) * height)

    mine = [r for r in rows if r["family"] == family]
    points = [to_px(float(r["temporal"]), float(r["non_temporal"])) for r in mine]
    taken = [(x - POINT_PX, y - POINT_PX, x + POINT_PX, y + POINT_PX) for x, y in points]
    out = []
    for level in in_order(r["level"] for r in mine):
        at = [p for p, r in zip(points, mine) if r["level"] == level]
        for group in point_groups(at, 4 * POINT_PX):
            ax = statistics.mean(p[0] for p in group)
            ay = statistics.mean(p[1] for p in group)
            half_w, half_h = len(level) * CHAR_PX / 2 + MARGIN_PX, LINE_PX / 2 + MARGIN_PX
            best = None
            for distance in (14, 22, 32, 44, 58, 76, 100, 130):
                for step in range(16):
                    angle = step * math.pi / 8
                    cx = ax + (distance + half_w - half_h) * math.cos(angle)
                    cy = ay + distance * math.sin(angle)
                    box = (cx - half_w, cy - half_h, cx + half_w, cy + half_h)
                    inside = box[0] >= 0 and box[1] >= 0 and box[2] <= width and box[3] <= height
                    if inside and not any(overlaps(box, t) for t in taken):
                        best = (cx, cy, box)
                        break
                if best:
                    break
            if best is None:
                best = (ax, ay + LINE_PX, (ax, ay, ax, ay))
            taken.append(best[2])
            out.append((x0 + best[0] / width * (x1 - x0), y0 + best[1] / height * (y1 - y0),
                        x0 + ax / width * (x1 - x0), y0 + ay / height * (y1 - y0), level))
    return out


def readings(argv):
    """The tables read for the charts, by column name."""
    what, args = argv[0], argv[1:]
    if what == "--panels" and not args:
        print(" ".join('"%s" %d "%s" "%s"' % (key, ratio, title, axis)
                       for key, ratio, title, axis in figures.STUDY_PANELS))
        return
    rows = read_csv(args[0]) if args else []
    if what == "--families" and len(args) == 1:
        print(quoted(in_order(r["family"] for r in rows)))
    elif what == "--rules" and len(args) == 2:
        print(" ".join(sorted(set(r["rules"] for r in rows if r["family"] == args[1]), key=int)))
    elif what == "--levels" and len(args) in (1, 2):
        levels = {}
        for r in rows:
            if len(args) == 1 or r["family"] == args[1]:
                levels.setdefault(int(r["level_index"]), r["level"])
        print(" ".join('"%s" %d' % (levels[k], k) for k in sorted(levels)))
    elif what == "--policies" and len(args) == 1:
        print(quoted(p for p in in_order(r["policy"] for r in rows) if p != figures.RATIO_POLICY))
    elif what == "--chart-data" and len(args) == 2:
        for r in rows:
            if r["family"] == args[1]:
                print("\t".join([r[c] for c in ("rules", "policy", "figure", "temporal", "median", "min", "max",
                                                 "level_index")] + [r["above_cpus"] or "0"]))
    elif what == "--load" and len(args) == 1:
        print(load_words(rows))
    elif what == "--map-ranges" and len(args) == 1:
        print(" ".join("%.4f" % v for v in map_ranges(rows)))
    elif what == "--map-rules" and len(args) == 1:
        print(" ".join(sorted(set(r["rules"] for r in rows), key=int)))
    elif what == "--map-points" and len(args) == 2:
        counts = sorted(set(int(r["rules"]) for r in rows))
        for r in rows:
            if r["family"] == args[1]:
                print("%s\t%s\t%d" % (r["temporal"], r["non_temporal"], counts.index(int(r["rules"]))))
    elif what == "--map-labels" and len(args) == 4:
        for label in placed_labels(rows, args[1], float(args[2]), float(args[3])):
            print("%.5f\t%.5f\t%.5f\t%.5f\t%s" % label)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if sys.argv[1:2] and sys.argv[1].startswith("--"):
        readings(sys.argv[1:])
    elif len(sys.argv) != 5:
        sys.exit(__doc__)
    else:
        main(*sys.argv[1:])
