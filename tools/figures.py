"""The figures the scripts read, in one table: for each, its column in the
sweep's table (and in tools/plot/parse-run.sh's), its key in the JSON summary,
its label and unit on a chart, its kind, and where a report file prints it.
The sweep, the charts, the run parser, the bench scripts and the study take
their columns, keys and labels from here, so that a figure is named once.

Kinds:
  count  a whole number, printed as one
  real   a number the summary holds exactly and the reports print with six
         significant digits, as a double is printed
  time   a measured duration: a real that differs from run to run
  load   the machine's load average: a real that differs from run to run
  text   a text

Standard library only; tools/results.py, tools/sweep.py and the scripts of
tools/plot/, bench/ and tools/studies/ import it. Run as a script it prints
the columns of one table, for shell scripts:

  tools/figures.py run|row|by-size            the columns, one to a line
  tools/figures.py values SUMMARY COLUMN...    those figures of a JSON summary,
                                               blank-separated on one line
"""

import collections
import json
import sys

# A figure. KEY is its dotted path in the JSON summary (None: the summary does
# not hold it). REPORT is (file, label, occurrence) when a report file prints
# it after that label (the label exactly as the program writes it, leading
# blanks included; the occurrence counts from 1, as two labels of
# searchFile.txt stand for five trees). OPTIONAL is the key (the figure's own
# or one above it) whose absence leaves the column empty instead of making
# the summary unreadable; FALLBACK a key read when KEY is absent. EXACT figures are printed as the
# summary holds them (the shortest text that reads back as the same number),
# as no report prints them; the others as the reports print them.
Figure = collections.namedtuple("Figure", "column key label unit kind report optional fallback exact")
Figure.__new__.__defaults__ = (None, None, None, False)

MEASURED = ("time", "load")
TREES = ("src", "des", "sp", "dp", "pro")
# The policies of --compare, in the order of their columns. A summary names
# the ones it compared as members of its "compare" object; the columns stay
# these whatever a summary holds, empty for a policy it lacks. The columns of
# the baselines (list, tss) come after the load, at the end of the row, so
# that the columns before them keep their places.
POLICIES = ("splay", "frozen", "balanced", "linear", "list", "tss")
BASELINES = ("list", "tss")
# What the reports' times are, wherever one is shown outside the reports.
REPORTS_TIME = "as the reports count it: the slowest of the five fields"
# The time the program measures around each packet's whole classification.
MEASURED_TIME = "measured time per packet"

SEARCH = "searchFile.txt"
MEMORY = "memorry.txt"
TIME = "timeFile.txt"
# The report files that hold labelled figures, in the order they are read.
REPORTS = (SEARCH, MEMORY, TIME)

# The node visits, accesses and times of one kind: sum, average, minimum and
# maximum (the summary calls the average "average").
STATS = (("sum", "sum"), ("avg", "average"), ("min", "min"), ("max", "max"))


def _trees(column, key, label, unit, labels=None):
    """One figure per tree; LABELS gives each tree's report label and
    occurrence, in the order of TREES."""
    return [Figure(column % t, key % t, label % t, unit, "count",
                   (labels[k][0], labels[k][1], labels[k][2]) if labels else None)
            for k, t in enumerate(TREES)]


def _stats(prefix, key, label, unit, kind, labels, which=STATS, average=None):
    """The sum, average, minimum and maximum of one measure, as REPORT labels
    give them (None: no report holds that one); AVERAGE is the kind of the
    average when it is not KIND."""
    out = []
    for (suffix, name), report in zip(which, labels):
        column = "%s_%s" % (prefix, suffix)
        out.append(Figure(column, "%s.%s" % (key, name), "%s, %s" % (label, name), unit,
                          average if average and suffix == "avg" else kind, report))
    return out


