#!/usr/bin/env python3
"""The --compare figures of a sweep's results folder, one row per rule count,
locality, policy and figure: the median over the seeds, the smallest and the
largest.  Entry names are rR-LOCALITY-sS, as does-splaying-pay.sh makes them.

    splaying-pay-table.py RESULTS_DIR OUT.csv
"""
import csv
import json
import os
import re
import statistics
import sys

LOCALITIES = ["none", "low", "high"]
POLICIES = ["splay", "frozen", "balanced", "linear"]
FIGURES = [("visits", "p50"), ("visits", "p99"), ("ns_per_packet", "p50"), ("ns_per_packet", "p99")]


def main(results, out_path):
    entries = list(csv.DictReader(open(os.path.join(results, "manifest.csv"))))
    values = {}
    for i, entry in enumerate(entries):
        match = re.fullmatch(r"r([0-9]+)-([a-z]+)-s([0-9]+)", entry["name"])
        summary = os.path.join(results, f"{i}.json")
        if not match or not os.path.exists(summary):
            sys.exit(f"{entry['name']}: no name of the study or no JSON summary ({summary})")
        compare = json.load(open(summary))["compare"]
        if compare is None:
            sys.exit(f"{entry['name']}: the run did not compare")
        rules, locality = int(match.group(1)), match.group(2)
        for policy in POLICIES:
            for key, stat in FIGURES:
                values.setdefault((rules, locality, policy, f"{key}.{stat}"), []).append(
                    compare[policy][key][stat])
    with open(out_path, "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["rules", "locality_index", "locality", "policy", "figure", "seeds", "median",
                    "min", "max"])
        for (rules, locality, policy, figure), v in sorted(
                values.items(), key=lambda kv: (kv[0][0], LOCALITIES.index(kv[0][1]),
                                                POLICIES.index(kv[0][2]), kv[0][3])):
            w.writerow([rules, LOCALITIES.index(locality), locality, policy, figure, len(v),
                        statistics.median(v), min(v), max(v)])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
