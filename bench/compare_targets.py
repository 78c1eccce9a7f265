#!/usr/bin/env python3
"""The table of bench/run-compare.sh: per set, from DIR/SET-plain.json and
DIR/SET-compare.json, the peak memory against the comparison's bound, the
splay policy's time against the run's, and each policy's times; exit status 1
when a set misses a target.

    compare_targets.py DIR SET...
"""
import json
import os
import sys

PEAK_FACTOR = 1.03         # the allocator keeps part of the freed trees
RECORD_BYTES = 4           # splay's record of each packet's rule
SLACK_KIB = 32 * 1024      # a fresh build after the run's, three rounds included
SPLAY_TIME_FACTOR = 1.25   # the same work alone, the run's with more clock readings


def load(directory, name):
    with open(os.path.join(directory, name + ".json")) as f:
        return json.load(f)


def main():
    directory, sets = sys.argv[1], sys.argv[2:]
    missed = 0
    print("%-10s %10s %10s %10s %6s %9s %9s %6s %11s  %s" % (
        "set", "plain_MB", "compare_MB", "bound_MB", "x", "run_p50", "splay_p50", "x",
        "load", "targets"))
    policies = []
    for name in sets:
        plain, compared = load(directory, name + "-plain"), load(directory, name + "-compare")
        peak, peak_compare = plain["run"]["peak_rss_kib"], compared["run"]["peak_rss_kib"]
        bound = PEAK_FACTOR * peak + RECORD_BYTES * compared["packets"] / 1024 + SLACK_KIB
        run_p50 = compared["packet_ns"]["p50"]
        splay_p50 = compared["compare"]["splay"]["ns_per_packet"]["p50"]
        ratio = splay_p50 / run_p50 if run_p50 else float("inf")
        ok = peak_compare <= bound and ratio <= SPLAY_TIME_FACTOR
        missed += not ok
        load_ = compared["run"]["load"]
        print("%-10s %10.0f %10.0f %10.0f %6.3f %9.1f %9.1f %6.3f %5.1f-%-5.1f  %s" % (
            name, peak / 1024, peak_compare / 1024, bound / 1024, peak_compare / peak, run_p50,
            splay_p50, ratio, load_["start"] or 0, load_["end"] or 0,
            "meets" if ok else "MISSES"))
        for policy, f in compared["compare"].items():
            if isinstance(f, dict):
                policies.append((name, policy, f))
    print()
    print("%-10s %-9s %10s %10s %12s %6s  %s" % ("set", "policy", "ns_p50", "ns_p99", "visits_mean",
                                               "diffs", "rounds' p50"))
    for name, policy, f in policies:
        print("%-10s %-9s %10.1f %10.1f %12.2f %6d  %s" % (
            name, policy, f["ns_per_packet"]["p50"], f["ns_per_packet"]["p99"], f["visits"]["mean"],
            f["differences"], " ".join("%.1f" % r["p50"] for r in f["rounds"])))
    print()
    print("targets: peak with --compare at most %.2f x the peak without it + %d bytes a packet + "
          "%d MB; compare.splay.ns_per_packet.p50 at most %.2f x packet_ns.p50" % (
              PEAK_FACTOR, RECORD_BYTES, SLACK_KIB // 1024, SPLAY_TIME_FACTOR))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
