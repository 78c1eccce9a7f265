#!/usr/bin/env python3
"""Runs splaycls over many inputs and gathers one CSV row per run, either all
on this machine or one entry at a time under a cluster engine (a Slurm job
array, GNU parallel) on any host that sees the same file system.

  tools/sweep.sh [-j N] [RESULTS] OUT.csv INPUT_DIR...    one run per input folder
  tools/sweep.sh [-j N] [RESULTS] --manifest FILE OUT.csv one run per manifest entry
  tools/sweep.sh --manifest FILE --index I --results DIR [--force] [--keep] [--keep-display]
  tools/sweep.sh --manifest FILE --results DIR --prepare
  tools/sweep.sh --merge DIR OUT.csv

RESULTS is --results DIR [--force] [--keep] [--keep-display]; -j N runs N
entries at a time (default: the number of cores). tools/sweep.sh starts this
script; Python 3.7 or later, standard library only.

The manifest is a CSV file: the header "name,filters,trace,options", which
may go on with ",program", ",family" or both (in either order), and one entry
per line. filters and trace name the input files, program the executable
(empty: the default program below), family the line the entry belongs to in
the charts by rule count (empty: the name of the filter file's folder
without a size at its end, "_1K", "-5000": acl1_1K and acl1_100K are acl1);
relative paths are taken from the manifest's folder. options
are split at blanks and given to the program after the sweep's own, so they
may change the display or the console but not the inputs, the output folder
or the JSON summary, which the sweep sets, nor ask for a packets CSV, which
would be lost with the run folder or written by every entry at once. Empty lines are skipped; entries
are numbered from 0. An INPUT_DIR, which must exist, holds a MyFilters.txt
and a MyFilters_trace.txt and makes an entry named after the folder.

An entry runs with stdin from /dev/null, in an empty scratch folder of its
own under $TMPDIR, as
  PROGRAM --filters FILTERS --trace TRACE --out RUN --no-pause
          --summary-json RUN/summary.json --display none OPTIONS
(--keep-display leaves out "--display none"), and its row is built from that
JSON summary. Its result goes into the results folder:
  manifest.csv    the manifest with every path made absolute; a results
                  folder holds the entries of one manifest, by number: a new
                  manifest is taken when only entries that have not
                  succeeded change, and refused, naming them, when one that
                  succeeded would change (--force takes it)
  I.csv           the header and the row of entry I; it is written under a
                  temporary name and renamed, so it is whole or absent
  I.json          the JSON summary of entry I's run, when it wrote one;
                  written the same way, before I.csv
  I.lock          locked by the run of entry I while it runs
  I.run/          with --keep, the entry's run folder, console.txt and
                  stderr.txt included
  I.unfinished    why entry I has no row (stopped by a signal, no program)
An entry that succeeded is not run again unless --force is given; one that
failed or whose row is not whole runs again. A run removes the entry's
earlier row and summary when its program starts, so a row always has the
summary of its own run. A second run of an entry whose lock another run
holds waits for it, then takes its result.

--index runs entry I alone; it exits 0 when the run succeeded, 1 when it
failed (its row says why) or left no row. --prepare checks the manifest,
records it in DIR and prints the number of entries. --merge writes OUT.csv:
the header and the whole rows in manifest order (a row is whole when it has
the header's fields and, for a run that succeeded, agrees with I.json); it
names every failed or missing entry on stderr, ends with their counts, and
exits 1 when any entry is missing, 0 otherwise. A local sweep runs every
entry (in a temporary results folder without --results), printing a line as
each one ends, then merges; a failed run keeps its row with its exit status,
empty figures and the reason in the error column, and the sweep exits 1 when
any entry failed or is missing, 0 when all succeeded.

A row holds the entry (name, filters, trace, options and program, paths
absolute), the figures in the columns of tools/plot/parse-run.sh, the
run's rule capacity (run.max_rules), the program's version, the host, the UTC start, the
wall time in seconds, the exit status, an error text, then the entry's
family and the bytes the trees hold, in all and per rule (memory.tree_bytes,
memory.bytes_per_rule; empty from a program without them), then the tails of
the run (visits and packet_ns p50 and p99), per policy of --compare (splay,
frozen, balanced, linear) its visits and ns p50 and p99 and its differences
(empty without --compare), the load at the start and the end of the run
(run.load; empty from a program without it), and the same five columns for
the list and tss policies of --compare. Every column is named in
tools/figures.py. The figures, the capacity, the version, the host, the
start and the memory come from the run's JSON summary, formatted as the
report files print them (the tails, the comparison and the load as the
summary holds them, as no report prints them); the wall time is the
sweep's own measurement of the whole process. A run without a JSON summary
has empty figures and the sweep's own host and start.

Next to OUT.csv the merge draws two bar charts of the runs that succeeded:
OUT-visits.png (average node visits per packet) and OUT-rotations.png
(rotations per packet during classification), horizontal bars past eight
runs. It also writes OUT-by-size.csv, a row per
family and rule count with the mean, smallest and largest over its runs of
node visits per packet, classification plus splay time per packet in ns (as
the reports count it: the slowest of the five fields), tree build ms and
bytes per rule, then the mean over its runs of the measured time per packet
(packet_ns mean, p50 and p99 of each summary), and draws each against the
rule count, a line per family with the smallest and largest as error bars:
OUT-by-size-visits.png, -core-ns.png, -build-ms.png, -bytes-per-rule.png, and
-packet-ns.png (the measured p50, its p99 dashed beside it).

The default program is build/splaycls next to this script's folder, or
$SPLAYCLS_EXE.
"""

import argparse
import collections
import csv
import fcntl
import io
import json
import math
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import figures  # noqa: E402