# The figures of one run, in the columns of tools/plot/parse-run.sh and of
# the sweep's rows after the entry. Those without a REPORT are derived from
# the report files by tools/plot/parse_run.py.
RUN = (
    [Figure("rules", "rules", "rules", "rules", "count"),
     Figure("packets", "packets", "packets", "packets", "count")]
    + _trees("nodes_%s", "trees.%s.nodes", "nodes of the %s tree", "nodes")
    + [Figure("nodes_total", "nodes", "nodes of the five trees", "nodes", "count", (MEMORY, " totall node: ", 1))]
    + _trees("height_build_%s", "trees.%s.height_after_build", "height of the %s tree after the build", "levels",
             [(SEARCH, " hieght src(1) creat:", 1), (SEARCH, " hieght des(1) creat :", 1),
              (SEARCH, " hieght src(1) crate:", 1), (SEARCH, " hieght des(1)crate :", 1),
              (SEARCH, " hieght pro(1) create :", 1)])
    + _trees("height_search_%s", "trees.%s.height_after_search", "height of the %s tree after the search", "levels",
             [(SEARCH, " hieght src bad az search:", 1), (SEARCH, " hieght des bad az search:", 1),
              (SEARCH, " hieght src bad az search:", 2), (SEARCH, " hieght des bad az search:", 2),
              (SEARCH, " hieght src bad az search:", 3)])
    + _stats("visits", "visits", "node visits per packet", "visits", "count", (None,) * 4, average="real")
    + _stats("classify_access", "access.classify", "classification accesses", "accesses", "count",
             [(SEARCH, "sume access cllassifay: ", 1), (SEARCH, "Average access cllassifay: ", 1),
              (SEARCH, "Min access cllasifay: ", 1), (SEARCH, "Max access classifay: ", 1)])
    + _stats("splay_access", "access.splay", "splay accesses", "accesses", "count",
             [(SEARCH, "sum access splay:", 1), (SEARCH, "average access splay:", 1),
              (SEARCH, "min access splay:", 1), (SEARCH, "max access splay:", 1)])
    + _stats("total_access", "access.total", "classification plus splay accesses", "accesses", "count",
             [(SEARCH, "sum access classify+rotation:", 1), (SEARCH, "average access classifiy+rotation:", 1),
              (SEARCH, "Min access classifiy+rotation: ", 1), (SEARCH, "Max access classifiy+rotation: ", 1)])
    + [Figure("rotations", "rotations", "rotations during classification", "rotations", "count",
              (SEARCH, "rotat: ", 1)),
       Figure("matched", "matched", "packets that matched a rule", "packets", "count"),
       Figure("not_matched", "not_matched", "packets that matched no rule", "packets", "count"),
       Figure("memory_total", "memory_bytes", "memory charged to the trees", "bytes", "count",
              (MEMORY, " total memorry space:", 1))]
    + _stats("build_time", "times_ms.build", "tree build time", "ms", "time",
             [(TIME, "total time creat tree(preprosse) : ", 1), (TIME, "avg time creat tree(preprosse) : ", 1)],
             STATS[:2])
    + _stats("splay_time", "times_ms.splay", "per-packet splay time, " + REPORTS_TIME, "ms", "time",
             [(TIME, "sum time  tree allsplay: ", 1), (TIME, "average time  tree allsplay: ", 1),
              (TIME, "min time  tree splay: ", 1), (TIME, "max time  tree splay: ", 1)])
    + _stats("classify_time", "times_ms.classify", "per-packet classification time, " + REPORTS_TIME, "ms", "time",
             [(TIME, "total time cllasifiy : ", 1), (TIME, "Average time cllasifiy: ", 1),
              (TIME, "min time classifay: ", 1), (TIME, "max time cllasiy: ", 1)])
    + _stats("total_time", "times_ms.total", "classification plus splay time, " + REPORTS_TIME, "ms", "time",
             [(TIME, "total time cllasifiy+splay : ", 1), (TIME, "Average time cllasifiy+ splay: ", 1)],
             STATS[:2])
)

# Figures the reports print that no column holds as such: the memory charge
# of each tree, from which parse_run.py counts its nodes (CHARGE bytes a node).
CHARGE = 80
TREE_MEMORY = _trees("memory_%s", "trees.%s.memory_bytes", "memory charged to the %s tree", "bytes",
                     [(MEMORY, " memorry space src:", 1), (MEMORY, "  memorry space des:", 1),
                      (MEMORY, "  memorry space sp:", 1), (MEMORY, "  memorry space dp:", 1),
                      (MEMORY, "  memorry space pro:", 1)])

# The repetition reports: per tree its file, and the labels of the fewest,
# average and most nodes holding a rule (the number after each label, up to
# the separator "     ,"). Their "Rule " lines give each rule's count.
REPEAT_FILES = ("numberOfRepeatRuleFileSrc.txt", "numberOfRepeatRuleFiledes.txt", "numberOfRepeatRuleFilesp.txt",
                "numberOfRepeatRuleFiledp.txt", "numberOfRepeatRuleFilepro.txt")
_REPEAT_LABELS = (
    ("The Min of Number Of Repeat Rule in Source AVL Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in Source AVL Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in Source AVL Tree Nodes is     : "),
    ("The Min of Number Of Repeat Rule in des  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in des  Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in des  Tree Nodes is     : "),
    ("The Min of Number Of Repeat Rule in sp Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in sp Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in sp Tree Nodes is     : "),
    ("The Min of Number Of Repeat Rule in dp  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in dp Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in dpTree Nodes is     : "),
    ("The Min of Number Of Repeat Rule inprotocol  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in protocol Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in protocol Tree Nodes is     : "),
)
# Per tree, in the order of TREES: its fewest, average and most.
REPEATS = [[Figure("repeat_%s_%s" % (stat, t), "trees.%s.repeat_%s" % (t, key),
                   "nodes holding a rule in the %s tree, %s" % (t, key), "nodes", "real",
                   (REPEAT_FILES[k], labels[j], 1))
            for j, (stat, key) in enumerate((("min", "min"), ("avg", "average"), ("max", "max")))]
           for k, (t, labels) in enumerate(zip(TREES, _REPEAT_LABELS))]

