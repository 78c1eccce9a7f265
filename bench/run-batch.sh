#!/usr/bin/env bash
# Batch runs of a new splaycls against a previous one, side by side in the
# same invocation, on generated traces of each size in SIZES (default 1,000,000
# and 10,000,000 packets) for a 485-rule set:
#
#   new    the Release build of the work tree: splaycls --display none
#          --console summary --no-pause --summary-json summary.json
#   prev   the same options, the program of PREV_COMMIT (default 104a2df)
#   floor  splaycls-parse-floor: the new program's readers alone, reading and
#          checking both inputs (the first pass: every token checked, the
#          packets counted, both files hashed), no classification
#
# ROUNDS rounds per size, each running new, prev and floor in turn, every run
# timed from outside (the shell's nanosecond clock) under GNU /usr/bin/time
# for its peak memory.  Prints per size and program: us per packet (min,
# median, max over the rounds), peak memory; the speed-up prev / new per round
# (median, min - max); the floor, priced as the median floor run plus the new
# program's clock readings (CLOCK_READINGS per packet, 22) at what one reading
# of its clock costs here; new as a multiple of that floor and of the core's
# own cost (splaycls-bench, built without clock readings, core/gen-low).
# Checks that new and prev count the same packets and matches in their JSON
# summaries and that the floor counts the same packets; exits 1 otherwise.
#
#   bench/run-batch.sh
#   SIZES=1000000 ROUNDS=5 bench/run-batch.sh
#   PREV_COMMIT=main~3 bench/run-batch.sh      # any commit the repository knows
#   PREV_EXE=/path/to/splaycls bench/run-batch.sh
#
# Other settings: BUILD_DIR (build), LOCALITY and SEED of the generated set
# (low, 1), SCALING_DIR (where the scratch folder goes, default
# ${TMPDIR:-/tmp}), CORE_BENCH=0 to leave out the core's own cost.  A
# 10,000,000-packet trace is about 370 MB and each batch run writes about
# 80 MB more; the scratch folder is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
source bench/common.sh
BUILD_DIR=${BUILD_DIR:-build}
read -r -a sizes <<<"${SIZES:-1000000 10000000}"
ROUNDS=${ROUNDS:-3}
PREV_COMMIT=${PREV_COMMIT:-104a2df}
PREV_EXE=${PREV_EXE:-}
LOCALITY=${LOCALITY:-low}
SEED=${SEED:-1}
CORE_BENCH=${CORE_BENCH:-1}
CLOCK_READINGS=22
BATCH_OPTIONS=(--display none --console summary --no-pause --summary-json summary.json)

check_rounds_and_sizes
[ -z "$PREV_EXE" ] || [ -x "$PREV_EXE" ] || die "PREV_EXE '$PREV_EXE' is not an executable file"

started=$(date +%s)
tools/ensure-deps.sh build bench python3

targets=(splaycls splaycls-gen splaycls-parse-floor)
[ "$CORE_BENCH" = 0 ] || targets+=(splaycls-bench)
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}" >/dev/null
new_exe=$(realpath "$BUILD_DIR/splaycls")
gen=$(realpath "$BUILD_DIR/splaycls-gen")
floor=$(realpath "$BUILD_DIR/splaycls-parse-floor")

work=$(mktemp -d "${SCALING_DIR:-${TMPDIR:-/tmp}}/splaycls-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
most=0
for n in "${sizes[@]}"; do [ "$n" -le "$most" ] || most=$n; done
need_kb=$((most * 46 / 1024 + 256 * 1024))
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free_kb" -ge "$need_kb" ] ||
  die "$work needs about $((need_kb / 1024)) MB free; it has $((free_kb / 1024)) MB"

build_previous
new_label=$(work_tree_label)

# The cost of one reading of the new program's clock, as it selects it.
read -r clock_source clock_ns < <("$floor" --clock-readings 20000000 |
  awk '{ f[$1] = $2 } END { print f["clock_source"], f["clock_ns"] }')
core_ns=""
if [ "$CORE_BENCH" != 0 ]; then
  echo "timing the core without clock readings (splaycls-bench core/gen-low) ..." >&2
  core_ns=$("$BUILD_DIR/splaycls-bench" --benchmark_filter='^core/gen-low$' \
    --benchmark_format=csv 2>/dev/null | awk -F, '$1 ~ /core\/gen-low/ { print $3; exit }')
fi

# One run in a fresh folder; appends "wall_us peak_kb" to $work/NAME.txt.
run_once() { # name size command...
  local name=$1 size=$2 dir="$work/run"
  shift 2
  mkdir "$dir"
  local start end status=0
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o "$work/peak.txt" "$@" </dev/null >console.txt 2>"$work/stderr.txt") ||
    status=$?
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    cat "$work/stderr.txt" >&2
    die "the $name run on $size packets failed with status $status"
  fi
  if [ -f "$dir/summary.json" ]; then
    python3 tools/figures.py values "$dir/summary.json" packets matched >"$work/$name-$size.counts"
  else
    awk '$1 == "packets" { print $2 }' "$dir/console.txt" >"$work/$name-$size.counts"
  fi
  rm -rf "$dir"
  echo "$(((end - start) / 1000)) $(cat "$work/peak.txt")" >>"$work/$name-$size.txt"
}