PLOT_DIR = os.path.join(HERE, "plot")
HOST = os.uname().nodename
# How the user called the sweep (tools/sweep.sh passes its own name), for the
# messages; taken out of the environment so that the runs do not inherit it.
NAME = os.environ.pop("SPLAYCLS_SWEEP_NAME", sys.argv[0])
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
MANIFEST_HEADER = "name,filters,trace,options,program,family"
# The header of results folders recorded before entries had a family: their
# rows have another header too, so their entries all run again.
EARLIER_MANIFEST_HEADER = "name,filters,trace,options,program"
ENTRY_COLUMNS = ("name", "filters", "trace", "options")
OPTIONAL_COLUMNS = ("program", "family")
# A size at the end of a folder's name (acl1_1K, fw1_100K, gen-5000): the
# folders of one family of sets differ only there.
SIZE_SUFFIX = re.compile(r"[_-][0-9]+[kKmM]?$")

USAGE = """{0} [-j N] [--results DIR [--force] [--keep] [--keep-display]] OUT.csv INPUT_DIR...
       {0} [-j N] [--results DIR [--force] [--keep] [--keep-display]] --manifest FILE OUT.csv
       {0} --manifest FILE --index I --results DIR [--force] [--keep] [--keep-display]
       {0} --manifest FILE --results DIR --prepare
       {0} --merge DIR OUT.csv"""

# One manifest entry as recorded: its CSV line and its six fields.
Entry = collections.namedtuple("Entry", "line name filters trace options program family")


def fail(*parts):
    sys.exit(" ".join(parts))


def usage():
    print("usage: " + USAGE.format(NAME), file=sys.stderr)
    sys.exit(2)


def say(text):
    print(text, flush=True)


def warn(text):
    print(text, file=sys.stderr, flush=True)


def utc_now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


# --- Paths ------------------------------------------------------------------


def working_directory():
    """The working directory as the shell names it (symbolic links kept), as
    paths recorded by earlier sweeps started from a shell were made."""
    pwd = os.environ.get("PWD", "")
    try:
        if pwd.startswith("/") and os.path.samefile(pwd, "."):
            return pwd
    except OSError:
        pass
    return os.getcwd()


def absolute(path):
    return path if path.startswith("/") else working_directory() + "/" + path


def plain_path(path, base):
    """PATH made absolute from folder BASE and free of "." and ".." steps."""
    if not path.startswith("/"):
        path = base + "/" + path
    kept = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if kept:
                kept.pop()
            continue
        kept.append(part)
    return "/" + "/".join(kept)


def folder_path(path):
    """An existing folder as an absolute path, as "cd FOLDER && pwd" gives it."""
    return plain_path(path, working_directory())


def executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def readable_file(path):
    return os.path.isfile(path) and os.access(path, os.R_OK)


def csv_path(path):
    """An absolute path for OUT.csv, whose folder must exist. Absolute, because
    gnuplot would take an output name starting with "|" for a pipe."""
    folder = os.path.dirname(path) or "."
    if not os.path.isdir(folder):
        fail(folder + ": no such directory for the CSV file")
    return folder_path(folder).rstrip("/") + "/" + os.path.basename(path)


# --- Files ------------------------------------------------------------------
# Texts are read and written as UTF-8 with undecodable bytes kept as they are,
# so that any path or message goes through unchanged.


def open_text(path, mode="r"):
    return open(path, mode, encoding="utf-8", errors="surrogateescape", newline="")


def read_text(path):
    with open_text(path) as f:
        return f.read()


def temporary_name(path):
    """A temporary name beside PATH, of this process on this host."""
    folder, base = os.path.split(path)
    return os.path.join(folder, ".%s.%s.%d" % (base, HOST, os.getpid()))


