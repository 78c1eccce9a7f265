#!/usr/bin/env python3
"""--compare, --packets-csv and --rule-order on real runs.

  - --compare and --packets-csv leave the run's 18 files and its console as
    they are (times aside); every policy finds the same rule for every packet
    of the sample and of each shared ClassBench set of up to 10,000 rules
    (--max-rules fit) and, with SPLAYCLS_COMPARE_100K=1 in the environment,
    of acl1_100K with the policies that are not linear-time
    (--compare-policies splay,balanced,tss: some GB and a minute, so not in
    every test run);
  - the per-packet CSV agrees line by line with memaccessperpacket.txt and
    with the display's match lines, and its times give the summary's
    packet_ns within the histogram's 1 %;
  - --rule-order file classifies as a plain first-match scan of the filter
    file, in file order, written here from the file's own text.

    compare_test.py SPLAYCLS_EXE SOURCE_DIR
"""
import csv
import ipaddress
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXE, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SHARED = os.path.join(SOURCE, "..", "shared", "classbench")
REPORTS = ["memaccessperpacket.txt", "timeFile.txt", "searchFile.txt", "spacket.txt",
           "dpacket.txt", "port.txt", "displayFile.txt", "memorry.txt",
           "numberOfRepeatRuleFileSrc.txt", "numberOfRepeatRuleFiledes.txt",
           "numberOfRepeatRuleFilesp.txt", "numberOfRepeatRuleFiledp.txt",
           "numberOfRepeatRuleFilepro.txt", "peymayeshFile.txt", "peymayeshFiledes.txt",
           "peymayeshFilesp.txt", "peymayeshFiledp.txt", "peymayeshFilepro.txt"]
FIELDS = ["src", "des", "sp", "dp", "pro"]
CSV_HEADER = "packet,rule,visits_src,visits_des,visits_sp,visits_dp,visits_pro,rotations,ns"
# The console lines and timeFile.txt lines whose figures are times.
TIME_LINE = re.compile(r"time|imesearchtotall")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def rule_count(folder):
    return len(open(os.path.join(folder, "MyFilters.txt"), "rb").read().split()) // 10


def run(work, folder, arguments):
    """Copies the pair into `work` and runs the program there."""
    os.makedirs(work, exist_ok=True)
    for name in ("MyFilters.txt", "MyFilters_trace.txt"):
        shutil.copyfile(os.path.join(folder, name), os.path.join(work, name))
    return subprocess.run([EXE, "--no-pause"] + arguments, cwd=work, stdin=subprocess.DEVNULL,
                          capture_output=True)


def run_ok(work, folder, arguments, where):
    """run(), or None after a failure naming the exit status and the end of
    standard error when the program did not succeed."""
    done = run(work, folder, arguments)
    if done.returncode != 0:
        fail(f"{where}: exit status {done.returncode}: {done.stderr[-500:]!r}")
        return None
    return done


def read(directory, name):
    with open(os.path.join(directory, name), encoding="latin-1") as f:
        return f.read()


def masked(text):
    """Every line whose figure is a time, without its figure."""
    return [re.sub(r"[-+.e0-9]+$", "", line) if TIME_LINE.search(line) else line
            for line in text.split("\n")]


