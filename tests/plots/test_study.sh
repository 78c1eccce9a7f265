#!/usr/bin/env bash
# The does-splaying-pay study end to end on a small manifest: every set is
# generated (a ClassBench set gets a trace drawn from its rules) and compared,
# the sets above --alone-from one at a time, each holding the lock shared
# with other large runs, after the others; each trace is placed on
# the locality map, the table holds every family, rule count, level, policy
# and figure with its seeds, and the charts are drawn. Without the shared
# ClassBench sets their lines are skipped with one line.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=${SPLAYCLS_EXE:?SPLAYCLS_EXE names the program}
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
gen=${SPLAYCLS_GEN:?SPLAYCLS_GEN names the generator}
classbench=$root/../shared/classbench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
checks=0
check() { # WHAT COMMAND...
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
study() { SPLAYCLS_EXE=$noting SPLAYCLS_GEN=$gen "$root/tools/studies/does-splaying-pay.sh" "$@"; }
# The program, run through a note of whether the study's lock was held by
# another open of it while the run ran (a shared probe, so that two probes
# never see each other), and of when the run ended.
noting=$work/noting-splaycls
cat >"$noting" <<EOF
#!/bin/sh
if flock -n -s "$work/big.lock" true; then state=free; else state=held; fi
echo "\$state \$*" >>"$work/lock-states"
"$exe" "\$@"
status=\$?
echo "end \$state" >>"$work/lock-states"
exit \$status
EOF
chmod +x "$noting"

printf 'set,rules,level,seed,packets,generator_options\n' >"$work/manifest.csv"
for seed in 1 2; do
  printf ',40,zipf1,%s,300,--flows 50 --zipf 1\n,40,none,%s,300,--locality none\n' "$seed" "$seed" \
    >>"$work/manifest.csv"
done
# Above --alone-from: run one at a time, each holding the lock.
printf ',420,steady,1,300,--locality steady\n' >>"$work/manifest.csv"
sets=5
large=1
if [ -d "$classbench/acl1" ]; then
  printf 'acl1,485,steady,1,500,--locality steady\n' >>"$work/manifest.csv"
  sets=6
  large=2
else
  echo "skip: no $classbench/acl1, the study runs its generated sets only"
fi
study -j 2 --alone-from 400 --alone-lock "$work/big.lock" --manifest "$work/manifest.csv" "$work/out" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
out=$work/out
table=$out/does-splaying-pay.csv

# Per group of seeds, what the table must hold: four figures per policy its
# runs compared and the two ratios; and the groups, levels and seeds.
expected() {
  python3 - "$out" <<'EOF'
import csv, json, sys
out = sys.argv[1]
sets = list(csv.DictReader(open(out + "/study-sets.csv")))
groups = {}
for i, s in enumerate(sets):
    compare = json.load(open("%s/results/%d.json" % (out, i)))["compare"]
    policies = [p for p, v in compare.items() if isinstance(v, dict) and "ns_per_packet" in v]
    groups[(s["family"], s["rules"], s["level"])] = len(policies) * 4 + 2
print(sum(groups.values()))
EOF
}
check "the table has a row per group, policy compared and figure, and the two ratios" \
  test "$(tail -n +2 "$table" | wc -l)" -eq "$(expected)"
check "every run compared every policy, the baselines too, in three rounds" \
  python3 - "$out" "$sets" <<'EOF'
import json, sys
out, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    c = json.load(open("%s/results/%d.json" % (out, i)))["compare"]
    assert c["rounds"] == 3 and len(c["order"]) == 3, (i, c["rounds"])
    for p in ("splay", "frozen", "balanced", "linear", "list", "tss"):
        assert len(c[p]["rounds"]) == 3, (i, p)
EOF
check "the levels are numbered in the manifest's order" \
  awk -F, 'NR > 1 && !($3 == 0 && $4 == "zipf1" || $3 == 1 && $4 == "none" || $3 == 2 && $4 == "steady") { bad = 1 } END { exit bad }' "$table"
check "every row of the 40-rule sets is over both seeds, every row's median between its extremes" \
  awk -F, 'NR > 1 && !(($1 != "generated" || $2 != 40 || $7 == 2) && $9 <= $8 && $8 <= $10) { bad = 1 } END { exit bad }' "$table"
check "the linear scan examines at most the 40 rules" \
  awk -F, '$1 == "generated" && $2 == 40 && $5 == "linear" && $6 ~ /^visits/ && $10 > 40 { bad = 1 } END { exit bad }' "$table"
check "the ratio is splay's time over balanced's, seed by seed" \
  python3 - "$out" <<'EOF'
import csv, json, sys
out = sys.argv[1]
sets = list(csv.DictReader(open(out + "/study-sets.csv")))
rows = list(csv.DictReader(open(out + "/does-splaying-pay-sets.csv")))
for i, (s, r) in enumerate(zip(sets, rows)):
    c = json.load(open("%s/results/%d.json" % (out, i)))["compare"]
    for stat in ("p50", "p99"):
        want = c["splay"]["ns_per_packet"][stat] / c["balanced"]["ns_per_packet"][stat]
        if abs(float(r["splay/balanced_ns_per_packet." + stat]) - want) > 1e-9 * want:
            sys.exit("%s: %s" % (s["name"], stat))
EOF
check "no policy differed from splay" \
  grep -q "$sets entries: $sets succeeded, 0 failed" "$work/log"
check "each set is on the map, its load marked against the CPU count" \
  python3 - "$out" "$sets" <<'EOF'
import csv, json, sys
out, n = sys.argv[1], int(sys.argv[2])
rows = list(csv.DictReader(open(out + "/does-splaying-pay-sets.csv")))
assert len(rows) == n, len(rows)
for i, r in enumerate(rows):
    trace_map = json.load(open("%s/sets/%s/complexity.json" % (out, r["name"])))
    assert float(r["temporal"]) == trace_map["temporal"] and 0 < trace_map["temporal"] < 1.2, r
    assert float(r["non_temporal"]) == trace_map["non_temporal"], r
    run = json.load(open("%s/results/%d.json" % (out, i)))["run"]
    if "load" in run:
        above = max(run["load"]["start"], run["load"]["end"]) > run["online_cpus"]
        assert r["above_cpus"] == ("yes" if above else "no"), r
    else:
        assert r["above_cpus"] == "" and r["load_start"] == "", r
# The bursts of the steady trace are ordered: far below the shuffled copy.
steady = [float(r["temporal"]) for r in rows if r["level"] == "steady"]
assert all(t < 0.6 for t in steady), steady
EOF
check "a line per family and rule count in the by-size table, not one per set" \
  test "$(cut -d, -f1,2 "$out/sweep-by-size.csv" | tail -n +2 | sort)" = \
    "$(cut -d, -f2,4 "$out/study-sets.csv" | tail -n +2 | sort -u)"
png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ]; }
check "the charts of each family and the map are PNGs" \
  bash -c "$(declare -f png); png '$out/does-splaying-pay-generated.png' && png '$out/does-splaying-pay-map.png' &&
    { [ $large -eq 1 ] || png '$out/does-splaying-pay-acl1.png'; }"
