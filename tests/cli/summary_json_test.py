#!/usr/bin/env python3
"""The JSON summary of real runs, against its schema and against the files the
same run wrote.

Every figure of the document is read back here from the report files, the
console and the inputs by its own label, and compared as the run printed it:
integers exactly, fractions at the precision the file shows (six significant
digits, three in the repetition reports).  The matched and not-matched counts
of a run without display equal those of the display of a full run.

    summary_json_test.py SPLAYCLS_EXE SOURCE_DIR
"""
import csv
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

import jsonschema

EXE, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SCHEMA = json.load(open(os.path.join(SOURCE, "docs", "summary.schema.json")))
MANUAL = open(os.path.join(SOURCE, "docs", "output.md"), encoding="utf-8").read()
TREES = ["src", "des", "sp", "dp", "pro"]
REPORTS = dict(zip(TREES, ["numberOfRepeatRuleFileSrc.txt", "numberOfRepeatRuleFiledes.txt",
                           "numberOfRepeatRuleFilesp.txt", "numberOfRepeatRuleFiledp.txt",
                           "numberOfRepeatRuleFilepro.txt"]))
# The repetition reports' label words differ from tree to tree.
REPEAT_LABELS = {
    "src": ("in Source AVL Tree Nodes is     : ", "in Source AVL Tree Nodes is : ",
            "in Source AVL Tree Nodes is     : "),
    "des": ("in des  Tree Nodes is     : ", "in des  Tree Nodes is : ", "in des  Tree Nodes is     : "),
    "sp": ("in sp Tree Nodes is     : ", "in sp Tree Nodes is : ", "in sp Tree Nodes is     : "),
    "dp": ("in dp  Tree Nodes is     : ", "in dp Tree Nodes is : ", "in dpTree Nodes is     : "),
    "pro": ("inprotocol  Tree Nodes is     : ", "in protocol Tree Nodes is : ",
            "in protocol Tree Nodes is     : "),
}
BUILD_HEIGHT_LABELS = dict(zip(TREES, [" hieght src(1) creat:", " hieght des(1) creat :",
                                       " hieght src(1) crate:", " hieght des(1)crate :",
                                       " hieght pro(1) create :"]))
# After the search the trees share two labels, in tree order.
SEARCH_HEIGHT_LABELS = {"src": (" hieght src bad az search:", 1),
                        "des": (" hieght des bad az search:", 1),
                        "sp": (" hieght src bad az search:", 2),
                        "dp": (" hieght des bad az search:", 2),
                        "pro": (" hieght src bad az search:", 3)}
MEMORY_LABELS = dict(zip(TREES, [" memorry space src:", "  memorry space des:",
                                 "  memorry space sp:", "  memorry space dp:",
                                 "  memorry space pro:"]))
ACCESS_LABELS = {
    "classify": ("sume access cllassifay: ", "Average access cllassifay: ",
                 "Min access cllasifay: ", "Max access classifay: "),
    "splay": ("sum access splay:", "average access splay:", "min access splay:",
              "max access splay:"),
    "total": ("sum access classify+rotation:", "average access classifiy+rotation:",
              "Min access classifiy+rotation: ", "Max access classifiy+rotation: "),
}
TIME_LABELS = {
    ("build", "sum"): "total time creat tree(preprosse) : ",
    ("build", "average"): "avg time creat tree(preprosse) : ",
    ("splay", "sum"): "sum time  tree allsplay: ",
    ("splay", "average"): "average time  tree allsplay: ",
    ("splay", "min"): "min time  tree splay: ",
    ("splay", "max"): "max time  tree splay: ",
    ("classify", "sum"): "total time cllasifiy : ",
    ("classify", "average"): "Average time cllasifiy: ",
    ("classify", "min"): "min time classifay: ",
    ("classify", "max"): "max time cllasiy: ",
    ("total", "sum"): "total time cllasifiy+splay : ",
    ("total", "average"): "Average time cllasifiy+ splay: ",
}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def after(text, label, occurrence=1, where=""):
    """The rest of the line after the occurrence-th line starting with label."""
    seen = 0
    for line in text.split("\n"):
        if line.startswith(label):
            seen += 1
            if seen == occurrence:
                return line[len(label):]
    fail(f"{where}: label {label!r} (occurrence {occurrence}) not found")
    return None


