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

# "min avg max" of the nodes holding each loaded rule, summed over the five trees.
repetition() { # dir rules
  awk -v rules="$2" '/^Rule [0-9]+ : / && $2 <= rules { held[$2] += $4 }
    END {
      min = -1; max = 0; sum = 0
      for (r = 1; r <= rules; r++) {
        sum += held[r]
        if (min < 0 || held[r] < min) min = held[r]
        if (held[r] > max) max = held[r]
      }
      printf "%d,%.1f,%d", min, sum / rules, max
    }' "$1"/numberOfRepeatRuleFile*.txt
}

# Figures of the JSON summary, comma-separated, by their paths.
json_figures() { # file path...
  python3 - "$@" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
out = []
for path in sys.argv[2:]:
    value = doc
    for key in path.split("."):
        value = value[key]
    out.append(str(value))
print(",".join(out))
EOF
}

# One value of splaycls-scale's "key value" lines.
scale_figure() { # file key
  awk -v key="$2" '$1 == key { print $2; found = 1 } END { exit !found }' "$1"
}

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

  local j="$dir/summary.json" rules packets row tree field
  rules=$(json_figures "$j" rules)
  packets=$(json_figures "$j" packets)
  row="$name,$rules,$packets"
  for field in nodes height_after_build height_after_search; do
    for tree in src des sp dp pro; do row+=",$(json_figures "$j" "trees.$tree.$field")"; done
  done
  row+=",$(python3 -c "import json; d = json.load(open('$j')); p = max(d['packets'], 1)
print('%.2f,%.2f' % (d['visits']['average'], d['rotations'] / p))")"
  row+=",$(repetition "$dir" "$rules")"
  local build floor core corefloor peak_kb tree_bytes per_rule bitmap
  build=$(scale_figure "$work/scale.txt" build_s)
  floor=$(scale_figure "$work/scale.txt" build_floor_s)
  core=$(scale_figure "$work/scale.txt" classify_ns_per_packet)
  corefloor=$(scale_figure "$work/scale.txt" classify_floor_ns_per_packet)
  bitmap=$(scale_figure "$work/scale.txt" bitmap_bytes)
  peak_kb=$(cat "$dir/peak.txt")
  tree_bytes=$(json_figures "$j" memory.tree_bytes)
  per_rule=$(json_figures "$j" memory.bytes_per_rule)
  row+=$(awk -v b="$build" -v f="$floor" -v c="$core" -v cf="$corefloor" \
    -v s="$start" -v e="$end" -v p="$packets" -v kb="$peak_kb" -v t="$tree_bytes" \
    -v r="$per_rule" -v m="$bitmap" 'BEGIN {
      printf ",%.2f,%.2f,%.2f,%.0f,%.0f,%.2f", b * 1000, f * 1000, b / f, c, cf, c / cf
      printf ",%.2f,%.2f", (e - s) / 1e9, (e - s) / 1e3 / (p > 0 ? p : 1)
      printf ",%.1f,%.1f,%.0f,%.1f", kb * 1024 / 1e6, t / 1e6, r, m / 1e6
      printf ",%.2f", kb * 1024 / (1.3 * m + 256e6)
    }')
  echo "$row" >>"$csv"
  rm -rf "$dir"
}

header="set,rules,packets"
for field in nodes build_h search_h; do
  for tree in src des sp dp pro; do header+=",${field}_$tree"; done
done
header+=",visits_per_packet,rotations_per_packet,rep_min,rep_avg,rep_max"
header+=",build_ms,build_floor_ms,build_x_floor,core_ns,core_floor_ns,core_x_floor"
header+=",wall_s,run_us_per_packet,peak_mb,tree_mb,bytes_per_rule,bitmap_mb,peak_x_budget"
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
awk -F, 'NR > 1 && $2 >= 100000 {
    ok = $30 < 120 && $26 <= 5 && $29 <= 5 && $36 <= 1
    printf "  %-10s %7.2f s  build %.2f x  core %.2f x  peak %.2f of budget  %s\n",
      $1, $30, $26, $29, $36, ok ? "met" : "NOT MET"
  }' "$csv"

# Four panels against the rule count, one line per family of sets.
column_of() { # name
  head -1 "$csv" | tr , '\n' | grep -nx "$1" | cut -d: -f1
}
families=(gen acl1 fw1 ipc1)
for family in "${families[@]}"; do
  awk -F, -v f="$family" 'NR > 1 && index($1, f) == 1' "$csv" >"$work/$family.csv"
done
panel() { # title column
  local plot="set title \"$1\"; plot" sep="" family label
  for family in "${families[@]}"; do
    [ -s "$work/$family.csv" ] || continue
    label=$family
    [ "$family" = gen ] && label=generated
    plot+="$sep \"$work/$family.csv\" using 2:$(column_of "$2") with linespoints title \"$label\""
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
