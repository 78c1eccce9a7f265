#!/usr/bin/env bash
# How splaycls grows with the rule count.  For each capacity (default 485,
# 1024, 2048, 5000 and 10000) it builds the program and the benchmark binary
# with -DSPLAYCLS_MAX_RULES set to it, then runs the program on a generated
# set that fills the capacity and on each shared ClassBench set of that size
# (acl1 for 485, the *_1K sets for 1024, *_5K for 5000, *_10K for 10000), every
# run with the same number of packets.  The benchmark binary of the same build
# times the classification core and the tree build on the same files.
#
#   bench/run-scaling-rules.sh
#   CAPACITIES="485 1024" PACKETS=5000 bench/run-scaling-rules.sh
#
# Writes one CSV row per run to $OUT_DIR/scaling-rules.csv (default docs/),
# prints it as a table, and draws $OUT_DIR/scaling-rules.png: node visits per
# packet, core ns per packet and peak memory against the rule count (log
# scale).  Columns:
#   set, rules, packets; nodes_* (nodes of each tree); build_h_* and
#   search_h_* (heights after the build and after the search); visits_per_packet
#   (node visits of a packet's five lookups, the mean of memaccessperpacket.txt);
#   rotations_per_packet; rep_min, rep_avg, rep_max (the nodes holding a rule,
#   summed over the five trees, over the rules loaded); build_ms (tree build,
#   benchmark); core_ns (classification core per packet, benchmark);
#   run_us_per_packet (whole run, wall time, display and reports included);
#   peak_mb (peak resident memory of the whole run, GNU time).
#
# The shared sets are read from ../shared/classbench (or $SPLAYCLS_CLASSBENCH)
# and skipped when absent.  A run at 10,000 rules writes a display file of up
# to a few GB into a scratch folder under ${TMPDIR:-/tmp}, deleted as soon as
# its figures are read.  Builds go to $BUILD_PREFIX-N (default build-rules-N).
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a CAPACITIES <<<"${CAPACITIES:-485 1024 2048 5000 10000}"
PACKETS=${PACKETS:-10000}
LOCALITY=${LOCALITY:-low}
SEED=${SEED:-1}
BUILD_PREFIX=${BUILD_PREFIX:-build-rules}
OUT_DIR=${OUT_DIR:-docs}
CLASSBENCH=${SPLAYCLS_CLASSBENCH:-../shared/classbench}

tools/ensure-deps.sh build test bench plots

work=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-scaling-rules.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$OUT_DIR"
csv="$OUT_DIR/scaling-rules.csv"

# The shared sets a build of this capacity is measured on.
shared_sets_for() { # capacity
  case $1 in
    485) echo acl1 ;;
    1024) echo acl1_1K fw1_1K ipc1_1K ;;
    5000) echo acl1_5K fw1_5K ipc1_5K ;;
    10000) echo acl1_10K fw1_10K ipc1_10K ;;
  esac
}

build() { # capacity
  local dir="$BUILD_PREFIX-$1"
  echo "building capacity $1 in $dir ..." >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_MAX_RULES="$1" -DSPLAYCLS_TESTS=OFF \
    >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target splaycls splaycls-gen splaycls-bench >/dev/null
}

# The trace of a shared set cut or repeated to $PACKETS packets.
fixed_trace() { # source target
  awk -v n="$PACKETS" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' \
    "$1" >"$2"
}

# The figure after a label in a file.
figure() { # file label
  awk -v label="$2" 'index($0, label) { sub(".*" label, ""); print $1 + 0; exit }' "$1"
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

# The real time of one benchmark of the build's benchmark binary on the set
# in dir, in the benchmark's unit; stops the script if it failed.
bench_time() { # build_dir dir name
  SPLAYCLS_BENCH_SET="$2" "$1/splaycls-bench" --benchmark_filter="^$3\$" \
    --benchmark_out="$work/bench.csv" --benchmark_out_format=csv >"$work/bench.txt" 2>&1
  awk -F, -v name="\"$3\"" '$1 == name && $9 == "" { print $3; found = 1 }
    END { exit !found }' "$work/bench.csv" || {
    echo "run-scaling-rules.sh: benchmark $3 failed on $2:" >&2
    cat "$work/bench.txt" >&2
    exit 1
  }
}

