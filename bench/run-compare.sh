#!/usr/bin/env bash
# --compare on the 100,000-rule ClassBench sets, held to its targets: each set
# runs once without --compare and once with it, one run after the other, as
#
#   splaycls --max-rules fit --display none --console summary --no-pause --summary-json F [--compare ...]
#
# and the two JSON summaries give, per set:
#   - the peak memory of both (run.peak_rss_kib) against the comparison's
#     bound: 1.03 x the peak without it + 4 bytes a packet (splay's record of
#     each packet's rule) + 32 MB (target: at most the bound);
#   - compare.splay.ns_per_packet.p50 over the same run's packet_ns.p50
#     (target: at most 1.25: the same work, both measured alone);
#   - each policy's ns p50 and p99 (the median over the rounds), its
#     differences, and the load at the start and the end of the run.
#
#   bench/run-compare.sh
#   SETS="fw1_10K acl1_10K" bench/run-compare.sh
#   COMPARE_OPTIONS="--compare-rounds 5 --compare-policies splay,balanced,tss" bench/run-compare.sh
#
# The sets are read from ../shared/classbench (or $SPLAYCLS_CLASSBENCH); a set
# that is absent is skipped with a line.  A 100,000-rule run holds 2 to 4 GB,
# and with every policy its comparison takes one to three minutes.  The exit
# status is 1 when a set misses a target.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a SETS <<<"${SETS:-fw1_100K acl1_100K ipc1_100K}"
read -r -a COMPARE_OPTIONS <<<"${COMPARE_OPTIONS:-}"
BUILD_DIR=${BUILD_DIR:-build}
CLASSBENCH=${SPLAYCLS_CLASSBENCH:-../shared/classbench}

tools/ensure-deps.sh build

work=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-run-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building in $BUILD_DIR ..." >&2
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls >/dev/null
exe=$(realpath "$BUILD_DIR/splaycls")

# One run of a set into $work/NAME.json; stops the script when it fails.
run() { # set name options...
  local set=$1 name=$2 dir="$work/$2"
  shift 2
  mkdir -p "$dir"
  "$exe" -C "$CLASSBENCH/$set" --out "$dir" --max-rules fit --display none --console summary \
    --no-pause --summary-json "$work/$name.json" "$@" </dev/null >/dev/null 2>"$work/$name.err" || {
    echo "run-compare.sh: the run of $set ($name) failed:" >&2
    tail -n 20 "$work/$name.err" >&2
    exit 1
  }
  rm -rf "$dir"
}

measured=()
for set in "${SETS[@]}"; do
  if [ ! -f "$CLASSBENCH/$set/MyFilters.txt" ]; then
    echo "  $set: not in $CLASSBENCH, skipped" >&2
    continue
  fi
  echo "  $set: without --compare ..." >&2
  run "$set" "$set-plain"
  echo "  $set: with --compare ${COMPARE_OPTIONS[*]} ..." >&2
  run "$set" "$set-compare" --compare "${COMPARE_OPTIONS[@]}"
  measured+=("$set")
done
[ ${#measured[@]} -gt 0 ] || { echo "run-compare.sh: no set to measure" >&2; exit 1; }

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "program: $exe, --compare ${COMPARE_OPTIONS[*]}"
python3 bench/compare_targets.py "$work" "${measured[@]}"