def same(what, value, printed, digits=6):
    """value (from the JSON) against the text the run printed."""
    if printed is None:
        return
    printed = printed.strip()
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        fail(f"{what}: {value!r} is not a number")
    elif isinstance(value, int) and re.fullmatch(r"-?[0-9]+", printed):
        if value != int(printed):
            fail(f"{what}: JSON {value}, printed {printed}")
    elif "%.*g" % (digits, value) != printed:
        fail(f"{what}: JSON {value} (as {'%.*g' % (digits, value)}), printed {printed}")


def read(directory, name):
    with open(os.path.join(directory, name), encoding="latin-1") as f:
        return f.read()


def leaf_keys(node, prefix=""):
    if isinstance(node, dict):
        for key, value in node.items():
            yield from leaf_keys(value, f"{prefix}.{key}" if prefix else key)
    else:
        yield prefix


def check_documented(doc):
    """Every key of the document is named in the manual's page on the output
    files, trees as <tree>, comparison policies as <policy>."""
    for key in sorted(set(leaf_keys(doc))):
        key = re.sub(r"^trees\.(src|des|sp|dp|pro)\.", "trees.<tree>.", key)
        key = re.sub(r"^inputs\.(filters|trace)\.", "inputs.<input>.", key)
        # A figure only one policy has keeps that policy's name.
        if not re.match(r"^compare\.(splay\.rotations|list\.moves|tss\.probes|tss\.rules_examined)",
                        key):
            key = re.sub(r"^compare\.(splay|frozen|balanced|linear|list|tss)\.", "compare.<policy>.", key)
        key = re.sub(r"\.visits_by_field\.(src|des|sp|dp|pro)\.", ".visits_by_field.<tree>.", key)
        key = re.sub(r"^updates\.(insert|delete)\.", "updates.<kind>.", key)
        key = re.sub(r"^compare\.<policy>\.updates\.(insert|delete)\.", "compare.<policy>.updates.<kind>.",
                     key)
        if f"`{key}`" not in MANUAL:
            fail(f"docs/output.md does not document the key `{key}`")