def nearest_rank(ordered, per_mille):
    if not ordered:
        return 0
    return ordered[max(1, -(-len(ordered) * per_mille // 1000)) - 1]


def display_rules(display):
    """The rule of each packet as its match line names it, "" for none."""
    return [m.group(2) if m.group(2) != "not maching" else ""
            for m in re.finditer(r"^finallPacket ([0-9]+): (R[0-9]+|not maching)$", display, re.M)]


def check_untouched(folder, where):
    """The run with --compare, --packets-csv and --summary-json against the
    run without them: every report file and the console the same."""
    with tempfile.TemporaryDirectory(prefix="splaycls-compare-") as work:
        plain = run(os.path.join(work, "plain"), folder, [])
        asked = run(os.path.join(work, "asked"), folder,
                    ["--compare", "--packets-csv", "csv/packets.csv", "--summary-json", "s.json"])
        if plain.returncode != 0 or asked.returncode != 0:
            fail(f"{where}: exit statuses {plain.returncode}, {asked.returncode}: {asked.stderr!r}")
            return
        if masked(plain.stdout.decode("latin-1")) != masked(asked.stdout.decode("latin-1")):
            fail(f"{where}: --compare changed the console")
        for name in REPORTS:
            a, b = read(os.path.join(work, "plain"), name), read(os.path.join(work, "asked"), name)
            if (masked(a) != masked(b)) if name == "timeFile.txt" else a != b:
                fail(f"{where}: --compare or --packets-csv changed {name}")
        check_packets_csv(os.path.join(work, "asked"), "csv/packets.csv", where)
        if not re.fullmatch(rb"compare: [0-9]+ packets, differences from splay: frozen 0, "
                            rb"balanced 0, linear 0, list 0, tss 0\n", asked.stderr):
            fail(f"{where}: standard error {asked.stderr!r}")


def check_packets_csv(out_dir, name, where):
    doc = json.load(open(os.path.join(out_dir, "s.json")))
    text = read(out_dir, name)
    lines = text.split("\n")
    if lines[0] != CSV_HEADER or lines[-1] != "":
        fail(f"{where}: CSV header {lines[0]!r} or no line end at the end")
        return
    rows = list(csv.DictReader(text.splitlines()))
    visits = [int(line[5:]) for line in read(out_dir, "memaccessperpacket.txt").splitlines()]
    rules = display_rules(read(out_dir, "displayFile.txt"))
    if len(rows) != len(visits) or len(rows) != len(rules):
        fail(f"{where}: {len(rows)} CSV lines, {len(visits)} log lines, {len(rules)} matches")
        return
    for k, (row, logged, rule) in enumerate(zip(rows, visits, rules)):
        fields = [int(row[f"visits_{f}"]) for f in FIELDS]
        if int(row["packet"]) != k + 1 or row["rule"] != rule or sum(fields) != logged:
            fail(f"{where}: CSV line {k + 2} {row}: log {logged}, display {rule!r}")
            return
    if sum(int(row["rotations"]) for row in rows) != doc["rotations"]:
        fail(f"{where}: the CSV's rotations do not sum to the run's {doc['rotations']}")
    ns = sorted(int(row["ns"]) for row in rows)
    summary = doc["packet_ns"]
    if summary["max"] != ns[-1] or summary["mean"] != sum(ns) / len(ns):
        fail(f"{where}: packet_ns {summary}, the CSV's max {ns[-1]} and mean {sum(ns) / len(ns)}")
    for key, per_mille in (("p50", 500), ("p90", 900), ("p99", 990), ("p99_9", 999)):
        exact = nearest_rank(ns, per_mille)
        if abs(summary[key] - exact) > 0.01 * exact:
            fail(f"{where}: packet_ns.{key} {summary[key]}, exactly {exact}")
    # The splay policy is the run again: its per-field visits are the CSV's.
    by_field = doc["compare"]["splay"]["visits_by_field"]
    for f in FIELDS:
        column = sorted(int(row[f"visits_{f}"]) for row in rows)
        for key, per_mille in (("p50", 500), ("p90", 900), ("p99", 990), ("p99_9", 999)):
            if by_field[f][key] != nearest_rank(column, per_mille):
                fail(f"{where}: compare.splay.visits_by_field.{f}.{key} {by_field[f][key]}")
        if by_field[f]["max"] != column[-1]:
            fail(f"{where}: compare.splay.visits_by_field.{f}.max {by_field[f]['max']}")


def check_no_differences(folder, where, options=()):
    with tempfile.TemporaryDirectory(prefix="splaycls-compare-") as work:
        done = run_ok(work, folder, ["--compare", "--display", "none", "--console", "summary",
                                     "--max-rules", "fit", "--summary-json", "s.json", *options],
                      where)
        if not done:
            return
        compare = json.load(open(os.path.join(work, "s.json")))["compare"]
        policies = {p: f for p, f in compare.items() if p not in ("rounds", "order")}
        differences = {policy: f["differences"] for policy, f in policies.items()}
        if any(differences.values()):
            fail(f"{where}: differences {differences}")
        # The compare: line names every policy run but splay, each with its 0.
        named = ", ".join(f"{p} 0" for p in policies if p != "splay")
        if not done.stderr.decode().endswith(f"differences from splay: {named}\n"):
            fail(f"{where}: standard error {done.stderr[-300:]!r}")
        print(f"{where}: 0 differences; visits p99 " +
              ", ".join(f"{p} {f['visits']['p99']}" for p, f in policies.items()))


# ---- The first match in file order, from the filter file's text ----

def prefix_range(token):
    network = ipaddress.ip_network(token.lstrip("@"), strict=False)
    return int(network.network_address), int(network.broadcast_address)


def file_rules(path):
    rules = []
    for line in open(path, encoding="latin-1"):
        t = line.split()
        if not t:
            continue
        protocol, mask = (int(x, 16) for x in t[8].split("/"))
        rules.append((prefix_range(t[0]), prefix_range(t[1]), (int(t[2]), int(t[4])),
                      (int(t[5]), int(t[7])), None if mask == 0 else protocol))
    return rules


def first_match(rules, packet):
    src, des, sp, dp, protocol = packet
    for k, (s, d, p, q, proto) in enumerate(rules):
        if (s[0] <= src <= s[1] and d[0] <= des <= d[1] and p[0] <= sp <= p[1]
                and q[0] <= dp <= q[1] and (proto is None or proto == protocol)):
            return f"R{k}"
    return ""


def check_file_order(folder, where):
    rules = file_rules(os.path.join(folder, "MyFilters.txt"))
    numbers = [int(x) for x in open(os.path.join(folder, "MyFilters_trace.txt")).read().split()]
    trace = [numbers[i:i + 5] for i in range(0, len(numbers) - 6, 7)]
    expected = [first_match(rules, packet) for packet in trace]
    with tempfile.TemporaryDirectory(prefix="splaycls-order-") as work:
        if not run_ok(work, folder, ["--rule-order", "file", "--verify", "--console", "summary",
                                     "--max-rules", "fit", "--summary-json", "s.json"],
                      f"{where}: --rule-order file"):
            return
        got = display_rules(read(work, "displayFile.txt"))
        wrong = [k + 1 for k, (a, b) in enumerate(zip(got, expected)) if a != b]
        if len(got) != len(expected) or wrong:
            fail(f"{where}: --rule-order file differs from the file-order scan at packets "
                 f"{wrong[:10]} ({len(got)} matches, {len(expected)} packets)")
        if json.load(open(os.path.join(work, "s.json")))["run"]["options"]["rule_order"] != "file":
            fail(f"{where}: the JSON summary does not say rule_order file")
        print(f"{where}: --rule-order file is the file-order scan on {len(expected)} packets")


def main():
    sample = os.path.join(SOURCE, "examples", "sample")
    check_untouched(sample, "sample")
    check_untouched(os.path.join(SOURCE, "tests", "e2e", "cases", "any_protocol_and_false_floor"),
                    "any_protocol")
    check_file_order(sample, "sample")
    shared = []
    if os.path.isdir(SHARED):
        shared = [os.path.join(SHARED, name) for name in sorted(os.listdir(SHARED))
                  if os.path.isfile(os.path.join(SHARED, name, "MyFilters.txt"))
                  and rule_count(os.path.join(SHARED, name)) <= 10000]
    else:
        print("no shared ClassBench sets: only the bundled inputs checked")
    for folder in shared:
        check_no_differences(folder, os.path.basename(folder))
        if rule_count(folder) <= 1000:
            check_file_order(folder, os.path.basename(folder))
    # At 100,000 rules the linear-time policies would take minutes: a subset.
    big = os.path.join(SHARED, "acl1_100K")
    if os.environ.get("SPLAYCLS_COMPARE_100K") == "1" and os.path.isdir(big):
        check_no_differences(big, "acl1_100K", ["--compare-policies", "splay,balanced,tss"])
    print(f"compare: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