# The columns of a row before the figures: the entry, as the manifest gives it.
ENTRY = [Figure(c, None, c, "", "text") for c in ("name", "filters", "trace", "options", "program")]

# The columns after the figures: those of the run, then those added since
# (each group at the end, so that the columns before keep their places).
RUN_FACTS = [
    Figure("capacity", "run.max_rules", "rule capacity", "rules", "count", fallback="program.max_rules"),
    Figure("version", "program.version", "program version", "", "text"),
    Figure("host", "run.host", "host", "", "text"),
    Figure("start_utc", "run.start_utc", "start, UTC", "", "text"),
    Figure("wall_s", None, "wall time of the whole process", "s", "time"),
    Figure("exit_status", None, "exit status", "", "count"),
    Figure("error", None, "why the row has no figures", "", "text"),
]
MEMORY_FACTS = [
    Figure("family", None, "family", "", "text"),
    Figure("tree_bytes", "memory.tree_bytes", "bytes the trees hold", "bytes", "count", optional="memory"),
    Figure("bytes_per_rule", "memory.bytes_per_rule", "bytes the trees hold per rule", "bytes", "real",
           optional="memory"),
]


def _policy_tails(p):
    """One policy's visits and times, p50 and p99, and its differences."""
    section = "compare." + p
    out = []
    for stat in ("p50", "p99"):
        out.append(Figure("%s_visits_%s" % (p, stat), "%s.visits.%s" % (section, stat),
                          "%s: node visits per packet, %s" % (p, stat), "visits", "count", optional=section,
                          exact=True))
    for stat in ("p50", "p99"):
        out.append(Figure("%s_ns_%s" % (p, stat), "%s.ns_per_packet.%s" % (section, stat),
                          "%s: %s, %s" % (p, MEASURED_TIME, stat), "ns", "time", optional=section,
                          exact=True))
    out.append(Figure(p + "_differences", section + ".differences",
                      "%s: packets whose rule differs from splay's" % p, "packets", "count", optional=section,
                      exact=True))
    return out


def _tails():
    """The tails of the run and, per policy, of --compare; then the load,
    then the baselines of --compare.
    Each is empty where the summary lacks it: a run without --compare, a
    policy a run did not compare, a program that records no load."""
    out = []
    for stat in ("p50", "p99"):
        out.append(Figure("visits_" + stat, "visits." + stat, "node visits per packet, " + stat, "visits", "count",
                          optional="visits." + stat, exact=True))
    for stat in ("p50", "p99"):
        out.append(Figure("packet_ns_" + stat, "packet_ns." + stat, MEASURED_TIME + ", " + stat, "ns",
                          "time", optional="packet_ns", exact=True))
    for p in POLICIES:
        if p not in BASELINES:
            out += _policy_tails(p)
    for when in ("start", "end"):
        out.append(Figure("load_" + when, "run.load." + when, "1-minute load average at the %s of the run" % when,
                          "", "load", optional="run.load", exact=True))
    for p in BASELINES:
        out += _policy_tails(p)
    return out


TAILS = _tails()

# Every column of a sweep's row, in order.
ROW = ENTRY + RUN + RUN_FACTS + MEMORY_FACTS + TAILS

BY_COLUMN = {f.column: f for f in ROW + TREE_MEMORY}


def figure(column):
    return BY_COLUMN[column]


def columns(table):
    return [f.column for f in table]


def names(charts):
    return [c.name for c in charts]


def is_real(fig):
    """A number that need not be whole: a real, a time or a load."""
    return fig.kind in ("real",) + MEASURED


# --- Charts ------------------------------------------------------------------

# A chart of a sweep: its name (in the chart's file name), its title and the
# label of its value axis.
Chart = collections.namedtuple("Chart", "name file title axis")

# The bar charts of a sweep, a bar per run, of these columns; a name ending
# in "_per_packet" is the column before it divided by the run's packets, as
# traces differ in length.
BARS = (
    Chart("visits_avg", "visits", "Average node visits per packet", "node visits per packet (count, mean over the trace)"),
    Chart("rotations_per_packet", "rotations", "Rotations per packet during classification",
          "rotations per packet (count, mean over the trace)"),
)
PER_PACKET = "_per_packet"