def write_atomically(path, lines):
    """Writes the lines to a temporary file beside PATH, then renames it into
    place: a reader sees the old file, the whole new one, or none."""
    tmp = temporary_name(path)
    with open_text(tmp, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(tmp, path)


def copy_atomically(source, path):
    tmp = temporary_name(path)
    shutil.copyfile(source, tmp)
    os.replace(tmp, path)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def first_line(path):
    """The first line of a file, or None when it cannot be read or is empty."""
    try:
        with open_text(path) as f:
            line = f.readline()
    except OSError:
        return None
    return line.rstrip("\n") if line else None


# --- CSV --------------------------------------------------------------------
# A field is quoted whole or not at all; within a line, no quote may stand
# anywhere else. The csv module accepts more (a quote inside a bare field),
# so each manifest line is checked against this shape before it is read.
QUOTED = r'"(?:[^"]|"")*"'
WELL_FORMED = re.compile(r'(?:{0}|[^",\r]*)(?:,(?:{0}|[^",\r]*))*'.format(QUOTED))
BARE_CR = re.compile(r'(?:{0}|[^",]*)(?:,(?:{0}|[^",]*))*'.format(QUOTED))
# Lines joined where a quoted field holds their line ends; such a field is
# looked for over this many lines.
ACROSS_LINES = re.compile(r'(?:{0}|[^",\r\n]*)(?:,(?:{0}|[^",\r\n]*))*'.format(QUOTED))
FIELD_LINES = 20


def csv_line(fields):
    """The fields as one CSV line, each quoted when it holds a comma, a quote
    or a line end (the csv module quotes the characters of its line end)."""
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\r\n").writerow(fields)
    return buf.getvalue()[:-2]


def holds_line_end(lines, k):
    """Whether line K opens a quoted field that a later line closes: a field
    that holds a line end, which an entry may not."""
    joined = lines[k]
    for later in lines[k + 1:k + 1 + FIELD_LINES]:
        joined += "\n" + later.rstrip("\r")
        if ACROSS_LINES.fullmatch(joined):
            return True
    return False


def csv_split(line):
    """The fields of one CSV line, or a text saying why it is not one."""
    if "\0" in line:
        return "a NUL byte, which no field may hold"
    if not WELL_FORMED.fullmatch(line):
        if BARE_CR.fullmatch(line):
            return "a carriage return in a field that is not quoted"
        return 'a quote out of place (a quoted field must be quoted whole, with "" for a quote)'
    return next(csv.reader([line]))


# --- The manifest -----------------------------------------------------------

# Options that would read other inputs, write elsewhere or make no run.
REFUSED_OPTION = re.compile(r"-C|-h$|--(filters|trace|out|summary-json|packets-csv|help|version)(=|$)")


def refusal(option):
    """Why the sweep refuses OPTION in a manifest entry."""
    if option.startswith("--packets-csv"):
        return "whose file the sweep cannot keep: one run's is lost with its folder, and a path outside it is written by every entry"
    return "which the sweep sets itself or which makes no run"


def split_options(options):
    return [o for o in re.split(r"[ \t\n]+", options) if o]


def default_family(filters):
    """The family of an entry without one: the name of its filter file's
    folder, without a size at its end."""
    folder = os.path.basename(os.path.dirname(filters)) or "/"
    return SIZE_SUFFIX.sub("", folder) or folder


def manifest_columns(header):
    """The columns a manifest header names: the four of every entry, then
    program and family, either, both in either order, or neither; None for
    any other header."""
    names = header.split(",")
    extra = names[len(ENTRY_COLUMNS):]
    if tuple(names[:len(ENTRY_COLUMNS)]) != ENTRY_COLUMNS or len(set(extra)) != len(extra) or \
            not set(extra) <= set(OPTIONAL_COLUMNS):
        return None
    return names


def normalize_manifest(path):
    """The manifest PATH as it is recorded: the six-column header, then each
    entry with its paths absolute and free of "." and ".." steps, its program
    and family filled in. Fails naming the file and the line."""
    if not readable_file(path):
        fail(path + ": cannot read the manifest")
    default_program = absolute(os.environ.get("SPLAYCLS_EXE") or HERE + "/../build/splaycls")
    base = folder_path(os.path.dirname(path) or ".")
    text = read_text(path)
    lines = text.split("\n") if text else []
    if text.endswith("\n"):
        lines.pop()
    if not lines:
        fail(path + ": empty; the first line must be the header name,filters,trace,options")

    def error(number, message):
        fail("%s: line %d: %s" % (path, number, message))

    header = lines[0][:-1] if lines[0].endswith("\r") else lines[0]
    names = manifest_columns(header)
    if names is None:
        error(1, 'the header reads "%s", not name,filters,trace,options (with an optional ,program and'
              " ,family)" % header)
    columns = len(names)
    out = [MANIFEST_HEADER]
    for number, line in enumerate(lines[1:], start=2):
        if line.endswith("\r"):
            line = line[:-1]
        if line == "":
            continue
        fields = csv_split(line)
        if isinstance(fields, str) and holds_line_end(lines, number - 1):
            fields = "a quoted field that goes on past the line end (a field may not hold a line end)"
        if isinstance(fields, str):
            error(number, fields)
        if len(fields) != columns:
            error(number, "%d fields, expected %d" % (len(fields), columns))
        for k, what in enumerate(("the name", "the filters path", "the trace path")):
            if fields[k] == "":
                error(number, what + " is empty")
        for option in split_options(fields[3]):
            if REFUSED_OPTION.match(option):
                error(number, "the options give %s, %s" % (option, refusal(option)))
        given = dict(zip(names, fields))
        program = plain_path(given.get("program") or default_program, base)
        filters = plain_path(fields[1], base)
        family = given.get("family") or default_family(filters)
        out.append(csv_line([fields[0], filters, plain_path(fields[2], base), fields[3], program, family]))
    if len(out) == 1:
        fail(path + ": no entries below the header")
    return out


def folder_manifest(folders):
    """The manifest of a sweep over input folders."""
    lines = ["name,filters,trace,options"]
    for folder in folders:
        name = os.path.basename(folder.rstrip("/")) or "/"
        path = absolute(folder)
        lines.append(csv_line([name, path + "/MyFilters.txt", path + "/MyFilters_trace.txt", ""]))
    return lines


def record_manifest(ctx, folder, lines):
    """Records the normalized manifest in the results folder. A folder that
    holds another one takes the new manifest when only entries without a
    successful result changed (they run with it); when a finished entry's
    inputs, options or program changed, it is refused naming those entries,
    unless --force runs them again."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        fail("%s: cannot create the results folder: %s" % (folder, e.strerror or e))
    recorded = os.path.join(folder, "manifest.csv")
    if not os.path.isfile(recorded):
        write_atomically(recorded, lines)
        return
    old = read_text(recorded).split("\n")
    if old[:-1] == lines:
        return
    if old[0] not in (MANIFEST_HEADER, EARLIER_MANIFEST_HEADER):
        fail("%s holds the results of another manifest: %s reads at line 1 \"%s\"; use a new results folder"
             % (folder, recorded, old[0]))
    old, new = [line for line in old[1:] if line], lines[1:]
    changed = [k for k in range(max(len(old), len(new))) if old[k:k + 1] != new[k:k + 1]]
    finished = []
    for k in changed:
        fields = csv_split(old[k]) if k < len(old) else None
        if isinstance(fields, list) and len(fields) == len(Entry._fields) - 1:
            entry = Entry(old[k], *fields)
            if entry_result(ctx, folder, k, entry).succeeded:
                now = '"%s"' % new[k] if k < len(new) else "no longer in the manifest"
                finished.append('  entry %d (%s): was "%s", now %s' % (k, entry.name, old[k], now))
    if finished and not ctx.force:
        fail("\n".join(["%s holds the results of another manifest: %s differs at entries that finished"
                        " (--force runs them again, or use a new results folder):" % (folder, recorded)]
                       + finished))
    write_atomically(recorded, lines)
    if not changed:
        return  # the same entries, written otherwise (without a last line end)
    warn("%s: the manifest changed at entr%s %s, which run%s with the new one"
         % (recorded, "y" if len(changed) == 1 else "ies", ", ".join(map(str, changed)),
            "s" if len(changed) == 1 else ""))


def entry_file(folder, i, kind):
    """The file of entry I in results folder FOLDER: I.csv, I.json, I.lock,
    I.unfinished or I.run."""
    return os.path.join(folder, "%d.%s" % (i, kind))


def entry_fields(entry):
    """The columns of a row that name its entry, by name."""
    return dict(zip(MANIFEST_HEADER.split(","), entry[1:]))


def recorded_entries(folder):
    entries = []
    for line in read_text(os.path.join(folder, "manifest.csv")).split("\n")[1:]:
        if line:
            entries.append(Entry(line, *csv_split(line)))
    return entries


# --- Rows -------------------------------------------------------------------


# The columns of a row: the entry's, the figures (those of
# tools/plot/parse-run.sh), those of the run, then those added since (at the
# end, so that the columns before keep their places).
ROW_FIGURES = figures.RUN + figures.RUN_FACTS + figures.MEMORY_FACTS + figures.TAILS


def summary_fields(path):
    """The columns of a row that the JSON summary PATH gives, by name: every
    one of ROW_FIGURES with a key (the figures, the capacity, the version,
    the host, the UTC start and the memory the trees hold). Raises ValueError
    with a message naming the file when it is not a summary of splaycls."""
    try:
        with open_text(path) as f:
            summary = json.load(f)
    except (OSError, ValueError) as e:
        raise ValueError("%s: not a summary of splaycls: %s" % (path, e))

    def value(key):
        return figures.lookup(summary, key)

    def number(key):
        v = value(key)
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise ValueError("%s is %s, not a number" % (key, json.dumps(v, ensure_ascii=False)))
        return v

    def count(key):
        v = number(key)
        if not math.isfinite(v) or v != math.floor(v):
            raise ValueError("%s is %s, not a whole number" % (key, v))
        return str(int(v))

    def text(key):
        v = value(key)
        if not isinstance(v, str):
            raise ValueError("%s is %s, not a text" % (key, json.dumps(v, ensure_ascii=False)))
        return re.sub("[\r\n]", " ", v)

    def field(fig):
        # A figure of a section that an older program does not write (the
        # memory the trees hold, say) is left empty; the run's own capacity
        # (--max-rules) falls back on the build's in a summary from before
        # the option.
        if fig.optional and value(fig.optional) is None:
            return ""
        key = fig.fallback if fig.fallback and value(fig.key) is None else fig.key
        if fig.kind == "text":
            return text(key)
        if not figures.is_real(fig):
            count(key)
        return figures.formatted(fig, number(key))

    try:
        fields = {fig.column: field(fig) for fig in ROW_FIGURES if fig.key}
        git = text("program.git_describe")
        fields["version"] += " (git %s)" % git if git else ""
        return fields
    except ValueError as e:
        raise ValueError("%s: not a summary of splaycls: %s" % (path, e))


# What the results folder holds for one entry: its row when that is a whole
# result of the entry, and whether its run succeeded; else why it has none.
Result = collections.namedtuple("Result", "row succeeded why")
NO_ROW = "no row"


def entry_result(ctx, folder, i, entry):
    """The result of entry I in FOLDER. A row is taken when it is the one
    line below its header, has as many fields as the header and is the row of
    ENTRY; the row of a run that
    succeeded must also agree with the JSON summary beside it, or the row and
    the summary come from different runs, or the row was cut short."""
    path = entry_file(folder, i, "csv")
    try:
        text = read_text(path)
    except FileNotFoundError:
        text = ""
    if text == "":
        return Result(None, False, NO_ROW)
    lines = text.split("\n")
    if lines[0] != ctx.row_header:
        return Result(None, False, path + " has another header (written by another version of the sweep)")
    if len(lines) < 2 or lines[1] == "":
        return Result(None, False, path + " holds no row")
    if any(lines[2:]):
        return Result(None, False, path + " holds more than its header and one row")
    row = lines[1]
    try:
        fields = next(csv.reader([row]), [])
    except csv.Error as e:
        return Result(None, False, "%s: the row is not CSV: %s" % (path, e))
    if len(fields) != len(ctx.header):
        return Result(None, False, "%s: the row has %d fields, its header %d (cut short?)"
                      % (path, len(fields), len(ctx.header)))
    field = dict(zip(ctx.header, fields))
    if any(field[name] != value for name, value in entry_fields(entry).items()):
        return Result(None, False, path + " is the row of another entry")
    status, error = field["exit_status"], field["error"]
    if error:
        return Result(row, False, None)
    if status != "0":
        return Result(None, False, "%s: the row has no error but exit status %s" % (path, status))
    summary = entry_file(folder, i, "json")
    if not os.path.isfile(summary):
        return Result(None, False, "%s: the row of a run that succeeded, but no %s beside it" % (path, summary))
    try:
        expected = summary_fields(summary)
    except ValueError as e:
        return Result(None, False, str(e))
    for name, want in expected.items():
        got = field[name]
        if got != want:
            return Result(None, False, '%s: %s reads "%s", %s gives "%s" (the row and the summary are of'
                          " different runs)" % (path, name, got, summary, want))
    return Result(row, True, None)


def row_fields(ctx, row):
    return dict(zip(ctx.header, next(csv.reader([row]))))


# --- Locks ------------------------------------------------------------------
# An entry's run holds the lock of its index, a flock on I.lock in the results
# folder, from before it looks at the entry's row until its own row is in
# place: a second run of the entry waits, then finds the row and takes it, so
# overlapping runs of one entry run the program once. The merge takes the
# lock shared to read a row and its summary as a pair.


def lock_entry(ctx, folder, i, exclusive=True):
    """Takes the lock of entry I without waiting; False when another run
    holds it. Where the file system takes no locks (or, for the merge, the
    folder cannot be written), goes on without one and says so once."""
    path = entry_file(folder, i, "lock")
    try:
        if exclusive:
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
        else:
            fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return True  # no run of the entry has locked it yet
    except OSError as e:
        unlocked(ctx, folder, e)
        return True
    try:
        fcntl.flock(fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return False
    except OSError as e:
        os.close(fd)
        unlocked(ctx, folder, e)
        return True
    ctx.locks[i] = fd
    return True


def unlocked(ctx, folder, error):
    if not ctx.lock_warned:
        warn("%s: cannot lock the entries (%s): overlapping runs of one entry are not kept apart"
             % (folder, error.strerror))
        ctx.lock_warned = True


def unlock_entry(ctx, i):
    fd = ctx.locks.pop(i, None)
    if fd is not None:
        os.close(fd)


# --- Running entries --------------------------------------------------------

# An entry whose program runs: where, since when, and with what.
Run = collections.namedtuple("Run", "index entry folder work proc start_utc started missing")


def unfinished(ctx, i, why):
    write_atomically(entry_file(ctx.results, i, "unfinished"), [why])


def settled(ctx, i, waited):
    """True or False when entry I needs no run or cannot run, None when it is
    to run. It needs none when it succeeded (unless --force), or when it has
    a row and this run WAITED for another run of it, whose result that is.
    A failed entry runs again; so does one whose row is not whole."""
    entry = ctx.entries[i]
    result = entry_result(ctx, ctx.results, i, entry)
    if result.row is not None and waited:
        say("entry %d (%s): %s by the run it waited for (%s/%d.csv)"
            % (i, entry.name, "done" if result.succeeded else "failed", ctx.results, i))
        return result.succeeded
    if result.succeeded and not ctx.force:
        say("entry %d (%s): already done (%s/%d.csv; --force runs it again)" % (i, entry.name, ctx.results, i))
        return True
    if result.why not in (None, NO_ROW):
        say("entry %d (%s): runs again: %s" % (i, entry.name, result.why))
    if not executable(entry.program):
        unfinished(ctx, i, "no executable program %s on %s" % (entry.program, HOST))
        warn("entry %d (%s): %s is not an executable program" % (i, entry.name, entry.program))
        return False
    return None


def launch(ctx, i):
    """Starts the program of entry I. It runs in an empty folder and writes
    into the run folder: a build that ignores --out leaves its files where it
    runs."""
    entry = ctx.entries[i]
    # The earlier result goes first: from here until this run's row is in
    # place the entry has none, and a row always comes with its own summary.
    for kind in ("csv", "json"):
        remove(entry_file(ctx.results, i, kind))
    folder = os.path.join(ctx.scratch, "run-%d" % i)
    work = os.path.join(ctx.scratch, "work-%d" % i)
    for path in (folder, work):
        remove(path)
        os.makedirs(path)
    missing = ["the %s file %s" % (what, path) for what, path in
               (("filters", entry.filters), ("trace", entry.trace)) if not readable_file(path)]
    args = [entry.program, "--filters", entry.filters, "--trace", entry.trace, "--out", folder,
            "--no-pause", "--summary-json", folder + "/summary.json"]
    if not ctx.keep_display:
        args += ["--display", "none"]
    args += split_options(entry.options)
    start_utc, started = utc_now(), time.monotonic()
    with open(os.path.join(folder, "console.txt"), "wb") as out, \
            open(os.path.join(folder, "stderr.txt"), "wb") as err:
        try:
            proc = subprocess.Popen(args, cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        except OSError as e:
            err.write(("%s: cannot run: %s\n" % (entry.program, e.strerror)).encode("utf-8", "surrogateescape"))
            proc = None
    return Run(i, entry, folder, work, proc, start_utc, started, missing)


def exit_status(proc):
    if proc is None:
        return 126
    return 128 - proc.returncode if proc.returncode < 0 else proc.returncode


def program_wrote(path):
    """The first 200 bytes the program wrote on stderr, on one line."""
    with open(path, "rb") as f:
        head = f.read(200).decode("utf-8", "surrogateescape")
    return head.replace("\0", "").replace("\n", " ").rstrip(" ")


def finish(ctx, run):
    """Leaves the row and JSON summary of a run that ended in the results
    folder (and its run folder, with --keep). True when the run succeeded."""
    i, entry, folder = run.index, run.entry, run.folder
    wall = "%.3f" % (time.monotonic() - run.started)
    status = exit_status(run.proc)
    summary = os.path.join(folder, "summary.json")
    fields, error = {}, ""
    if os.listdir(run.work):
        error = ("the program wrote its files where it ran, not into --out: it does not take the options"
                 " the sweep gives (a build older than them?)")
    elif status != 0:
        error = "the program exited with status %d" % status
    elif not os.path.isfile(summary):
        error = "the program wrote no JSON summary"
    else:
        try:
            fields = summary_fields(summary)
        except ValueError as e:
            error = str(e).replace(folder + "/", "")
    if error:
        fields = {}
        if run.missing:
            error = "cannot read %s; %s" % (", ".join(run.missing), error)
        stderr = os.path.join(folder, "stderr.txt")
        if os.path.getsize(stderr) > 0:
            error += "; the program wrote: " + program_wrote(stderr)
    # Without a summary, the sweep's own host and start.
    fields = dict({"host": HOST, "start_utc": run.start_utc}, **fields)
    fields.update(entry_fields(entry))
    fields.update(wall_s=wall, exit_status=str(status), error=error)
    row = csv_line([fields.get(name, "") for name in ctx.header])
    if ctx.keep:
        keep_run(ctx, i, folder)
    # The summary before the row: a row in place always has its summary.
    if os.path.isfile(summary):
        copy_atomically(summary, entry_file(ctx.results, i, "json"))
    write_atomically(entry_file(ctx.results, i, "csv"), [ctx.row_header, row])
    remove(entry_file(ctx.results, i, "unfinished"))
    unlock_entry(ctx, i)
    remove(folder)
    remove(run.work)
    if error:
        say("entry %d (%s): failed: %s" % (i, entry.name, error))
        return False
    say("entry %d (%s): done in %s s" % (i, entry.name, wall))
    return True


def keep_run(ctx, i, folder):
    """The run folder goes to I.run in the results folder, copied under a
    temporary name first."""
    kept = entry_file(ctx.results, i, "run")
    tmp = temporary_name(kept)
    remove(tmp)
    shutil.copytree(folder, tmp, symlinks=True)
    remove(kept)
    os.rename(tmp, kept)


def stop(ctx, running, signum):
    """A signal while entries run: stop their programs, say why the entries
    have no row, and leave the way the signal would."""
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    name = signal.Signals(signum).name
    for run in running.values():
        if run.proc is not None and run.proc.poll() is None:
            run.proc.terminate()
    for i, run in sorted(running.items()):
        if run.proc is not None:
            run.proc.wait()
        unfinished(ctx, i, "stopped by %s on %s at %s" % (name, HOST, utc_now()))
        remove(run.folder)
        remove(run.work)
        warn("entry %d: stopped by %s" % (i, name))
    sys.exit(128 + signum)


def arrived_signals(fd, timeout):
    """The signals noted on the wake-up pipe since the last call, waiting up
    to TIMEOUT seconds (None: without end) for the first."""
    select.select([fd], [], [], timeout)
    seen = set()
    while True:
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            return seen
        seen.update(chunk)


def run_entries(ctx, indices, jobs):
    """Runs the entries, JOBS at a time, printing a line as each one ends.
    True when every one succeeded.

    Every signal is noted on a pipe by the interpreter as it arrives and read
    here between two steps, never in the middle of one: a run that ends is
    recorded whole, and a stop signal always wins over the end of a program
    that it killed, so a stopped entry never leaves a failed row."""
    wake_read, wake_write = os.pipe()
    for fd in (wake_read, wake_write):
        os.set_blocking(fd, False)
    previous = signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
    for s in STOP_SIGNALS + (signal.SIGCHLD,):
        signal.signal(s, lambda *_: None)
    pending = collections.deque(indices)
    waiting = []  # entries whose lock another run holds, polled
    running = {}
    all_ok = True
    try:
        while pending or waiting or running:
            for i in list(waiting):
                if len(running) < jobs and lock_entry(ctx, ctx.results, i):
                    waiting.remove(i)
                    all_ok &= begin(ctx, i, True, running)
            while pending and len(running) < jobs:
                i = pending.popleft()
                if lock_entry(ctx, ctx.results, i):
                    all_ok &= begin(ctx, i, False, running)
                else:
                    waiting.append(i)
                    say("entry %d (%s): waiting for another run of it (%s/%d.lock)"
                        % (i, ctx.entries[i].name, ctx.results, i))
            arrived = arrived_signals(wake_read, 0.2 if waiting else None if running else 0)
            stops = [s for s in STOP_SIGNALS if s in arrived]
            if stops:
                stop(ctx, running, stops[0])
            for i, run in list(running.items()):
                if run.proc is None or run.proc.poll() is not None:
                    del running[i]
                    all_ok &= finish(ctx, run)
    finally:
        signal.set_wakeup_fd(previous)
        end_on_signals()
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        os.close(wake_read)
        os.close(wake_write)
    return all_ok


def begin(ctx, i, waited, running):
    """Entry I, whose lock this run holds, is started or settled; False when
    it is settled as failed."""
    ok = settled(ctx, i, waited)
    if ok is None:
        running[i] = launch(ctx, i)
        return True
    unlock_entry(ctx, i)
    return ok


def end_on_signals():
    """Outside the runs, a stop signal ends the sweep (its scratch folder is
    removed on the way out) with the status a shell gives a signal's end."""
    def end(signum, _frame):
        sys.exit(128 + signum)
    for s in STOP_SIGNALS:
        signal.signal(s, end)


# --- Merge and charts -------------------------------------------------------


def merge(ctx, folder, out_arg):
    """Joins the rows of results folder FOLDER into OUT.csv in manifest order,
    draws the charts, and ends with the counts. Returns the numbers of failed
    and missing entries."""
    out = csv_path(out_arg)
    if not os.path.isfile(os.path.join(folder, "manifest.csv")):
        fail("%s/manifest.csv: no such file: %s is not a results folder of a sweep" % (folder, folder))
    try:
        entries = recorded_entries(folder)
    except (OSError, TypeError):
        fail(folder + ": the merge failed")
    rows, succeeded, failed, missing = [ctx.row_header], [], 0, 0
    for i, entry in enumerate(entries):
        if lock_entry(ctx, folder, i, exclusive=False):
            result = entry_result(ctx, folder, i, entry)
            unlock_entry(ctx, i)
            why = result.why
        else:
            result, why = None, "being run now (%s/%d.lock is held)" % (folder, i)
        if why == NO_ROW:
            why = first_line(entry_file(folder, i, "unfinished")) or "no result yet (not run, or still running)"
        if why:
            missing += 1
            warn("entry %d (%s): missing: %s" % (i, entry.name, why))
            continue
        rows.append(result.row)
        fields = row_fields(ctx, result.row)
        if result.succeeded:
            fields.update(measured_time(entry_file(folder, i, "json")))
            succeeded.append(fields)
        else:
            failed += 1
            warn("entry %d (%s): failed, exit status %s: %s" % (i, entry.name, fields["exit_status"], fields["error"]))
    write_atomically(out, rows)
    say(out)
    draw_charts(ctx, out, succeeded)
    say("%d entries: %d succeeded, %d failed, %d missing" % (len(entries), len(rows) - 1 - failed, failed, missing))
    return failed, missing


def draw_charts(ctx, out, succeeded):
    """Bar charts of the runs of OUT.csv that succeeded, their rows by column
    name in SUCCEEDED, and their figures against the rule count."""
    if shutil.which("gnuplot") is None:
        fail("gnuplot is missing, so no charts were drawn: install the Debian package gnuplot-nox"
             " (tools/ensure-deps.sh gnuplot-nox)")
    if not succeeded:
        warn("no run succeeded: no charts")
        return
    base = out[:-len(".csv")] if out.endswith(".csv") else out
    bars = os.path.join(ctx.scratch, "bars.vars")
    write_atomically(bars, ["N = %d" % len(succeeded)])
    for chart in figures.BARS:
        data = os.path.join(ctx.scratch, chart.file + ".dat")
        write_atomically(data, [bar_label(row["name"]) + "\t" + bar_value(row, chart.name) for row in succeeded])
        gnuplot("sweep-bars.gp", data, "%s-%s.png" % (base, chart.file), chart.title, chart.axis, bars)
    for chart in figures.BARS:
        say("%s-%s.png" % (base, chart.file))
    draw_by_size(ctx, base, by_size(succeeded))


# The longest name of a bar, so that the bars keep the chart's width.
BAR_LABEL = 24


def bar_label(name):
    """An entry's name on one line, shortened in the middle past BAR_LABEL
    characters: the set's name leads and the run's number ends it."""
    name = re.sub("[\t\r\n]", " ", name)
    if len(name) <= BAR_LABEL:
        return name
    keep = BAR_LABEL - 3
    return name[:keep - keep // 3] + "..." + name[len(name) - keep // 3:]


def bar_value(row, name):
    """A bar's value: a column of the row, or one over the run's packets (0
    without packets, as the reports give the mean of an empty trace)."""
    if not name.endswith(figures.PER_PACKET):
        return row[name]
    packets = int(row["packets"])
    return "%.6g" % (float(row[name[:-len(figures.PER_PACKET)]]) / packets if packets else 0)


def gnuplot(script, *args):
    status = subprocess.call(["gnuplot", "-c", os.path.join(PLOT_DIR, script)] + list(args))
    if status != 0:
        sys.exit(status)


def measured_time(path):
    """The measured time per packet of the summary PATH of a run that
    succeeded (it has been read before), None where it has none."""
    with open_text(path) as f:
        summary = json.load(f)
    out = {}
    for fig in figures.PACKET_NS:
        v = figures.lookup(summary, fig.key)
        out[fig.column] = v if isinstance(v, (int, float)) and not isinstance(v, bool) else None
    return out


def run_figures(row):
    """The figures of one run that succeeded that are drawn against the rule
    count, None where it has none: per packet, as traces differ in length
    (none without packets), and the memory per rule (none from a program
    whose summary does not give it)."""
    packets = int(row["packets"])

    def per_packet(value):
        return value / packets if packets else None

    held = row["bytes_per_rule"]
    out = {"visits_per_packet": per_packet(float(row["visits_sum"])),
           # Classification plus splay as the reports count them: each
           # timed step charged the slowest of the five fields.
           "core_ns_per_packet": per_packet(float(row["total_time_sum"]) * 1e6),
           "build_ms": float(row["build_time_sum"]),
           "bytes_per_rule": float(held) if held else None}
    # The time measured around each packet's whole classification; none
    # without packets.
    out.update((fig.column, row[fig.column] if packets else None) for fig in figures.PACKET_NS)
    return out


def by_size(rows):
    """The runs grouped by family and rule count, each group as (family,
    rules, runs, spreads): its number of runs and the spread of each figure
    over them, by name. The families in the order of their first run, each
    by rule count."""
    groups = collections.OrderedDict()
    for row in rows:
        family = re.sub("[\t\r\n]", " ", row["family"])
        groups.setdefault((family, int(row["rules"])), []).append(run_figures(row))
    first = {}
    for family, _ in groups:
        first.setdefault(family, len(first))
    ordered = sorted(groups.items(), key=lambda group: (first[group[0][0]], group[0][1]))
    names = figures.names(figures.BY_SIZE) + figures.columns(figures.PACKET_NS)
    return [(family, rules, len(runs), {what: spread(run[what] for run in runs) for what in names})
            for (family, rules), runs in ordered]


def spread(values):
    """The mean, the smallest and the largest of the values given, or None
    when there are none."""
    values = [v for v in values if v is not None]
    return (sum(values) / len(values), min(values), max(values)) if values else None


def draw_by_size(ctx, base, groups):
    """OUT-by-size.csv, a row per family and rule count with the mean,
    smallest and largest of each figure over its runs, and a chart of each
    figure against the rule count."""
    header = ["family", "rules", "runs"]
    for what in figures.names(figures.BY_SIZE):
        header += [what + "_mean", what + "_min", what + "_max"]
    # The measured time, added since: the mean over the group's runs of each.
    header += figures.columns(figures.PACKET_NS)
    lines = [csv_line(header)]
    for family, rules, runs, spreads in groups:
        fields = [family, str(rules), str(runs)]
        for what in figures.names(figures.BY_SIZE):
            spread_of = spreads[what]
            fields += ["%.6g" % v for v in spread_of] if spread_of else ["", "", ""]
        for what in figures.columns(figures.PACKET_NS):
            fields.append("%.6g" % spreads[what][0] if spreads[what] else "")
        lines.append(csv_line(fields))
    write_atomically(base + "-by-size.csv", lines)
    say(base + "-by-size.csv")
    p50, p99 = figures.columns(figures.PACKET_NS)[1:]
    for chart in figures.BY_SIZE + (figures.PACKET_NS_CHART,):
        png = "%s-by-size-%s.png" % (base, chart.file)
        series = [p50, p99] if chart is figures.PACKET_NS_CHART else [chart.name]
        if draw_figure(ctx, groups, series, png, chart.title, chart.axis):
            say(png)
        else:
            remove(png)
            warn("no run has the %s: no chart %s" % (chart.name.replace("_", " "), png))


def draw_figure(ctx, groups, series, png, title, label):
    """The chart of figures against the rule count, a line per family and
    figure of SERIES (one, or a median with a tail drawn dashed beside it);
    False when no run has them. A log scale takes rule counts above 0 only;
    the y axis too is logarithmic when every value is above 0 and the largest
    more than ten times the smallest."""
    blocks, sizes, values = collections.OrderedDict(), set(), []
    for family, rules, _, spreads in groups:
        if rules <= 0 or any(spreads[what] is None for what in series):
            continue
        # A block's first line names its lines, in the columns gnuplot takes
        # their titles from: the family, with each figure's statistic when
        # there are two (columns 1 and 5).
        if len(series) == 1:
            head = family + "\tmean\tmin\tmax"
        else:
            head = "%s, %s\tmean\tmin\tmax\t%s, %s\tmean\tmin" % (
                family, series[0].rsplit("_", 1)[1], family, series[1].rsplit("_", 1)[1])
        blocks.setdefault(family, [head])
        blocks[family].append("\t".join(["%d" % rules] + ["%.6g" % v for what in series for v in spreads[what]]))
        sizes.add(rules)
        values += [v for what in series for v in spreads[what]]
    if not blocks:
        return False
    data = os.path.join(ctx.scratch, "by-size.dat")
    # gnuplot's index counts blocks two blank lines apart.
    write_atomically(data, ["\n\n\n".join("\n".join(block) for block in blocks.values())])
    log_y = min(values) > 0 and max(values) > 10 * min(values)
    ticks = ", ".join(map(str, sorted(sizes))) if len(sizes) <= 12 else ""
    numbers = os.path.join(ctx.scratch, "by-size.vars")
    write_atomically(numbers, ["F = %d" % len(blocks), "LOGY = %d" % log_y,
                               "XMIN = %.6g" % (min(sizes) / 1.3), "XMAX = %.6g" % (max(sizes) * 1.3),
                               'XTICS = "%s"' % ticks] + (["PAIR = 1"] if len(series) > 1 else []))
    gnuplot("sweep-by-size.gp", data, png, title, label, numbers)
    return True


# --- The modes --------------------------------------------------------------


def sweep_locally(ctx, manifest, out_arg):
    """Runs every entry of the normalized manifest, ctx.jobs at a time, then
    merges into OUT.csv."""
    if not re.fullmatch(r"[1-9][0-9]*", ctx.jobs):
        fail('%s: -j takes a positive number, not "%s"' % (NAME, ctx.jobs))
    if shutil.which("gnuplot") is None:
        fail("gnuplot is missing: install the Debian package gnuplot-nox (tools/ensure-deps.sh gnuplot-nox)")
    out = csv_path(out_arg)
    if ctx.keep and not ctx.results:
        fail("--keep keeps the run folders in the --results folder: give one")
    results = ctx.results or os.path.join(ctx.scratch, "results")
    programs = [next(csv.reader([line]))[4] for line in manifest[1:]]
    for program in dict.fromkeys(programs):
        if not executable(program):
            fail("%s: no executable splaycls; build it first (cmake --build build --target splaycls)"
                 " or set SPLAYCLS_EXE" % program)
    record_manifest(ctx, results, manifest)
    ctx.results = folder_path(results)
    ctx.entries = recorded_entries(ctx.results)
    run_entries(ctx, range(len(ctx.entries)), int(ctx.jobs))
    failed, missing = merge(ctx, ctx.results, out)
    return 1 if failed or missing else 0


def one_entry(ctx):
    """--index and --prepare: the manifest recorded in the results folder,
    then entry I run alone, or the number of entries printed."""
    record_manifest(ctx, ctx.results, normalize_manifest(ctx.manifest))
    ctx.results = folder_path(ctx.results)
    ctx.entries = recorded_entries(ctx.results)
    n = len(ctx.entries)
    if ctx.prepare:
        say(str(n))
        return 0
    if not re.fullmatch(r"0|[1-9][0-9]*", ctx.index) or int(ctx.index) >= n:
        fail('--index takes an entry number from 0 to %d, not "%s"' % (n - 1, ctx.index))
    return 0 if run_entries(ctx, [int(ctx.index)], 1) else 1


def sweep_folders(ctx, out_arg, folders):
    absent = [f for f in folders if not os.path.isdir(f)]
    for folder in absent:
        warn(folder + ": no such input folder")
    if absent:
        fail("nothing was run")
    listed = os.path.join(ctx.scratch, "folders.csv")
    write_atomically(listed, folder_manifest(folders))
    return sweep_locally(ctx, normalize_manifest(listed), out_arg)


def parse_command_line(argv):
    parser = argparse.ArgumentParser(prog=NAME, usage=USAGE.format(NAME), add_help=False, allow_abbrev=False)
    parser.add_argument("-j", dest="jobs", default=str(len(os.sched_getaffinity(0))))
    for option in ("--manifest", "--index", "--results", "--merge"):
        parser.add_argument(option, default="")
    for flag in ("--force", "--keep", "--keep-display", "--prepare"):
        parser.add_argument(flag, action="store_true")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    ctx, unknown = parser.parse_known_args(argv)
    if unknown:
        warn("unknown option " + unknown[0])
        usage()
    if ctx.args[:1] == ["--"]:
        ctx.args = ctx.args[1:]
    return ctx


def main(argv):
    end_on_signals()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="surrogateescape", line_buffering=True)
    os.environ["LC_ALL"] = "C"
    ctx = parse_command_line(argv)
    args = ctx.args
    if ctx.merge:
        if len(args) != 1 or ctx.manifest or ctx.index or ctx.results or \
                ctx.prepare or ctx.force or ctx.keep or ctx.keep_display:
            usage()
    elif ctx.index or ctx.prepare:
        if args or not ctx.manifest or not ctx.results or (ctx.index and ctx.prepare):
            usage()
    elif ctx.manifest:
        if len(args) != 1:
            usage()
    elif len(args) < 2:
        usage()
    ctx.header = figures.columns(figures.ENTRY + ROW_FIGURES)
    ctx.row_header = ",".join(ctx.header)
    ctx.locks, ctx.lock_warned = {}, False
    ctx.scratch = tempfile.mkdtemp(prefix="splaycls-sweep.", dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        if ctx.merge:
            return 1 if merge(ctx, ctx.merge, args[0])[1] else 0
        if ctx.index or ctx.prepare:
            return one_entry(ctx)
        if ctx.manifest:
            return sweep_locally(ctx, normalize_manifest(ctx.manifest), args[0])
        return sweep_folders(ctx, args[0], args[1:])
    except OSError as e:
        fail("%s: %s" % (e.filename, e.strerror) if e.filename else str(e))
    finally:
        shutil.rmtree(ctx.scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
