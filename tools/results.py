#!/usr/bin/env python3
"""Results of splaycls as flat records, one per run, with the JSON summary's
keys as column names ("visits.p50", "trees.src.nodes",
"compare.splay.ns_per_packet.p99"), for a study's own analysis:

  import results                      # with tools/ on sys.path
  records = results.load(PATH)        # a list of dicts, one per run
  df = results.frame(PATH)            # the same as a pandas DataFrame

PATH is one of
  a run's JSON summary (FILE.json), or a run folder holding summary.json:
                 one record, every member of the summary flattened into a
                 dotted key (a list's items by their index: compare.order.0.1)
  a sweep's table (OUT.csv): a record per row, each figure's column under
                 the key of its figure in the summary (tools/figures.py:
                 "rotations" as "rotations", "height_build_src" as
                 "trees.src.height_after_build", "splay_ns_p50" as
                 "compare.splay.ns_per_packet.p50"); the columns the summary
                 does not hold keep their names (name, filters, trace,
                 options, program, version, wall_s, exit_status, error,
                 family); counts as int, the others as float, an empty field
                 as None
  a sweep's results folder (holding manifest.csv): a record per entry with a
                 summary (I.json), flattened as above, with the entry's
                 name, filters, trace, options, program and family beside it

Standard library only; frame() needs pandas (Debian package python3-pandas)
and says so when it is not there. Run as a script it prints the records as
CSV, with the keys given or all of them:

  tools/results.py PATH [KEY...]
"""

import csv
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402

# The columns of a manifest a results folder records, beside each summary.
ENTRY_KEYS = ("name", "filters", "trace", "options", "program", "family")


def flatten(value, prefix="", out=None):
    """A parsed JSON value as one flat dict of dotted keys."""
    out = {} if out is None else out
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, prefix + k + ".", out)
    elif isinstance(value, list):
        for k, v in enumerate(value):
            flatten(v, "%s%d." % (prefix, k), out)
    else:
        out[prefix[:-1]] = value
    return out


def summary_record(path):
    with open(path, encoding="utf-8") as f:
        return flatten(json.load(f))


def column_key(column):
    """The name a sweep table's column takes in a record: its figure's key
    where the summary holds the figure as the column does."""
    fig = figures.BY_COLUMN.get(column)
    # The version column joins program.version and program.git_describe.
    if fig is None or fig.key is None or column == "version":
        return column
    return fig.key


def typed(column, text):
    if text == "":
        return None
    fig = figures.BY_COLUMN.get(column)
    kind = fig.kind if fig else "text"
    if kind == "count":
        return int(text)
    if kind == "text":
        return text
    return float(text)


def table_records(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        rows = list(csv.reader(f))
    if not rows:
        raise ValueError(path + ": empty, not a sweep's table")
    header = rows[0]
    return [{column_key(c): typed(c, v) for c, v in zip(header, row)} for row in rows[1:]]


def folder_records(folder):
    with open(os.path.join(folder, "manifest.csv"), encoding="utf-8", errors="surrogateescape", newline="") as f:
        entries = list(csv.DictReader(f))
    out = []
    for i, entry in enumerate(entries):
        path = os.path.join(folder, "%d.json" % i)
        if os.path.isfile(path):
            record = {k: entry.get(k) for k in ENTRY_KEYS}
            record.update(summary_record(path))
            out.append(record)
    return out


def load(path):
    """The records of a summary, a run folder, a sweep's table or a results
    folder (see the opening note)."""
    if os.path.isdir(path):
        if os.path.isfile(os.path.join(path, "manifest.csv")):
            return folder_records(path)
        if os.path.isfile(os.path.join(path, "summary.json")):
            return [summary_record(os.path.join(path, "summary.json"))]
        raise ValueError(path + ": neither a results folder (manifest.csv) nor a run folder (summary.json)")
    if path.endswith(".json"):
        return [summary_record(path)]
    return table_records(path)


def frame(path):
    """The records of PATH as a pandas DataFrame, a row per run."""
    try:
        import pandas
    except ImportError:
        raise ImportError("results.frame needs pandas: install the Debian package python3-pandas,"
                          " or use results.load for plain records") from None
    return pandas.DataFrame(load(path))


def keys_of(records):
    """Every key of the records, in the order they first appear."""
    return list(dict.fromkeys(k for r in records for k in r))


def main(argv):
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    records = load(argv[0])
    keys = argv[1:] or keys_of(records)
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(keys)
    for r in records:
        out.writerow(["" if r.get(k) is None else r[k] for k in keys])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
