#!/usr/bin/env bash
# What an update costs: for each shared ClassBench set acl1, fw1 and ipc1 at
# 10K and 100K rules (SIZES, FAMILIES), a stream like the field's update
# benchmarks, made by the generator (half the set live at first; OPS_10K or
# OPS_100K lines, half of them updates, half of those insertions):
#
#   splaycls-gen --rules-from SET --updates --initial 0.5 --ops N --seed 1
#
# run through splaycls-updates (bench/updates.cpp) in the prefix order: every
# update timed with the run's own clock pair, against the floor of one store
# per node in its range (warm, and with those lines flushed from the caches)
# and against the balanced policy's rebuild of the live rules.  Prints one
# Markdown table row per set, and keeps each set's key-value lines in
# $OUT_DIR/<set>.txt when OUT_DIR is given.
#
#   bench/run-updates.sh
#   SIZES=10K FAMILIES=acl1 bench/run-updates.sh
#   LOCK=/path/to/lock bench/run-updates.sh   # each 100K run under flock LOCK
#
# The sets are read from ../shared/classbench (or $SPLAYCLS_CLASSBENCH) and
# skipped when absent; the streams go to a scratch folder, deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a SIZES <<<"${SIZES:-10K 100K}"
read -r -a FAMILIES <<<"${FAMILIES:-acl1 fw1 ipc1}"
OPS_10K=${OPS_10K:-20000}
OPS_100K=${OPS_100K:-100000}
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

echo "| set | rules at start | insertions | deletions | insert p50 / p99 ns | its floor p50 warm / flushed ns | p50 x floor warm / flushed | delete p50 / p99 ns | its floor p50 warm / flushed ns | balanced rebuild ms | updates / s |"
echo "|---|---:|---:|---:|---|---|---|---|---|---:|---:|"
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
    if [[ -n "$LOCK" && "$size" == 100K ]]; then command=(flock "$LOCK" "${command[@]}"); fi
    "${command[@]}" >"$scratch/$set/figures.txt"
    [[ -n "$OUT_DIR" ]] && cp "$scratch/$set/figures.txt" "$OUT_DIR/$set.txt"
    python3 - "$set" "$scratch/$set/figures.txt" <<'EOF'
import sys
name, path = sys.argv[1], sys.argv[2]
f = dict(line.split(" ", 1) for line in open(path).read().splitlines())
n = lambda key: float(f[key])
def whole(key):
    return f"{n(key):,.0f}"
print(f"| {name} | {int(n('rules')):,} | {int(n('insert_count')):,} | {int(n('delete_count')):,} "
      f"| {whole('insert_ns_p50')} / {whole('insert_ns_p99')} "
      f"| {whole('insert_warm_floor_ns_p50')} / {whole('insert_cold_floor_ns_p50')} "
      f"| {n('insert_p50_x_warm_floor'):.1f} / {n('insert_p50_x_cold_floor'):.1f} "
      f"| {whole('delete_ns_p50')} / {whole('delete_ns_p99')} "
      f"| {whole('delete_warm_floor_ns_p50')} / {whole('delete_cold_floor_ns_p50')} "
      f"| {n('rebuild_ms_p50'):,.1f} | {whole('updates_per_second')} |")
EOF
    rm -rf "${scratch:?}/$set"
  done
done
