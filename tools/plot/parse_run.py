#!/usr/bin/env python3
"""Reads the figures of one finished splaycls run from the files it left in
its working directory, by their fixed labels (tools/figures.py), and prints
them as CSV: a header line and one line of values.

  tools/plot/parse-run.sh RUN_DIR     header and values
  tools/plot/parse-run.sh --header    the header line only

Values are copied exactly as the run printed them, except these, which no
report holds as such:
  rules          rules in MyFilters.txt: its white-space-separated tokens
                 taken ten to a rule, a short last group counting as a rule.
                 A run made with --out has its inputs elsewhere: then the
                 "rules" of RUN_DIR/summary.json, and without one the value
                 is left empty (no report holds the rule count)
  packets        lines of memaccessperpacket.txt
  nodes_<tree>   the tree's memory charge in memorry.txt divided by 80, the
                 fixed charge per node
  visits_*       sum, mean, minimum and maximum of the per-packet node visits
                 of memaccessperpacket.txt (all 0 when the trace was empty)
  matched, not_matched   "finallPacket" lines of displayFile.txt

A file that cannot be read, a label that is missing, or a label followed by
anything but a number is an error naming the file and the label; nothing is
printed then and the exit status is 1.
"""

import json
import math
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import figures  # noqa: E402

NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?|-?(inf|nan)")
VISITS_LINE = re.compile(r"\tMA: ([0-9]+)")
MATCHED = re.compile(r"finallPacket [0-9]+: R[0-9]+")
UNMATCHED = re.compile(r"finallPacket [0-9]+: not maching")
# Fields of the filter file, as awk splits a line: runs of blanks and tabs.
TOKEN = re.compile(r"[^ \t\n]+")


class Unreadable(Exception):
    """A run's files that do not give its figures; the text names the file."""


class NoDisplay(Unreadable):
    """A display that holds no packet's result, as a run with --display none
    leaves it: the matches are then in no report file."""


def read_lines(run_dir, name):
    """The lines of a file of the run, bytes kept as they are (Latin-1)."""
    path = os.path.join(run_dir, name)
    if not (os.path.isfile(path) and os.access(path, os.R_OK)):
        raise Unreadable("%s/%s: cannot read the file" % (run_dir, name))
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    lines = text.split("\n")
    if text.endswith("\n") or not text:
        lines.pop()
    return path, lines


def ordinal(n):
    return "" if n == 1 else " (occurrence %d)" % n


def labelled(path, lines, wanted):
    """The values after the labels of WANTED (figures whose report is this
    file): the text after the Nth line that starts with the label. Every
    missing label and every value that is not a number is named, then the
    first raises."""
    counts, found = {}, {}
    labels = set(f.report[1] for f in wanted)
    for line in lines:
        for label in labels:
            if line.startswith(label):
                counts[label] = counts.get(label, 0) + 1
                for f in wanted:
                    if f.report[1] == label and f.report[2] == counts[label]:
                        found[f.column] = line[len(label):]
    errors = []
    for f in wanted:
        _, label, occurrence = f.report
        if f.column not in found:
            errors.append('%s: label "%s"%s not found' % (path, label, ordinal(occurrence)))
        elif not NUMBER.fullmatch(found[f.column]):
            errors.append('%s: label "%s"%s is followed by "%s", not a number'
                          % (path, label, ordinal(occurrence), found[f.column]))
    if errors:
        raise Unreadable("\n".join(errors))
    return found


