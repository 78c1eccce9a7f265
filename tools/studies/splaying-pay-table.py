#!/usr/bin/env python3
"""The --compare figures of a sweep's results folder, one row per rule count,
level, policy and figure: the median over the seeds, the smallest and the
largest.  The sweep's entries are the study manifest's sets in its order, as
does-splaying-pay.sh lists them, so entry I is the set of the manifest's Ith
line; the levels are numbered in the order of their first line.  The
policies and figures are those of tools/figures.py.

    splaying-pay-table.py STUDY_MANIFEST RESULTS_DIR OUT.csv

and, for does-splaying-pay.gp, readings of that table by column name:

    splaying-pay-table.py --rules TABLE        its rule counts, ascending
    splaying-pay-table.py --levels TABLE       its levels, in their order
    splaying-pay-table.py --pick TABLE R P F   level_index, median, min, max
                                               of rule count R, policy P and
                                               figure F, tab-separated
"""
import csv
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import figures  # noqa: E402

POLICIES = list(figures.POLICIES)


def study_sets(study):
    """The sets of the study manifest, as does-splaying-pay.sh makes its
    entries of them: every line with a rule count."""
    with open(study, newline="") as f:
        return [line for line in csv.DictReader(f) if line["rules"]]


def main(study, results, out_path):
    sets = study_sets(study)
    levels = list(dict.fromkeys(line["level"] for line in sets))
    with open(os.path.join(results, "manifest.csv"), newline="") as f:
        entries = list(csv.DictReader(f))
    if len(entries) != len(sets):
        sys.exit(f"{results}: {len(entries)} entries for the {len(sets)} sets of {study}")
    values = {}
    for i, (entry, line) in enumerate(zip(entries, sets)):
        summary = os.path.join(results, f"{i}.json")
        if not os.path.exists(summary):
            sys.exit(f"{entry['name']}: no JSON summary ({summary})")
        with open(summary) as f:
            compare = json.load(f)["compare"]
        if compare is None:
            sys.exit(f"{entry['name']}: the run did not compare")
        rules, level = int(line["rules"]), levels.index(line["level"])
        for policy in POLICIES:
            for key, stat in figures.COMPARED:
                values.setdefault((rules, level, policy, f"{key}.{stat}"),
                                  []).append(compare[policy][key][stat])
    with open(out_path, "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["rules", "level_index", "level", "policy", "figure", "seeds", "median",
                    "min", "max"])
        for (rules, level, policy, figure), v in sorted(
                values.items(), key=lambda kv: (kv[0][0], kv[0][1], POLICIES.index(kv[0][2]),
                                                kv[0][3])):
            w.writerow([rules, level, levels[level], policy, figure, len(v),
                        statistics.median(v), min(v), max(v)])


def table_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def readings(argv):
    """The table read for the chart, by column name."""
    rows = table_rows(argv[1])
    if argv[0] == "--rules" and len(argv) == 2:
        print(" ".join(sorted(set(r["rules"] for r in rows), key=int)))
    elif argv[0] == "--levels" and len(argv) == 2:
        levels = {}
        for r in rows:
            levels.setdefault(int(r["level_index"]), r["level"])
        print(" ".join(levels[k] for k in sorted(levels)))
    elif argv[0] == "--pick" and len(argv) == 5:
        for r in rows:
            if r["rules"] == argv[2] and r["policy"] == argv[3] and r["figure"] == argv[4]:
                print("\t".join(r[c] for c in ("level_index", "median", "min", "max")))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if sys.argv[1:2] in (["--rules"], ["--levels"], ["--pick"]):
        readings(sys.argv[1:])
    elif len(sys.argv) != 4:
        sys.exit(__doc__)
    else:
        main(*sys.argv[1:])
