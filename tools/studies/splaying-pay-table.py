#!/usr/bin/env python3
"""The --compare figures of a sweep's results folder, one row per rule count,
level, policy and figure: the median over the seeds, the smallest and the
largest.  Entry names are rR-LEVEL-sS, as does-splaying-pay.sh makes them;
the levels are numbered in the order of their first line in the study's
manifest.

    splaying-pay-table.py STUDY_MANIFEST RESULTS_DIR OUT.csv
"""
import csv
import json
import os
import re
import statistics
import sys

POLICIES = ["splay", "frozen", "balanced", "linear"]
FIGURES = [("visits", "p50"), ("visits", "p99"), ("ns_per_packet", "p50"), ("ns_per_packet", "p99")]


def main(study, results, out_path):
    levels = []
    for line in csv.DictReader(open(study)):
        if line["level"] not in levels:
            levels.append(line["level"])
    entries = list(csv.DictReader(open(os.path.join(results, "manifest.csv"))))
    values = {}
    for i, entry in enumerate(entries):
        match = re.fullmatch(r"r([0-9]+)-([^-]+)-s([0-9]+)", entry["name"])
        summary = os.path.join(results, f"{i}.json")
        if not match or match.group(2) not in levels or not os.path.exists(summary):
            sys.exit(f"{entry['name']}: not a set of the study, or no JSON summary ({summary})")
        compare = json.load(open(summary))["compare"]
        if compare is None:
            sys.exit(f"{entry['name']}: the run did not compare")
        rules, level = int(match.group(1)), match.group(2)
        for policy in POLICIES:
            for key, stat in FIGURES:
                values.setdefault((rules, levels.index(level), policy, f"{key}.{stat}"),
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


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
