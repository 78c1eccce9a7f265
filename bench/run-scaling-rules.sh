#!/usr/bin/env bash
# How splaycls grows with the rule count, from 485 to 100,000 rules, with one
# build: every run chooses its capacity with --max-rules fit.  For each size
# (default 485, 1000, 5000, 10000 and 100000) it runs the program on a
# generated set of that many rules and on each shared ClassBench set of that
# size (acl1 for 485, the *_1K sets for 1000, *_5K, *_10K, *_100K), each with
# its own trace in full, as
#
#   splaycls --max-rules fit --display none --console summary --no-pause --summary-json F
#
# under GNU time (wall time, peak memory), and then splaycls-scale on the same
# files: the tree build and the classification, each against the floor of its
# bitmaps (bench/scale.cpp).
#
#   bench/run-scaling-rules.sh
#   SIZES="485 1000" bench/run-scaling-rules.sh
#
# Writes one CSV row per set to $OUT_DIR/scaling-rules.csv (default docs/),
# prints it as a table with the targets, and draws $OUT_DIR/scaling-rules.png:
# node visits per packet, core ns per packet, peak memory and bytes per rule
# against the rule count (log scale).  Columns:
#   set, rules, packets; nodes_* (nodes of each tree); build_h_* and search_h_*
#   (heights after the build and after the search); visits_per_packet;
#   rotations_per_packet; rep_min, rep_avg, rep_max (the nodes holding a rule,
#   summed over the five trees, over the rules loaded); build_ms and
#   build_floor_ms (the build of the trees, and one allocation and first write
#   of all their bitmaps, splaycls-scale); build_x_floor; core_ns and
#   core_floor_ns (per packet: the classification core, and the AND of the five
#   found nodes' bitmaps); core_x_floor; wall_s and run_us_per_packet (the
#   whole run); peak_mb (GNU time); tree_mb (memory.tree_bytes of the JSON
#   summary); bytes_per_rule (memory.bytes_per_rule); bitmap_mb (nodes x
#   ceil(N / 64) x 8 bytes); peak_x_budget (peak memory over 1.3 x bitmap_mb +
#   256 MB: at most 1 meets the target).
#
# The shared sets are read from ../shared/classbench (or $SPLAYCLS_CLASSBENCH)
# and skipped when absent.  The generated sets are written into a scratch
# folder under ${TMPDIR:-/tmp}, deleted at the end; each run's folder is
# deleted as soon as its figures are read.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a SIZES <<<"${SIZES:-485 1000 5000 10000 100000}"
PACKETS=${PACKETS:-10000}
LOCALITY=${LOCALITY:-low}
SEED=${SEED:-1}
BUILD_DIR=${BUILD_DIR:-build}
OUT_DIR=${OUT_DIR:-docs}
CLASSBENCH=${SPLAYCLS_CLASSBENCH:-../shared/classbench}

tools/ensure-deps.sh build test bench plots

work=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-scaling-rules.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$OUT_DIR"
csv="$OUT_DIR/scaling-rules.csv"

echo "building in $BUILD_DIR ..." >&2
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls splaycls-gen splaycls-scale >/dev/null
exe=$(realpath "$BUILD_DIR/splaycls")
scale=$(realpath "$BUILD_DIR/splaycls-scale")

# The shared sets of a size.
shared_sets_for() { # size
  case $1 in
    485) echo acl1 ;;
    1000) echo acl1_1K fw1_1K ipc1_1K ;;
    5000) echo acl1_5K fw1_5K ipc1_5K ;;
    10000) echo acl1_10K fw1_10K ipc1_10K ;;
    100000) echo acl1_100K fw1_100K ipc1_100K ;;
  esac
}

# The table's columns, its rows and its readings by column name.
table() { python3 bench/scaling_rules.py "$@"; }

# One set: the whole run, then splaycls-scale; appends a CSV row.
measure() { # name filters trace
  local name=$1 filters=$2 trace=$3 dir="$work/run"
  echo "  $name ..." >&2
  rm -rf "$dir" && mkdir -p "$dir"
  local start end
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o peak.txt "$exe" --filters "$filters" --trace "$trace" \
    --max-rules fit --display none --console summary --no-pause --summary-json summary.json \
    </dev/null >console.txt 2>stderr.txt) || {
    echo "run-scaling-rules.sh: the run of $name failed:" >&2
    cat "$dir/stderr.txt" >&2
    exit 1
  }
  end=$(date +%s%N)
  "$scale" --filters "$filters" --trace "$trace" >"$work/scale.txt"
  local row
  row=$(table row "$name" "$dir" "$work/scale.txt" "$start" "$end" "$(cat "$dir/peak.txt")")
  echo "$row" >>"$csv"
  rm -rf "$dir"
}

header=$(table header)
echo "$header" >"$csv"
for size in "${SIZES[@]}"; do
  echo "size $size:" >&2
  gen="$work/gen-$size"
  "$BUILD_DIR/splaycls-gen" --rules "$size" --packets "$PACKETS" --locality "$LOCALITY" \
    --seed "$SEED" --out "$gen" >/dev/null
  measure "gen-$size" "$gen/MyFilters.txt" "$gen/MyFilters_trace.txt"
  rm -rf "$gen"
  for set in $(shared_sets_for "$size"); do
    [ -f "$CLASSBENCH/$set/MyFilters.txt" ] || continue
    measure "$set" "$(realpath "$CLASSBENCH/$set/MyFilters.txt")" \
      "$(realpath "$CLASSBENCH/$set/MyFilters_trace.txt")"
  done
done

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "generated sets: splaycls-gen --rules N --packets $PACKETS --locality $LOCALITY --seed $SEED"
column -t -s, "$csv"
echo
echo "targets at 100,000 rules: under 120 s, build_x_floor and core_x_floor at most 5," \
  "peak_x_budget at most 1:"
table targets "$csv"

# Four panels against the rule count, one line per family of sets.
families=(gen acl1 fw1 ipc1)
for family in "${families[@]}"; do
  table family "$csv" "$family" >"$work/$family.csv"
done
panel() { # title column
  local plot="set title \"$1\"; plot" sep="" family label
  for family in "${families[@]}"; do
    [ -s "$work/$family.csv" ] || continue
    label=$family
    [ "$family" = gen ] && label=generated
    plot+="$sep \"$work/$family.csv\" using $(table column "$csv" rules):$(table column "$csv" "$2") with linespoints title \"$label\""
    sep=","
  done
  echo "$plot"
}
gnuplot <<EOF
set datafile separator ","
set terminal pngcairo size 2000,500 noenhanced font "DejaVu Sans,11" linewidth 1.5
set output "$OUT_DIR/scaling-rules.png"
set multiplot layout 1,4 title "splaycls against the rule count (--max-rules fit, each set's own trace)"
set logscale x
set xrange [300:160000]
set xlabel "rules"
set grid
set key top left
$(panel "node visits per packet" visits_per_packet)
set logscale y
$(panel "classification core, ns per packet" core_ns)
$(panel "peak memory of the whole run, MB" peak_mb)
$(panel "bytes the trees hold per rule" bytes_per_rule)
unset multiplot
EOF
echo "wrote $csv and $OUT_DIR/scaling-rules.png"