# One run of the set in $dir with the build of this capacity; appends a CSV row.
measure() { # capacity set dir
  local name=$2 dir=$3 build_dir="$BUILD_PREFIX-$1"
  local exe start end
  exe=$(realpath "$build_dir/splaycls")
  echo "  $name ..." >&2
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o peak.txt "$exe" </dev/null >console.txt 2>stderr.txt)
  end=$(date +%s%N)

  local rules packets row tree
  rules=$(($(wc -w <"$dir/MyFilters.txt") / 10))
  packets=$(wc -l <"$dir/memaccessperpacket.txt")
  row="$name,$rules,$packets"
  for tree in src des sp dp pro; do
    row+=",$(($(figure "$dir/memorry.txt" "memorry space $tree:") / 80))"
  done
  row+=",$(grep -E 'creat|crate' "$dir/searchFile.txt" | grep -v '\*' | awk -F: '{ printf "%s%s", s, $NF; s = "," }')"
  row+=",$(grep 'bad az search' "$dir/searchFile.txt" | awk -F: '{ printf "%s%s", s, $NF; s = "," }')"
  row+=",$(awk '{ sum += $2 } END { printf "%.2f", sum / NR }' "$dir/memaccessperpacket.txt")"
  row+=",$(awk -v p="$packets" '/^rotat: / { printf "%.2f", $2 / p; exit }' "$dir/searchFile.txt")"
  row+=",$(repetition "$dir" "$rules")"
  rm -f "$dir/displayFile.txt"

  local build_us core_ns
  build_us=$(bench_time "$build_dir" "$dir" build/dir)
  core_ns=$(bench_time "$build_dir" "$dir" core/dir)
  row+=",$(awk -v us="$build_us" 'BEGIN { printf "%.2f", us / 1000 }')"
  row+=",$(awk -v ns="$core_ns" 'BEGIN { printf "%.0f", ns }')"
  row+=",$(awk -v a="$start" -v b="$end" -v p="$packets" 'BEGIN { printf "%.2f", (b - a) / 1e3 / p }')"
  row+=",$(awk -v kb="$(cat "$dir/peak.txt")" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }')"
  echo "$row" >>"$csv"
  rm -rf "$dir"
}

echo "set,rules,packets,nodes_src,nodes_des,nodes_sp,nodes_dp,nodes_pro,build_h_src,build_h_des,build_h_sp,build_h_dp,build_h_pro,search_h_src,search_h_des,search_h_sp,search_h_dp,search_h_pro,visits_per_packet,rotations_per_packet,rep_min,rep_avg,rep_max,build_ms,core_ns,run_us_per_packet,peak_mb" >"$csv"
for cap in "${CAPACITIES[@]}"; do
  build "$cap"
  echo "capacity $cap:" >&2
  dir="$work/gen-$cap"
  "$BUILD_PREFIX-$cap/splaycls-gen" --rules "$cap" --packets "$PACKETS" --locality "$LOCALITY" \
    --seed "$SEED" --out "$dir" >/dev/null
  measure "$cap" "gen-$cap" "$dir"
  for set in $(shared_sets_for "$cap"); do
    [ -f "$CLASSBENCH/$set/MyFilters.txt" ] || continue
    dir="$work/$set"
    mkdir -p "$dir"
    cp "$CLASSBENCH/$set/MyFilters.txt" "$dir/"
    fixed_trace "$CLASSBENCH/$set/MyFilters_trace.txt" "$dir/MyFilters_trace.txt"
    measure "$cap" "$set" "$dir"
  done
done

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "generated sets: splaycls-gen --rules N --packets $PACKETS --locality $LOCALITY --seed $SEED"
column -t -s, "$csv"

# Three panels against the rule count, one line per family of sets.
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
    plot+="$sep \"$work/$family.csv\" using 2:$2 with linespoints title \"$label\""
    sep=","
  done
  echo "$plot"
}
gnuplot <<EOF
set datafile separator ","
set terminal pngcairo size 1500,500 noenhanced font "DejaVu Sans,11" linewidth 1.5
set output "$OUT_DIR/scaling-rules.png"
set multiplot layout 1,3 title "splaycls against the rule count ($PACKETS packets per run)"
set logscale x
set xrange [300:16000]
set xlabel "rules"
set grid
set key bottom right
$(panel "node visits per packet" 19)
set logscale y
$(panel "classification core, ns per packet" 25)
$(panel "peak memory of the whole run, MB" 27)
unset multiplot
EOF
echo "wrote $csv and $OUT_DIR/scaling-rules.png"
