#!/usr/bin/env bash
# What an update costs: for each shared ClassBench set acl1, fw1 and ipc1 at
# 10K and 100K rules (SIZES, FAMILIES), a stream like the field's update
# benchmarks, made by the generator (half the set live at first; OPS_10K or
# OPS_100K lines, half of them updates, half of those insertions):
#
#   splaycls-gen --rules-from SET --updates --initial 0.5 --ops N --seed 1
#
# run ROUNDS times through splaycls-updates (bench/updates.cpp) in the prefix
# order, each round a process of its own: every update timed with the run's
# own clock pair, against the floor of one store per node in its range (warm,
# and with those lines flushed from the caches) and against the balanced
# policy's rebuild of the live rules.  Prints one Markdown table row per set:
# each figure the median over the rounds, the insertion p50's spread (lowest
# and highest round) and the load at the start and the end of the rounds.
# Keeps each round's key-value lines in $OUT_DIR/<set>-<round>.txt when
# OUT_DIR is given.
#
#   bench/run-updates.sh
#   SIZES=10K FAMILIES=acl1 ROUNDS=1 bench/run-updates.sh
#   LOCK=/path/to/lock bench/run-updates.sh   # each round under flock LOCK
#
# The sets are read from ../shared/classbench (or $SPLAYCLS_CLASSBENCH) and
# skipped when absent; the streams go to a scratch folder, deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a SIZES <<<"${SIZES:-10K 100K}"
read -r -a FAMILIES <<<"${FAMILIES:-acl1 fw1 ipc1}"
OPS_10K=${OPS_10K:-20000}
OPS_100K=${OPS_100K:-10000}
ROUNDS=${ROUNDS:-3}
BUILD_DIR=${BUILD_DIR:-build}
CLASSBENCH=${SPLAYCLS_CLASSBENCH:-../shared/classbench}
OUT_DIR=${OUT_DIR:-}
LOCK=${LOCK:-}

for program in splaycls-gen splaycls-updates; do
  if [[ ! -x "$BUILD_DIR/$program" ]]; then
    echo "run-updates.sh: $BUILD_DIR/$program is missing: build the project first" >&2
    exit 1
  fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-updates.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
[[ -n "$OUT_DIR" ]] && mkdir -p "$OUT_DIR"

echo "| set | rules at start | insertions / deletions | insert ns p50 / p99 | insert p50 spread | floor ns p50 warm / flushed | insert p50 x floor warm / flushed | insert p99 x flushed floor p99 | delete ns p50 / p99 | delete p50 x floor warm / flushed | balanced rebuild ms | rebuild x insert p50 / p99 | updates / s | load |"
echo "|---|---:|---:|---|---|---|---|---:|---|---|---:|---|---:|---|"
for size in "${SIZES[@]}"; do
  ops=$OPS_10K
  [[ "$size" == 100K ]] && ops=$OPS_100K
  for family in "${FAMILIES[@]}"; do
    set=${family}_${size}
    rules="$CLASSBENCH/$set/MyFilters.txt"
    if [[ ! -f "$rules" ]]; then
      echo "run-updates.sh: $rules is absent: $set skipped" >&2
      continue
    fi
    "$BUILD_DIR/splaycls-gen" --rules-from "$rules" --updates --initial 0.5 --ops "$ops" \
      --seed 1 --name "$set" --out "$scratch/$set" >/dev/null
    command=("$BUILD_DIR/splaycls-updates" --filters "$scratch/$set/$set"
             --updates "$scratch/$set/${set}_updates")
    if [[ -n "$LOCK" ]]; then command=(flock "$LOCK" "${command[@]}"); fi
    for round in $(seq 1 "$ROUNDS"); do
      "${command[@]}" >"$scratch/$set/figures-$round.txt"
      [[ -n "$OUT_DIR" ]] && cp "$scratch/$set/figures-$round.txt" "$OUT_DIR/$set-$round.txt"
    done
    python3 - "$set" "$scratch/$set"/figures-*.txt <<'PY'
import statistics
import sys
name, paths = sys.argv[1], sys.argv[2:]
rounds = [dict(line.split(" ", 1) for line in open(p).read().splitlines()) for p in paths]
def n(key):
    return statistics.median(float(r[key]) for r in rounds)
def whole(key):
    return f"{n(key):,.0f}"
def ratio(a, b):
    return f"{n(a) / n(b):.1f}" if n(b) > 0 else "-"
p50s = [float(r["insert_ns_p50"]) for r in rounds]
loads = [float(r[k]) for r in rounds for k in ("load_start", "load_end")]
rebuild_ns = n("rebuild_ms_p50") * 1e6
print(f"| {name} | {int(n('rules')):,} | {int(n('insert_count')):,} / {int(n('delete_count')):,} "
      f"| {whole('insert_ns_p50')} / {whole('insert_ns_p99')} "
      f"| {min(p50s):,.0f} to {max(p50s):,.0f} ({len(rounds)} rounds) "
      f"| {whole('insert_warm_floor_ns_p50')} / {whole('insert_cold_floor_ns_p50')} "
      f"| {ratio('insert_ns_p50', 'insert_warm_floor_ns_p50')} / "
      f"{ratio('insert_ns_p50', 'insert_cold_floor_ns_p50')} "
      f"| {ratio('insert_ns_p99', 'insert_cold_floor_ns_p99')} "
      f"| {whole('delete_ns_p50')} / {whole('delete_ns_p99')} "
      f"| {ratio('delete_ns_p50', 'delete_warm_floor_ns_p50')} / "
      f"{ratio('delete_ns_p50', 'delete_cold_floor_ns_p50')} "
      f"| {n('rebuild_ms_p50'):,.1f} "
      f"| {rebuild_ns / n('insert_ns_p50'):,.0f} / {rebuild_ns / n('insert_ns_p99'):,.0f} "
      f"| {whole('updates_per_second')} | {min(loads):.1f} to {max(loads):.1f} |")
PY
    rm -rf "${scratch:?}/$set"
  done
done