def check_files(doc, out_dir, console, where):
    search = read(out_dir, "searchFile.txt")
    memory = read(out_dir, "memorry.txt")
    times = read(out_dir, "timeFile.txt")
    visits = [int(line[5:]) for line in read(out_dir, "memaccessperpacket.txt").splitlines()]

    same(f"{where} packets", doc["packets"], str(len(visits)))
    same(f"{where} visits.sum", doc["visits"]["sum"], str(sum(visits)))
    same(f"{where} visits.min", doc["visits"]["min"], str(min(visits, default=0)))
    same(f"{where} visits.max", doc["visits"]["max"], str(max(visits, default=0)))
    same(f"{where} visits.average", doc["visits"]["average"],
         "%.6g" % (sum(visits) / len(visits) if visits else 0))
    same(f"{where} matched + not_matched", doc["matched"] + doc["not_matched"], str(len(visits)))
    check_tails(doc, visits, where)

    same(f"{where} nodes", doc["nodes"], after(memory, " totall node: ", where=where))
    same(f"{where} nodes (console)", doc["nodes"], after(console, "node: ", where=where))
    same(f"{where} memory_bytes", doc["memory_bytes"],
         after(memory, " total memorry space:", where=where))
    for occurrence in (1, 2):
        same(f"{where} memory_bytes (console)", doc["memory_bytes"],
             after(console, "space memorry: ", occurrence, where))
    same(f"{where} rotations", doc["rotations"], after(search, "rotat: ", where=where))
    same(f"{where} rotations (console)", doc["rotations"], after(console, "rotat:", where=where))
    same(f"{where} times_ms.search_sum", doc["times_ms"]["search_sum"],
         after(console, "max access splay:", where=where).split("\timesearchtotall:")[1])

    for kind, labels in ACCESS_LABELS.items():
        for key, label in zip(("sum", "average", "min", "max"), labels):
            same(f"{where} access.{kind}.{key}", doc["access"][kind][key],
                 after(search, label, where=where))
    for (kind, key), label in TIME_LABELS.items():
        same(f"{where} times_ms.{kind}.{key}", doc["times_ms"][kind][key],
             after(times, label, where=where))

    node_total = 0
    for tree in TREES:
        t = doc["trees"][tree]
        report = read(out_dir, REPORTS[tree])
        rule_lines = re.findall(r"^Rule [0-9]+ : ", report, re.M)
        same(f"{where} run.max_rules", doc["run"]["max_rules"], str(len(rule_lines)))
        same(f"{where} trees.{tree}.memory_bytes", t["memory_bytes"],
             after(memory, MEMORY_LABELS[tree], where=where))
        same(f"{where} trees.{tree}.nodes", t["nodes"], str(t["memory_bytes"] // 80))
        node_total += t["nodes"]
        same(f"{where} trees.{tree}.height_after_build", t["height_after_build"],
             after(search, BUILD_HEIGHT_LABELS[tree], where=where))
        label, occurrence = SEARCH_HEIGHT_LABELS[tree]
        same(f"{where} trees.{tree}.height_after_search", t["height_after_search"],
             after(search, label, occurrence, where))
        for word, key, digits in (("Min", "min", 3), ("Average", "average", 6), ("Max", "max", 3)):
            label = f"The {word} of Number Of Repeat Rule " + REPEAT_LABELS[tree][
                ("Min", "Average", "Max").index(word)]
            line = after(report, label, where=f"{where} {REPORTS[tree]}")
            if line is None:
                continue
            count, percent = re.fullmatch(r"(\S+)     ,      ?(\S+) %", line).groups()
            same(f"{where} trees.{tree}.repeat_{key}", t[f"repeat_{key}"], count, digits)
            same(f"{where} trees.{tree}.repeat_{key}_percent", t[f"repeat_{key}_percent"],
                 percent, digits)
    same(f"{where} nodes = the trees' nodes", doc["nodes"], str(node_total))
    check_memory(doc, where)


def check_memory(doc, where):
    """What the trees hold: nodes of a 32-byte record and whole 64-bit words of bitmap."""
    memory = doc["memory"]
    words = (doc["run"]["max_rules"] + 63) // 64
    same(f"{where} memory.bitmap_bytes_per_node", memory["bitmap_bytes_per_node"], str(8 * words))
    same(f"{where} memory.node_bytes", memory["node_bytes"], str(32 + 8 * words))
    same(f"{where} memory.tree_bytes", memory["tree_bytes"],
         str(doc["nodes"] * memory["node_bytes"]))
    per_rule = memory["tree_bytes"] / doc["rules"] if doc["rules"] else 0
    same(f"{where} memory.bytes_per_rule", memory["bytes_per_rule"], "%.6g" % per_rule)
    same(f"{where} memory.charged_bytes_per_node", memory["charged_bytes_per_node"], "80")
    check_store(doc, memory, words, where)


# The store's blocks: at most this many bytes of bitmaps each, and the
# alignment of every region.
STORE_BLOCK_BITMAP_BYTES = 8 << 20
STORE_ALIGNMENT = 2 << 20


def round_up(value, unit):
    return -(-value // unit) * unit


def check_store(doc, memory, words, where):
    """Bitmaps wider than 1,024 rules live in a store, with one summary bit
    per word: its figures are its slots' sizes, and what it maps is its
    blocks, whole (a header's page, a region of nodes and summaries, one of
    bitmaps), with no block more than the nodes need."""
    nodes = doc["nodes"]
    store_keys = ("bitmap_store_bytes", "bitmap_summary_bytes", "store_mapped_bytes")
    if doc["run"]["max_rules"] <= 1024:
        # Bitmaps behind their nodes: no store, and the section as before.
        for key in store_keys:
            if key in memory:
                fail(f"{where} memory.{key} present without a store")
        return
    summary_words = (words + 63) // 64
    same(f"{where} memory.bitmap_store_bytes", memory["bitmap_store_bytes"],
         str(nodes * 8 * (words + summary_words)))
    same(f"{where} memory.bitmap_summary_bytes", memory["bitmap_summary_bytes"],
         str(nodes * 8 * summary_words))
    per_block = max(1, min(STORE_BLOCK_BITMAP_BYTES // (8 * words), STORE_ALIGNMENT // 32 - 1))
    node_region = round_up((per_block + 1) * 32 + per_block * 8 * summary_words, 4096)
    bitmap_region = round_up(per_block * 8 * words, STORE_ALIGNMENT)
    # Where the nodes leave room in their 2 MB, they start on a page of their
    # own behind the header's.
    header_page = 4096 if (STORE_ALIGNMENT - (per_block + 1) * 32) // 4096 > 0 else 0
    same(f"{where} memory.store_mapped_bytes", memory["store_mapped_bytes"],
         str(-(-nodes // per_block) * (header_page + node_region + bitmap_region)))


def nearest_rank(values, share):
    """The smallest value that at least `share` of the values do not exceed."""
    ordered = sorted(values)
    if not ordered:
        return 0
    rank = max(1, -(-len(ordered) * int(share * 10) // 1000))
    return ordered[rank - 1]


def check_tails(doc, visits, where):
    """The visit percentiles from the log itself, the exact access means, and
    time percentiles in order within the exact extremes."""
    for key, share in (("p50", 50), ("p90", 90), ("p99", 99), ("p99_9", 99.9)):
        same(f"{where} visits.{key}", doc["visits"][key], str(nearest_rank(visits, share)))
    for kind in ("classify", "splay", "total"):
        access = doc["access"][kind]
        exact = access["sum"] / len(visits) if visits else 0
        if abs(access["mean"] - exact) > 1e-9 * max(1, exact) or int(access["mean"]) != access["average"]:
            fail(f"{where} access.{kind}.mean {access['mean']}: sum/packets is {exact}, "
                 f"average {access['average']}")
    ns = doc["packet_ns"]
    order = [ns[k] for k in ("p50", "p90", "p99", "p99_9", "max")]
    if order != sorted(order) or (visits and not 0 < ns["mean"] <= ns["max"]):
        fail(f"{where} packet_ns out of order: {ns}")
    if not visits and any(ns.values()):
        fail(f"{where} packet_ns without packets: {ns}")


def check_inputs(doc, filters, trace, where):
    for key, path in (("filters", filters), ("trace", trace)):
        facts = doc["inputs"][key]
        data = open(path, "rb").read()
        if facts["path"] != os.path.abspath(path):
            fail(f"{where} inputs.{key}.path: {facts['path']}, expected {os.path.abspath(path)}")
        same(f"{where} inputs.{key}.bytes", facts["bytes"], str(len(data)))
        if facts["sha256"] != hashlib.sha256(data).hexdigest():
            fail(f"{where} inputs.{key}.sha256: {facts['sha256']}")
    tokens = open(filters, "rb").read().split()
    same(f"{where} rules", doc["rules"], str(len(tokens) // 10))


def check_metadata(doc, out_dir, options, started, ended, where):
    version = subprocess.run([EXE, "--version"], capture_output=True, text=True).stdout
    program = doc["program"]
    if not version.startswith(f"splaycls {program['version']}"):
        fail(f"{where} program.version {program['version']}: --version says {version!r}")
    if program["git_describe"] and f"(git {program['git_describe']})" not in version:
        fail(f"{where} program.git_describe {program['git_describe']}: --version says {version!r}")
    if f"build type {program['build_type']}," not in version:
        fail(f"{where} program.build_type {program['build_type']}: --version says {version!r}")
    if f"default rule capacity {program['max_rules']} " not in version:
        fail(f"{where} program.max_rules {program['max_rules']}: --version says {version!r}")
    run = doc["run"]
    # The clock is selected in each process, so only its source must agree.
    if f"\nclock {run['clock']['source']}" not in version:
        fail(f"{where} run.clock.source {run['clock']['source']}: --version says {version!r}")
    if run["clock"]["source"] == "steady_clock" and run["clock"]["ticks_per_ms"] != 1e6:
        fail(f"{where} run.clock.ticks_per_ms {run['clock']['ticks_per_ms']} for steady_clock")
    if run["host"] != socket.gethostname():
        fail(f"{where} run.host {run['host']!r}, expected {socket.gethostname()!r}")
    models = re.findall(r"^model name\s*:\s*(.*)$", open("/proc/cpuinfo").read(), re.M)
    if run["cpu_model"] != (models[0].strip() if models else ""):
        fail(f"{where} run.cpu_model {run['cpu_model']!r}")
    start = datetime.strptime(run["start_utc"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)
    if not started.replace(microsecond=0) <= start <= ended:
        fail(f"{where} run.start_utc {run['start_utc']} is not within the run")
    # The machine's load beside the times: what the system says, where it says it.
    if run["online_cpus"] != os.cpu_count():
        fail(f"{where} run.online_cpus {run['online_cpus']}, os.cpu_count() {os.cpu_count()}")
    if any(not isinstance(run["load"][when], (int, float)) for when in ("start", "end")):
        fail(f"{where} run.load {run['load']}: not a load average on a system that has one")
    if run["wall_seconds"] <= 0 or run["peak_rss_kib"] <= 0:
        fail(f"{where} run.wall_seconds or run.peak_rss_kib is not positive")
    if run["output_directory"] != os.path.realpath(out_dir):
        fail(f"{where} run.output_directory {run['output_directory']}, expected {out_dir}")
    expected = dict(options)
    if expected["max_rules"] is None:
        expected["max_rules"] = program["max_rules"]
    if run["options"] != expected:
        fail(f"{where} run.options {run['options']}, expected {expected}")
    capacity = {None: program["max_rules"], "fit": max(doc["rules"], 1)}.get(
        options["max_rules"], options["max_rules"])
    if run["max_rules"] != capacity:
        fail(f"{where} run.max_rules {run['max_rules']}, expected {capacity}")


def run_case(where, inputs, arguments, out_sub, options):
    """Runs the program with --summary-json and checks the document; returns it."""
    with tempfile.TemporaryDirectory(prefix="splaycls-json-") as work:
        work = os.path.realpath(work)
        filters = os.path.join(work, "MyFilters.txt")
        trace = os.path.join(work, "MyFilters_trace.txt")
        shutil.copyfile(os.path.join(inputs, "MyFilters.txt"), filters)
        shutil.copyfile(os.path.join(inputs, "MyFilters_trace.txt"), trace)
        started = datetime.now(timezone.utc)
        done = subprocess.run([EXE, "--no-pause", "--summary-json", "json/summary.json"] + arguments,
                              cwd=work, stdin=subprocess.DEVNULL, capture_output=True)
        ended = datetime.now(timezone.utc)
        if done.returncode != 0:
            fail(f"{where}: exit status {done.returncode}: {done.stderr!r}")
            return None
        doc = json.load(open(os.path.join(work, "json", "summary.json")))
        try:
            jsonschema.Draft202012Validator(SCHEMA).validate(doc)
        except jsonschema.ValidationError as error:
            fail(f"{where}: not valid against docs/summary.schema.json: {error.message} at "
                 f"{'/'.join(map(str, error.absolute_path))}")
            return None
        out_dir = os.path.join(work, out_sub)
        console = done.stdout.decode("latin-1")
        check_files(doc, out_dir, console, where)
        check_inputs(doc, filters, trace, where)
        check_metadata(doc, out_dir, options, started, ended, where)
        display = read(out_dir, "displayFile.txt")
        if options["display"] == "full":
            same(f"{where} matched", doc["matched"],
                 str(len(re.findall(r"^finallPacket [0-9]+: R[0-9]+$", display, re.M))))
            same(f"{where} not_matched", doc["not_matched"],
                 str(len(re.findall(r"^finallPacket [0-9]+: not maching$", display, re.M))))
        elif display != "":
            fail(f"{where}: displayFile.txt is not empty with --display none")
        expected_verify = ({"packets_checked": doc["packets"], "mismatches": 0}
                           if options["verify"] else None)
        if doc["verify"] != expected_verify:
            fail(f"{where} verify: {doc['verify']}, expected {expected_verify}")
        check_compare(doc, os.path.join(work, "json", "summary-compare.csv"), options, where)
        return doc


def check_compare(doc, csv_path, options, where):
    """The splay policy is the run again; no policy differs; the CSV beside
    the summary holds the same figures."""
    compare = doc["compare"]
    if not options["compare"]:
        if compare is not None or os.path.exists(csv_path):
            fail(f"{where}: a comparison without --compare")
        return
    splay = compare["splay"]
    run_visits = {k: doc["visits"][k] for k in ("p50", "p90", "p99", "p99_9", "max")}
    run_visits["mean"] = doc["visits"]["average"]
    if {k: splay["visits"][k] for k in run_visits} != run_visits:
        fail(f"{where} compare.splay.visits {splay['visits']}, the run's {run_visits}")
    if splay["rotations"] != doc["rotations"]:
        fail(f"{where} compare.splay.rotations {splay['rotations']}, the run's {doc['rotations']}")
    policies = {name: figures for name, figures in compare.items() if name not in ("rounds", "order")}
    for policy, figures in policies.items():
        if figures["differences"] != 0:
            fail(f"{where} compare.{policy}.differences {figures['differences']}")
        if len(figures["rounds"]) != compare["rounds"]:
            fail(f"{where} compare.{policy}.rounds: {len(figures['rounds'])}, not {compare['rounds']}")
    # Each round runs every policy once, the order rotated by one place a round.
    names = list(policies)
    expected_order = [names[r:] + names[:r] for r in range(compare["rounds"])]
    if compare["order"] != expected_order:
        fail(f"{where} compare.order {compare['order']}, expected {expected_order}")
    # Per policy one line per round, then one with round "median".
    rows = list(csv.DictReader(open(csv_path)))
    expected_lines = [(p, r) for p in names
                      for r in [str(k + 1) for k in range(compare["rounds"])] + ["median"]]
    if [(row["policy"], row["round"]) for row in rows] != expected_lines:
        fail(f"{where} {csv_path}: lines {[(row['policy'], row['round']) for row in rows]}")
        return
    for row in rows:
        figures = policies[row["policy"]]
        ns = figures["ns_per_packet"] if row["round"] == "median" else figures["rounds"][int(row["round"]) - 1]
        for stat in ("mean", "p50", "p90", "p99", "p99_9", "max"):
            for column, expected in (("visits", figures["visits"]), ("ns", ns)):
                if float(row[f"{column}_{stat}"]) != expected[stat]:
                    fail(f"{where} {csv_path} {row['policy']} round {row['round']} {column}_{stat}: "
                         f"{row[f'{column}_{stat}']}")
        if int(row["differences"]) != figures["differences"]:
            fail(f"{where} {csv_path} {row['policy']} round {row['round']} differences {row['differences']}")
    # ns_per_packet is the median over the rounds of each figure.
    for policy, figures in policies.items():
        for stat in ("mean", "p50", "p90", "p99", "p99_9", "max"):
            values = sorted(r[stat] for r in figures["rounds"])
            half = len(values) // 2
            median = values[half] if len(values) % 2 else (values[half - 1] + values[half]) / 2
            if figures["ns_per_packet"][stat] != median:
                fail(f"{where} compare.{policy}.ns_per_packet.{stat} {figures['ns_per_packet'][stat]}, "
                     f"the median of its rounds {median}")


def options_of(display="full", console="full", verify=False, progress=False, compare=False,
               max_rules=None):
    return {"display": display, "console": console, "pause": False, "progress": progress,
            "verify": verify, "compare": compare, "packets_csv": None, "rule_order": "prefix",
            "max_rules": max_rules}


def run_updates_case(where, inputs, stream_of, arguments):
    """Runs the filter file's first `initial` rules with a stream made by
    `stream_of(filter lines, trace lines)`; checks the document against the
    schema, the manual and the stream's own counts, and returns it."""
    with tempfile.TemporaryDirectory(prefix="splaycls-json-") as work:
        work = os.path.realpath(work)
        rules = open(os.path.join(inputs, "MyFilters.txt")).read().splitlines()
        packets = open(os.path.join(inputs, "MyFilters_trace.txt")).read().splitlines()
        initial, lines = stream_of(rules, packets)
        with open(os.path.join(work, "MyFilters.txt"), "w") as out:
            out.write("".join(line + "\n" for line in initial))
        with open(os.path.join(work, "stream.txt"), "w") as out:
            out.write("".join(line + "\n" for line in lines))
        done = subprocess.run([EXE, "--no-pause", "--summary-json", "s.json", "--updates",
                               "stream.txt", "--max-rules", "fit"] + arguments,
                              cwd=work, stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            fail(f"{where}: exit status {done.returncode}: {done.stderr!r}")
            return None
        doc = json.load(open(os.path.join(work, "s.json")))
        try:
            jsonschema.Draft202012Validator(SCHEMA).validate(doc)
        except jsonschema.ValidationError as error:
            fail(f"{where}: not valid against docs/summary.schema.json: {error.message} at "
                 f"{'/'.join(map(str, error.absolute_path))}")
            return None
        check_files(doc, work, done.stdout.decode("latin-1"), where)
        check_inputs(doc, os.path.join(work, "MyFilters.txt"), os.path.join(work, "stream.txt"),
                     where)
        check_documented(doc)
        updates = doc["updates"]
        inserts = sum(line.startswith("+ ") for line in lines)
        deletes = sum(line.startswith("- ") for line in lines)
        expected = {"inserts": inserts, "deletes": deletes, "packets": len(lines) - inserts - deletes,
                    "live_rules": len(initial) + inserts - deletes}
        if {key: updates[key] for key in expected} != expected:
            fail(f"{where} updates {updates}, expected {expected}")
        same(f"{where} packets", doc["packets"], str(expected["packets"]))
        same(f"{where} run.max_rules", doc["run"]["max_rules"], str(len(initial) + inserts))
        if doc["run"]["options"].get("updates") != os.path.join(work, "stream.txt"):
            fail(f"{where} run.options.updates {doc['run']['options'].get('updates')}")
        for kind in ("insert", "delete"):
            for figure in ("visits", "rotations", "nodes_added", "bits_written"):
                f = updates[kind][figure]
                if f["mean"] > f["max"]:
                    fail(f"{where} updates.{kind}.{figure}: mean {f['mean']} above max {f['max']}")
        if (inserts + deletes > 0) != (updates["per_second"] > 0):
            fail(f"{where} updates.per_second {updates['per_second']}")
        if deletes > 0 and updates["delete"]["rotations"]["max"] != 0:
            fail(f"{where}: a deletion splayed")
        if doc["verify"] != {"packets_checked": expected["packets"], "mismatches": 0}:
            fail(f"{where} verify {doc['verify']}")
        return doc


def interleaved(keep):
    """A stream over the first `keep` rules: the rest inserted, one rule in
    four deleted (every tenth ID), a packet after every update."""
    def stream_of(rules, packets):
        lines, next_id, live = [], keep + 1, list(range(1, keep + 1))
        for k, rule in enumerate(rules[keep:]):
            lines += ["+ " + rule, packets[k % len(packets)]]
            live.append(next_id)
            next_id += 1
            if k % 4 == 0 and live:
                lines += [f"- {live.pop(len(live) // 3)}", packets[(7 * k) % len(packets)]]
        return rules[:keep], lines
    return stream_of


def main():
    examples = os.path.join(SOURCE, "examples")
    cases = os.path.join(SOURCE, "tests", "e2e", "cases")
    inputs = [("sample", os.path.join(examples, "sample")),
              ("tiny", os.path.join(examples, "tiny")),
              ("empty_trace", os.path.join(cases, "empty_trace")),
              ("any_protocol", os.path.join(cases, "any_protocol_and_false_floor"))]
    for name, folder in inputs:
        full = run_case(f"{name} (full)", folder, [], ".", options_of())
        batch = run_case(f"{name} (batch)", folder,
                         ["--display", "none", "--console", "summary", "--verify", "--progress",
                          "--compare", "--out", "out/nested"],
                         "out/nested", options_of("none", "summary", True, True, True))
        if full and batch:
            for key in ("matched", "not_matched", "packets", "rotations", "visits", "trees",
                        "access", "nodes"):
                if full[key] != batch[key]:
                    fail(f"{name}: {key} differs between the full and the batch run")
            check_documented(full)
            check_documented(batch)
        # The capacity chosen per run: the rules read, and one far above them.
        for choice in ("fit", 10000):
            run_case(f"{name} (--max-rules {choice})", folder,
                     ["--max-rules", str(choice), "--display", "none", "--console", "summary"],
                     ".", options_of("none", "summary", max_rules=choice))
    sample = os.path.join(examples, "sample")
    run_updates_case("sample (a stream of packets only)", sample,
                     lambda rules, packets: (rules, packets), ["--verify"])
    for order in ("prefix", "file"):
        run_updates_case(f"sample (updates, --rule-order {order})", sample, interleaved(300),
                         ["--verify", "--rule-order", order, "--display", "none"])
    # Every policy under the same stream: the stream's counts, no difference.
    doc = run_updates_case("sample (updates, --compare)", sample, interleaved(300),
                           ["--verify", "--compare", "--display", "none"])
    if doc:
        for policy in ("splay", "frozen", "balanced", "linear", "list", "tss"):
            figures = doc["compare"][policy]
            counts = {key: figures["updates"][key]
                      for key in ("inserts", "deletes", "packets", "live_rules")}
            if counts != {key: doc["updates"][key] for key in counts}:
                fail(f"--compare: {policy}'s updates {counts}, the run's {doc['updates']}")
            if figures["differences"] != 0:
                fail(f"--compare: {policy} differs from splay on {figures['differences']} packets")
        if set(doc["compare"]) != {"splay", "frozen", "balanced", "linear", "list", "tss", "rounds", "order"}:
            fail(f"--compare under updates ran {sorted(doc['compare'])}")
    print(f"summary JSON: {len(inputs) * 4 + 4} runs checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
