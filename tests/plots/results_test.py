#!/usr/bin/env python3
"""tools/results.py on a real sweep: its table, its results folder and one
summary give the same runs under the summary's own keys.

    results_test.py SWEEP.csv RESULTS_DIR

Prints each failure and exits 1 when there is one.
"""
import json
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import figures  # noqa: E402
import results  # noqa: E402

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)


def leaves(value):
    """Every scalar of a parsed JSON value, by its path of keys and indices."""
    if isinstance(value, dict):
        return {(k,) + p: v for k, sub in value.items() for p, v in leaves(sub).items()}
    if isinstance(value, list):
        return {(i,) + p: v for i, sub in enumerate(value) for p, v in leaves(sub).items()}
    return {(): value}


def as_printed(fig, value):
    """A summary's figure as the table rounds it."""
    return float("%.6g" % value) if figures.is_real(fig) and not fig.exact else value


def main(table, folder):
    rows = results.load(table)
    entries = results.load(folder)
    check("a record per row of %s and per entry of %s: %d, %d" % (table, folder, len(rows), len(entries)),
          len(rows) == len(entries) > 0)
    for i, (row, entry) in enumerate(zip(rows, entries)):
        with open(os.path.join(folder, "%d.json" % i)) as f:
            summary = json.load(f)
        flat = results.load(os.path.join(folder, "%d.json" % i))[0]
        # The summary flattened: every scalar under its dotted path, nothing else.
        want = {".".join(map(str, p)): v for p, v in leaves(summary).items()}
        check("entry %d: the summary's record is its every scalar by dotted key" % i, flat == want)
        check("entry %d: the folder's record is the summary's with the entry beside it" % i,
              {k: v for k, v in entry.items() if k not in results.ENTRY_KEYS} == want
              and entry["name"] == row["name"] and entry["family"] == row["family"])
        check("entry %d: ran and succeeded" % i, row["exit_status"] == 0 and row["error"] is None)
        # Each figure of the row under its summary key, equal to the summary's
        # figure as the table prints it; empty only where the summary has none.
        for fig in figures.ROW:
            if fig.key is None or fig.column == "version":
                check("entry %d: %s keeps its name" % (i, fig.column), fig.column in row)
                continue
            key = fig.fallback if fig.fallback and fig.key not in want else fig.key
            got = row.get(fig.key, "absent")
            if key in want:
                check("entry %d: %s as %s is %r, the summary's %r" % (i, fig.column, fig.key, got, want[key]),
                      got == as_printed(fig, want[key]) and type(got) is (str if fig.kind == "text" else
                                                                          int if fig.kind == "count" else float))
            else:
                check("entry %d: %s, absent from the summary, is empty: %r" % (i, fig.column, got), got is None)
    # The command line: the keys asked for, a line per run.
    out = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "results.py"), table, "name", "visits.p50"],
                         stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout.splitlines()
    check("results.py TABLE name visits.p50: %s" % out[:2],
          out[0] == "name,visits.p50" and len(out) == len(rows) + 1
          and out[1] == "%s,%s" % (rows[0]["name"], rows[0]["visits.p50"]))
    try:
        import pandas  # noqa: F401
    except ImportError:
        try:
            results.frame(table)
            check("frame without pandas raises", False)
        except ImportError as e:
            check("frame without pandas names the package: %s" % e, "python3-pandas" in str(e))
    else:
        df = results.frame(folder)
        check("frame: a row per run, the records' keys as columns",
              len(df) == len(entries) and list(df.columns) == results.keys_of(entries))
    for f in failures:
        print("FAIL: results.py: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