# us per packet: min median max, then the largest peak in MB.
figures() { # file packets
  awk -v p="$2" "$awk_median"'
    { wall[NR] = $1 / p; peak = $2 > peak ? $2 : peak }
    END { m = median(wall, NR); printf "%.3f %.3f %.3f %.1f\n", wall[1], m, wall[NR], peak * 1024 / 1e6 }' "$1"
}

failed=0
check() { # description, command...
  local what=$1
  shift
  if ! "$@"; then
    echo "run-batch.sh: FAILED: $what" >&2
    failed=1
  fi
}

for n in "${sizes[@]}"; do
  echo "generating $n packets ..." >&2
  rm -rf "$work/in"
  "$gen" --rules 485 --packets "$n" --locality "$LOCALITY" --seed "$SEED" --out "$work/in" >/dev/null
  inputs=(--filters "$work/in/MyFilters.txt" --trace "$work/in/MyFilters_trace.txt")
  for round in $(seq "$ROUNDS"); do
    echo "$n packets: round $round of $ROUNDS ..." >&2
    run_once new "$n" "$new_exe" "${inputs[@]}" "${BATCH_OPTIONS[@]}"
    run_once prev "$n" "$prev_exe" "${inputs[@]}" "${BATCH_OPTIONS[@]}"
    run_once floor "$n" "$floor" "${inputs[@]}"
  done
  check "new and prev count the same packets and matches on $n packets" \
    cmp -s "$work/new-$n.counts" "$work/prev-$n.counts"
  check "new classified all $n packets" [ "$(cut -d ' ' -f 1 "$work/new-$n.counts")" = "$n" ]
  check "the floor counted all $n packets" [ "$(cat "$work/floor-$n.counts")" = "$n" ]
done

echo
configuration_head
echo "  options:   ${BATCH_OPTIONS[*]}"
echo "  rounds:    $ROUNDS per size: new, prev, floor in each round"
echo "  clock:     the new program's is $clock_source, $clock_ns ns a reading; $CLOCK_READINGS readings per packet"
[ -z "$core_ns" ] || echo "  core:      $core_ns ns per packet (splaycls-bench core/gen-low, no clock readings)"
echo
printf '%-9s %-5s %9s %9s %9s %8s  %-20s %9s %8s %8s\n' packets prog "min us/p" "med us/p" \
  "max us/p" "peak MB" "speed-up (min - max)" "floor us/p" "x floor" "x core"
for n in "${sizes[@]}"; do
  read -r f_min f_med f_max f_peak < <(figures "$work/floor-$n.txt" "$n")
  floor_us=$(awk -v m="$f_med" -v r="$CLOCK_READINGS" -v c="$clock_ns" 'BEGIN { printf "%.3f", m + r * c / 1000 }')
  read -r s_med s_min s_max < <(speedups "$work/prev-$n.txt" "$work/new-$n.txt")
  for prog in new prev floor; do
    read -r w_min w_med w_max peak < <(figures "$work/$prog-$n.txt" "$n")
    extra=""
    if [ "$prog" = new ]; then
      x_core=$([ -z "$core_ns" ] && echo "-" || awk -v m="$w_med" -v c="$core_ns" 'BEGIN { printf "%.2f", m * 1000 / c }')
      extra=$(printf '%-20s %9s %8s %8s' "$s_med ($s_min - $s_max)" "$floor_us" \
        "$(awk -v m="$w_med" -v f="$floor_us" 'BEGIN { printf "%.2f", m / f }')" "$x_core")
    fi
    printf '%-9s %-5s %9s %9s %9s %8s  %s\n' "$([ "$prog" = new ] && echo "$n")" "$prog" \
      "$w_min" "$w_med" "$w_max" "$peak" "$extra"
  done
done
echo
echo "us/p: wall time of the whole process per packet; peak MB: the largest peak resident set"
echo "(10^6 bytes) over the rounds; speed-up: prev / new in each round, median (min - max); floor:"
echo "the median parse-only run plus $CLOCK_READINGS readings per packet of the new clock; x floor and"
echo "x core: the new program's median over the floor and over the core's own cost"
echo "total time of this script: $(($(date +%s) - started)) s"
exit "$failed"
