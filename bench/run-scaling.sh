#!/usr/bin/env bash
# Whole runs of a new splaycls against a previous one, in the same invocation
# and on the same inputs: one generated 485-rule set with traces of each size,
# and the shared acl1 set when it is there.  The two programs run in
# alternation, new then previous, ROUNDS times per input.  Each run is also
# priced against its floor: splaycls-floor writes the bytes of the files the
# run produced in 1 MB writes and reads the monotonic clock 32 times per
# packet.  Prints the configuration, then per input and program: us per
# packet (min, median, max over the rounds), peak memory, the floor, the run
# as a multiple of it, and the speed-up previous / new.  bench/README.md
# explains the figures.
#
#   bench/run-scaling.sh                       # previous program: commit 104a2df
#   SIZES="10000 100000" ROUNDS=5 bench/run-scaling.sh
#   PREV_COMMIT=main~3 bench/run-scaling.sh    # any commit the repository knows
#   PREV_EXE=/path/to/splaycls bench/run-scaling.sh
#
# The new program is the Release build of the work tree in BUILD_DIR (default
# build); the previous one is built from PREV_COMMIT in a scratch folder
# unless PREV_EXE names a binary.  Other settings: LOCALITY and SEED of the
# generated set (low, 1), ACL1_REPEAT (20: the acl1 trace of 4,850 packets
# replayed 20 times, 97,000 packets; 0 leaves acl1 out), SPLAYCLS_CLASSBENCH
# (the folder holding acl1, default ../shared/classbench), SCALING_DIR (where
# the scratch folder goes, default ${TMPDIR:-/tmp}).
#
# A run of 1,000,000 packets writes about 6 GB; every run happens in a fresh
# folder that is deleted as soon as its figures are read, and the whole
# scratch folder is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
# shellcheck source=bench/common.sh
source bench/common.sh
BUILD_DIR=${BUILD_DIR:-build}
read -r -a sizes <<<"${SIZES:-10000 100000 1000000}"
ROUNDS=${ROUNDS:-3}
PREV_COMMIT=${PREV_COMMIT:-104a2df}
PREV_EXE=${PREV_EXE:-}
LOCALITY=${LOCALITY:-low}
SEED=${SEED:-1}
ACL1_REPEAT=${ACL1_REPEAT:-20}
acl1_dir=${SPLAYCLS_CLASSBENCH:-$repo/../shared/classbench}/acl1
# Bytes a run writes per packet, rounded up, for the free-space check.
BYTES_PER_PACKET=7000

check_rounds_and_sizes
[[ $ACL1_REPEAT =~ ^[0-9]+$ ]] || die "ACL1_REPEAT must be a whole number, got '$ACL1_REPEAT'"
[ -z "$PREV_EXE" ] || [ -x "$PREV_EXE" ] || die "PREV_EXE '$PREV_EXE' is not an executable file"

started=$(date +%s)
tools/ensure-deps.sh build test bench

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls splaycls-gen splaycls-floor >/dev/null
new_exe=$(realpath "$BUILD_DIR/splaycls")
gen=$(realpath "$BUILD_DIR/splaycls-gen")
floor=$(realpath "$BUILD_DIR/splaycls-floor")