def rule_count(run_dir):
    """Tokens of the filter file, ten to a rule; or the summary's count for a
    run whose filter file is elsewhere; empty without either."""
    if os.path.exists(os.path.join(run_dir, "MyFilters.txt")):
        _, lines = read_lines(run_dir, "MyFilters.txt")
        tokens = sum(len(TOKEN.findall(line)) for line in lines)
        return str((tokens + 9) // 10)
    if os.path.exists(os.path.join(run_dir, "summary.json")):
        path, _ = read_lines(run_dir, "summary.json")
        try:
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                rules = figures.lookup(json.load(f), figures.figure("rules").key)
        except ValueError as e:
            raise Unreadable("%s: not a summary of splaycls: %s" % (path, e))
        if isinstance(rules, bool) or not isinstance(rules, (int, float)) or not math.isfinite(rules) or \
                rules < 0 or rules != math.floor(rules):
            raise Unreadable("%s: not a summary of splaycls: rules is %s, not a count" % (path, json.dumps(rules)))
        return str(int(rules))
    return ""


def visits(run_dir):
    """Packets and their node visits: one "\\tMA: N" line per packet."""
    path, lines = read_lines(run_dir, "memaccessperpacket.txt")
    counts = []
    for number, line in enumerate(lines, start=1):
        match = VISITS_LINE.fullmatch(line)
        if not match:
            raise Unreadable('%s: line %d does not read "\\tMA: " and a count: "%s"' % (path, number, line))
        counts.append(int(match.group(1)))
    n = len(counts)
    return {"packets": str(n), "visits_sum": str(sum(counts)),
            "visits_avg": "%.6g" % (sum(counts) / n if n else 0),
            "visits_min": str(min(counts, default=0)), "visits_max": str(max(counts, default=0))}


def matches(run_dir, packets):
    """Each packet of the display ends with a "finallPacket N: " line naming
    its rule ("R" and the rule's position) or "not maching"."""
    path, lines = read_lines(run_dir, "displayFile.txt")
    matched = unmatched = 0
    for number, line in enumerate(lines, start=1):
        if not line.startswith("finallPacket "):
            continue
        if MATCHED.fullmatch(line):
            matched += 1
        elif UNMATCHED.fullmatch(line):
            unmatched += 1
        else:
            raise Unreadable('%s: line %d: label "finallPacket " is followed by neither "R" and a rule nor'
                             ' "not maching": "%s"' % (path, number, line))
    if matched + unmatched == 0 < packets:
        raise NoDisplay('%s: no line with label "finallPacket " for %d packets in memaccessperpacket.txt:'
                        ' the run was made without its display (--display none)' % (path, packets))
    if matched + unmatched != packets:
        raise Unreadable('%s: %d lines with label "finallPacket " for %d packets in memaccessperpacket.txt'
                         % (path, matched + unmatched, packets))
    return {"matched": str(matched), "not_matched": str(unmatched)}


def report_figures(run_dir):
    """The figures of the run in RUN_DIR by column, as text, but the matches,
    which only the display holds."""
    value = {}
    for name in figures.REPORTS:
        path, lines = read_lines(run_dir, name)
        value.update(labelled(path, lines, [f for f in figures.RUN + figures.TREE_MEMORY
                                            if f.report and f.report[0] == name]))
    for memory in figures.TREE_MEMORY:
        nodes = "nodes_" + memory.column[len("memory_"):]
        value[nodes] = "%.15g" % (float(value[memory.column]) / figures.CHARGE)
    value["rules"] = rule_count(run_dir)
    value.update(visits(run_dir))
    return value


def run_figures(run_dir):
    """The figures of the run in RUN_DIR by column, as text."""
    value = report_figures(run_dir)
    value.update(matches(run_dir, int(value["packets"])))
    return value


def write(text):
    sys.stdout.buffer.write((text + "\n").encode("latin-1"))


def main(argv):
    header = ",".join(figures.columns(figures.RUN))
    if argv == ["--header"]:
        write(header)
        return 0
    if len(argv) != 1:
        sys.stderr.write("usage: %s RUN_DIR | --header\n" % os.environ.get("SPLAYCLS_PARSE_NAME", sys.argv[0]))
        return 2
    try:
        value = run_figures(argv[0])
    except Unreadable as e:
        sys.stderr.buffer.write((str(e) + "\n").encode("latin-1"))
        return 1
    write(header)
    write(",".join(value[c] for c in figures.columns(figures.RUN)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
