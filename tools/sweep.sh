#!/usr/bin/env bash
# Runs splaycls once per input directory and gathers one CSV row per run.
#
#   tools/sweep.sh [-j N] OUT.csv INPUT_DIR...
#
# Each INPUT_DIR holds a MyFilters.txt and a MyFilters_trace.txt. Both are
# copied into a scratch directory of their own, where the program runs with
# stdin from /dev/null; N runs go at a time (default: the number of cores).
# The input directories are only read.
#
# OUT.csv gets a header and one row per input, in the order given: the input's
# name, the figures of tools/plot/parse-run.sh, the wall time of the run in
# seconds, its exit status, and an error text. A run that fails (non-zero exit
# status, or files missing a label) keeps its row, with empty figures and the
# reason in the error column; the sweep goes on and exits 0.
#
# Next to OUT.csv come two bar charts of the runs that succeeded:
# OUT-visits.png (average node visits per packet) and OUT-rotations.png
# (rotations during classification).
#
# The program is build/splaycls next to this script's folder, or
# $SPLAYCLS_EXE.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
plot_dir=$here/plot

usage() {
  echo "usage: $0 [-j N] OUT.csv INPUT_DIR..." >&2
  exit 2
}

jobs=$(nproc)
while getopts 'j:' opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$0: -j takes a positive number, not \"$jobs\"" >&2; exit 2; }
[ "$#" -ge 2 ] || usage
out_csv=$1
shift
inputs=("$@")

exe=${SPLAYCLS_EXE:-$here/../build/splaycls}
[ -f "$exe" ] && [ -x "$exe" ] || {
  printf '%s: no executable splaycls; build it first (cmake --build build --target splaycls) or set SPLAYCLS_EXE\n' "$exe" >&2
  exit 1
}
exe=$(cd -- "$(dirname -- "$exe")" && pwd)/$(basename -- "$exe")
command -v gnuplot >/dev/null || { echo "gnuplot is missing: install the Debian package gnuplot-nox (tools/ensure-deps.sh gnuplot-nox)" >&2; exit 1; }

out_dir=$(dirname -- "$out_csv")
[ -d "$out_dir" ] || { printf '%s: no such directory for the CSV file\n' "$out_dir" >&2; exit 1; }
# Absolute paths: gnuplot would take an output name starting with "|" for a pipe.
out_csv=$(cd -- "$out_dir" && pwd)/$(basename -- "$out_csv")
chart_base=${out_csv%.csv}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

figure_header=$("$plot_dir/parse-run.sh" --header)
IFS=, read -r -a figure_names <<<"$figure_header"
empty_figures=$(printf ',%.0s' "${figure_names[@]}")
empty_figures=${empty_figures#,}

# One CSV field: quoted when it holds a comma, a quote or a line end.
csv_field() {
  local s=$1
  if [[ $s == *[,\"$'\n\r']* ]]; then
    s=${s//\"/\"\"}
    s="\"$s\""
  fi
  printf '%s' "$s"
}

now_ns() { date +%s%N; }

# The name (tabs and line ends made blanks), average node visits and rotations of a run,
# tab-separated, from the two lines of parse-run.sh.
bar_chart_values() {
  local name=$1 header values
  header=$(sed -n 1p <<<"$2")
  values=$(sed -n 2p <<<"$2")
  name=${name//$'\t'/ }
  printf '%s\t' "${name//$'\n'/ }"
  awk -F, -v h="$header" '{
      n = split(h, name, ",")
      for (k = 1; k <= n; k++) v[name[k]] = $k
      printf "%s\t%s\n", v["visits_avg"], v["rotations"] }' <<<"$values"
}

# Runs input number $1 (directory $2) and writes its row to rows/$1.
run_one() {
  local i=$1 input=$2 dir=$scratch/run-$1 name status=0 figures error="" start end wall
  name=$(basename -- "$input")
  mkdir -p "$dir"
  local f missing=""
  for f in MyFilters.txt MyFilters_trace.txt; do
    if [ -f "$input/$f" ]; then cp -- "$input/$f" "$dir/$f"; else missing+="$f "; fi
  done
  start=$(now_ns)
  (cd "$dir" && "$exe" </dev/null >console.txt 2>stderr.txt) || status=$?
  end=$(now_ns)
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')

  if [ "$status" -ne 0 ]; then
    error="splaycls exited with status $status"
  elif figures=$("$plot_dir/parse-run.sh" "$dir" 2>"$dir/parse-errors.txt"); then
    bar_chart_values "$name" "$figures" > "$scratch/bars/$i"
    figures=$(sed -n 2p <<<"$figures")
  else
    error=$(head -n 1 "$dir/parse-errors.txt")
    error=${error//"$dir/"/}
  fi
  if [ -n "$error" ]; then
    figures=$empty_figures
    if [ -n "$missing" ]; then error="the input has no ${missing% }; $error"; fi
    if [ -s "$dir/stderr.txt" ]; then
      error="$error; splaycls wrote: $(head -c 200 "$dir/stderr.txt" | tr '\n' ' ')"
    fi
    printf '%s: %s\n' "$input" "$error" >&2
  fi
  printf '%s,%s,%s,%s,%s\n' "$(csv_field "$name")" "$figures" "$wall" "$status" "$(csv_field "$error")" \
    > "$scratch/rows/$i"
}

mkdir -p "$scratch/rows" "$scratch/bars"
running=0
for i in "${!inputs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$i" "${inputs[$i]}" &
  running=$((running + 1))
done
wait

{
  printf 'input,%s,wall_s,exit_status,error\n' "$figure_header"
  for i in "${!inputs[@]}"; do cat "$scratch/rows/$i"; done
} > "$out_csv"
echo "$out_csv: ${#inputs[@]} runs"

# Bar charts over the runs that have figures.
ok=0
: > "$scratch/visits.dat"
: > "$scratch/rotations.dat"
for i in "${!inputs[@]}"; do
  [ -f "$scratch/bars/$i" ] || continue
  IFS=$'\t' read -r name visits rotations < "$scratch/bars/$i"
  printf '%s\t%s\n' "$name" "$visits" >> "$scratch/visits.dat"
  printf '%s\t%s\n' "$name" "$rotations" >> "$scratch/rotations.dat"
  ok=$((ok + 1))
done
if [ "$ok" -eq 0 ]; then
  echo "no run succeeded: no charts" >&2
  exit 0
fi
printf 'N = %d\n' "$ok" > "$scratch/bars.vars"
gnuplot -c "$plot_dir/sweep-bars.gp" "$scratch/visits.dat" "$chart_base-visits.png" \
  "Average node visits per packet" "node visits per packet (count, mean over the trace)" "$scratch/bars.vars"
gnuplot -c "$plot_dir/sweep-bars.gp" "$scratch/rotations.dat" "$chart_base-rotations.png" \
  "Rotations during classification" "rotations (count, whole trace)" "$scratch/bars.vars"
printf '%s\n' "$chart_base-visits.png" "$chart_base-rotations.png"