# The figures of a sweep against the rule count: the name of each in
# OUT-by-size.csv, its chart's file name, title and axis label.
BY_SIZE = (
    Chart("visits_per_packet", "visits", "Node visits per packet by rule count",
          "node visits per packet (mean over the trace)"),
    Chart("core_ns_per_packet", "core-ns", "Classification plus splay per packet, " + REPORTS_TIME,
          "classification plus splay time per packet, ns"),
    Chart("build_ms", "build-ms", "Tree build by rule count", "tree build time, ms"),
    Chart("bytes_per_rule", "bytes-per-rule", "Memory per rule by rule count", "bytes the trees hold per rule"),
)

# The measured time per packet by rule count: OUT-by-size.csv holds the mean
# over each group's runs of each of these figures of the JSON summary, and
# its chart draws the p50 with the p99 beside it.
PACKET_NS = [Figure("packet_ns_" + stat, "packet_ns." + stat, MEASURED_TIME + ", " + stat, "ns", "time",
                    optional="packet_ns") for stat in ("mean", "p50", "p99")]
PACKET_NS_CHART = Chart("packet_ns", "packet-ns", "Measured time per packet by rule count (p50, and p99 dashed)",
                        "time of a packet's whole classification, ns")

# The --compare figures the study draws: key below compare.<policy>.
COMPARED = (("visits", "p50"), ("visits", "p99"), ("ns_per_packet", "p50"), ("ns_per_packet", "p99"))

# --- The study -------------------------------------------------------------

# Each set of tools/studies/does-splaying-pay.sh: its trace's place on the
# locality map (keys of tools/trace_complexity.py --json) and the machine it
# was measured on (keys of the run's JSON summary). A time measured while
# more threads wanted a CPU than there were CPUs is marked, as it may hold
# another process's time slices.
TRACE_MAP = (
    Figure("distinct", "distinct", "distinct headers in the trace", "headers", "count"),
    Figure("temporal", "temporal", "temporal complexity of the trace", "", "real", exact=True),
    Figure("non_temporal", "non_temporal", "non-temporal complexity of the trace", "", "real", exact=True),
)
STUDY_LOAD = (
    Figure("load_start", "run.load.start", "1-minute load average at the start of the run", "", "load",
           optional="run.load", exact=True),
    Figure("load_end", "run.load.end", "1-minute load average at the end of the run", "", "load",
           optional="run.load", exact=True),
    Figure("online_cpus", "run.online_cpus", "online CPUs", "CPUs", "count", optional="run.online_cpus"),
)
# The policy pair of the study's ratio panels: the splay trees' time over
# the best static shape of the same trees.
RATIO = ("splay", "balanced")
RATIO_POLICY = "%s/%s" % RATIO
# The panels of a row of the study's chart, left to right: the figure (key
# below compare.<policy>), whether it is the ratio, its title and its axis.
STUDY_PANELS = (
    ("visits.p50", False, "node visits per packet, median", "visits per packet (nodes, rules or probes)"),
    ("visits.p99", False, "node visits per packet, 99th percentile", "visits per packet (nodes, rules or probes)"),
    ("ns_per_packet.p50", False, "time per packet, median", "ns per packet"),
    ("ns_per_packet.p50", True, "splay / balanced time, median", "splay time / balanced time"),
    ("ns_per_packet.p99", False, "time per packet, 99th percentile", "ns per packet"),
    ("ns_per_packet.p99", True, "splay / balanced time, 99th percentile", "splay time / balanced time"),
)


# --- Reading a summary ----------------------------------------------------------


def lookup(summary, key):
    """The value at dotted KEY of a parsed JSON summary, None when absent."""
    v = summary
    for part in key.split("."):
        v = v.get(part) if isinstance(v, dict) else None
    return v


def formatted(fig, value):
    """A figure's value as the tables print it: a count as a whole number,
    a real with six significant digits (an exact figure as the summary holds
    it), a text as it is; None as empty."""
    if value is None:
        return ""
    if fig.kind == "text":
        return str(value)
    if not is_real(fig):
        return str(int(value))
    return repr(value) if fig.exact else "%.6g" % value


TABLES = {"run": RUN, "row": ROW}


def main(argv):
    if len(argv) == 1 and argv[0] in TABLES:
        print("\n".join(columns(TABLES[argv[0]])))
        return 0
    if argv == ["by-size"]:
        print("\n".join(c.name for c in BY_SIZE))
        return 0
    if len(argv) >= 3 and argv[0] == "values" and all(c in BY_COLUMN and BY_COLUMN[c].key for c in argv[2:]):
        with open(argv[1], encoding="utf-8") as f:
            summary = json.load(f)
        print(" ".join(formatted(BY_COLUMN[c], lookup(summary, BY_COLUMN[c].key)) for c in argv[2:]))
        return 0
    print("usage: figures.py run|row|by-size | values SUMMARY COLUMN...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