check "the sets run alone held the lock shared with other large runs, the others ran free" \
  bash -c "[ \"\$(grep -c '^held .*/r420-steady-s1/' '$work/lock-states')\" -eq 1 ] &&
    [ \"\$(grep -c '^held' '$work/lock-states')\" -eq $large ] && [ \"\$(grep -c '^free' '$work/lock-states')\" -eq 4 ]"
check "the sets run alone ran one at a time, after the others" \
  awk '$1 == "held" || $1 == "free" { if (held_running || seen_held && $1 == "free") bad = 1 }
       $1 == "held" { held_running = 1; seen_held = 1 }
       $1 == "end" && $2 == "held" { held_running = 0 }
       END { exit bad || !seen_held }' "$work/lock-states"
check "the sets run alone are the sweep's last entries" \
  bash -c "[ \"\$(grep '^entry' '$work/log' | tail -n $large | grep -c -e r420-steady-s1 -e acl1-steady-s1)\" -eq $large ]"
if [ "$large" -eq 2 ]; then
  check "the ClassBench set runs from its own rules, in the pass of sets run one at a time" \
    grep -q "^acl1-steady-s1,$classbench/acl1/MyFilters.txt,.*,,acl1$" "$out/sweep-manifest.csv"
  check "the ClassBench set held the lock" \
    test "$(grep -c '^held .*/acl1/MyFilters.txt' "$work/lock-states")" -eq 1
fi

# Without the shared sets the study runs its generated sets and says so once.
printf 'set,rules,level,seed,packets,generator_options\n,30,none,1,200,--locality none\nacl1,485,none,1,200,\nfw1_1K,1000,none,1,200,\n' \
  >"$work/absent.csv"
study -j 1 --classbench "$work/no-such-folder" --manifest "$work/absent.csv" "$work/absent" >"$work/absent.log" 2>&1 ||
  { cat "$work/absent.log"; exit 1; }
check "absent ClassBench sets: one line names the folder and the lines skipped" \
  test "$(grep -c "no ClassBench sets in $work/no-such-folder: its 2 lines skipped" "$work/absent.log")" -eq 1
check "absent ClassBench sets: the generated set is measured alone" \
  test "$(tail -n +2 "$work/absent/does-splaying-pay-sets.csv" | wc -l)" -eq 1
echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