work=$(mktemp -d "${SCALING_DIR:-${TMPDIR:-/tmp}}/splaycls-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The previous program, from a commit built in the scratch folder, or given.
build_previous
new_label="$new_exe, $(work_tree_label)"

# The inputs, each a folder holding MyFilters.txt and MyFilters_trace.txt.
inputs=()
for n in "${sizes[@]}"; do
  "$gen" --rules 485 --packets "$n" --locality "$LOCALITY" --seed "$SEED" \
    --out "$work/inputs/gen-$n" >/dev/null
  inputs+=("gen-$n")
done
acl1_note="acl1: left out (ACL1_REPEAT=0)"
if [ "$ACL1_REPEAT" -gt 0 ]; then
  if [ -f "$acl1_dir/MyFilters.txt" ] && [ -f "$acl1_dir/MyFilters_trace.txt" ]; then
    mkdir -p "$work/inputs/acl1"
    cp "$acl1_dir/MyFilters.txt" "$work/inputs/acl1/"
    for _ in $(seq "$ACL1_REPEAT"); do cat "$acl1_dir/MyFilters_trace.txt"; done \
      >"$work/inputs/acl1/MyFilters_trace.txt"
    inputs+=(acl1)
    acl1_note="acl1: $(realpath "$acl1_dir"), its trace of $(wc -l <"$acl1_dir/MyFilters_trace.txt") packets replayed $ACL1_REPEAT times"
  else
    acl1_note="acl1: left out ($acl1_dir is absent)"
  fi
fi
packets_of() { wc -l <"$work/inputs/$1/MyFilters_trace.txt"; }

most=0
for input in "${inputs[@]}"; do
  p=$(packets_of "$input")
  [ "$p" -le "$most" ] || most=$p
done
need_kb=$((most * BYTES_PER_PACKET / 1024 + 1024 * 1024))
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free_kb" -ge "$need_kb" ] ||
  die "$work needs about $((need_kb / 1024)) MB free for runs of $most packets; it has $((free_kb / 1024)) MB"

configuration_head
echo "             $acl1_note"
echo "  rounds:    $ROUNDS per input, new then previous in each round"
echo "  floor:     the run's own output bytes written in 1 MB writes + 32 steady_clock readings per packet"
echo "  scratch:   $work ($((free_kb / 1024)) MB free)"
echo

# One run of a program on an input in a fresh folder, then its floor from the
# sizes of the files it wrote.  Appends "wall_us peak_kb floor_s write_s bytes
# clock_ns" to $work/NAME.txt.
run_once() { # exe input name
  local exe=$1 input=$2 dir="$work/run" packets
  packets=$(packets_of "$input")
  mkdir "$dir"
  ln -s "$work/inputs/$input/MyFilters.txt" "$work/inputs/$input/MyFilters_trace.txt" "$dir/"
  local start end status=0
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o "$work/peak.txt" "$exe" </dev/null >console.txt 2>"$work/stderr.txt") ||
    status=$?
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    cat "$work/stderr.txt" >&2
    die "$exe failed with status $status on $input"
  fi
  local logged
  logged=$(wc -l <"$dir/memaccessperpacket.txt")
  [ "$logged" -eq "$packets" ] || die "$exe logged $logged of the $packets packets of $input"
  # The inputs are links, so only the files the run wrote are regular files.
  local written
  mapfile -t written < <(find "$dir" -maxdepth 1 -type f -printf '%s\n')
  rm -rf "$dir"
  "$floor" --packets "$packets" --scratch "$work" "${written[@]}" >"$work/floor.txt"
  echo "$(((end - start) / 1000)) $(cat "$work/peak.txt") $(awk '
    { figure[$1] = $2 }
    END { print figure["floor_s"], figure["write_s"], figure["bytes"], figure["clock_ns"] }' "$work/floor.txt")" \
    >>"$work/$3.txt"
}

# Per program: us per packet min, median and max, peak MB (the largest), the
# floor in us per packet and median run / floor.  The floor is the lowest of
# the rounds: it is a least cost, and whatever else the machine is doing can
# only add to it.
summarize() { # name packets
  awk -v p="$2" "$awk_median"'
    { wall[NR] = $1 / p; peak = $2 > peak ? $2 : peak; floor[NR] = $3 * 1e6 / p }
    END {
      m = median(wall, NR); median(floor, NR); f = floor[1]
      printf "%10.2f %10.2f %10.2f %8.1f %10.2f %8.2f", wall[1], m, wall[NR], peak * 1024 / 1e6, f, m / f
    }' "$work/$1.txt"
}

printf '%-11s %8s %-4s %10s %10s %10s %8s %10s %8s  %s\n' input packets prog \
  "min us/p" "med us/p" "max us/p" "peak MB" "floor us/p" "x floor" "speed-up (min - max)"
for input in "${inputs[@]}"; do
  packets=$(packets_of "$input")
  for round in $(seq "$ROUNDS"); do
    echo "$input: round $round of $ROUNDS ..." >&2
    run_once "$new_exe" "$input" "$input-new"
    run_once "$prev_exe" "$input" "$input-prev"
  done
  read -r s_med s_min s_max < <(speedups "$work/$input-prev.txt" "$work/$input-new.txt")
  printf '%-11s %8d %-4s %s  %s\n' "$input" "$packets" new "$(summarize "$input-new" "$packets")" \
    "$s_med ($s_min - $s_max)"
  printf '%-11s %8s %-4s %s\n' "" "" prev "$(summarize "$input-prev" "$packets")"
done
echo
echo "floor of the new program's runs, the round of its lowest floor:"
for input in "${inputs[@]}"; do
  sort -g -k 3 "$work/$input-new.txt" | awk -v input="$input" 'NR == 1 {
    printf "  %-11s %9.1f MB written at %5.0f MB/s, one clock reading %.1f ns\n",
      input, $5 / 1e6, $5 / $4 / 1e6, $6
  }'
done
echo
echo "us/p: wall time of the whole run per packet; peak MB: the largest peak resident set"
echo "(10^6 bytes); floor: us per packet to write the run's output bytes in 1 MB writes and"
echo "read the monotonic clock 32 times per packet, the lowest of the rounds; x floor: median"
echo "run / floor; speed-up: previous / new in each round, median (min - max)"
echo "total time of this script: $(($(date +%s) - started)) s"
