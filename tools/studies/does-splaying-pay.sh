#!/usr/bin/env bash
# Does splaying pay?  Generated traffic from no locality to high locality,
# several seeds each, through the sweep with --compare, drawn as node visits
# and time per packet (p50 and p99) of every policy against locality, with the
# spread over the seeds.
#
#   tools/studies/does-splaying-pay.sh [-j N] [--manifest FILE] OUT_DIR
#
# The manifest (default: does-splaying-pay.csv beside this script) has the
# header "rules,level,seed,packets,generator_options" and one generated set
# per line: splaycls-gen --rules R --seed S --packets P GENERATOR_OPTIONS,
# the options split at blanks.  LEVEL names the set's locality on the chart,
# a word without "-"; the levels stand on the chart in the order of their
# first line.  OUT_DIR gets
#   sets/NAME/          each generated pair, NAME = rR-LEVEL-sS
#   sweep-manifest.csv  the sweep's manifest: every set with --compare
#   results/            the sweep's results folder (I.csv, I.json per set)
#   sweep.csv           the sweep's table
#   does-splaying-pay.csv  per rule count, level, policy and figure the
#                       median over the seeds and the smallest and largest
#   does-splaying-pay.png  the chart
# Every set runs with --max-rules fit, so each carries rule bitmaps exactly
# as wide as its rules.  The program is build/splaycls or $SPLAYCLS_EXE, the
# generator build/splaycls-gen or $SPLAYCLS_GEN.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${SPLAYCLS_EXE:-$root/build/splaycls}
gen=${SPLAYCLS_GEN:-$root/build/splaycls-gen}
manifest=$here/does-splaying-pay.csv
jobs=$(nproc)
header="rules,level,seed,packets,generator_options"

usage() {
  echo "usage: $0 [-j N] [--manifest FILE] OUT_DIR" >&2
  exit 2
}

while [ "$#" -gt 1 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ "$#" -eq 1 ] || usage
out=$1
for tool in "$exe" "$gen"; do
  [ -x "$tool" ] || { echo "$0: no program $tool (build it, or name it by SPLAYCLS_EXE / SPLAYCLS_GEN)" >&2; exit 1; }
done
[ -f "$manifest" ] || { echo "$0: no manifest $manifest" >&2; exit 1; }
[ "$(head -n 1 "$manifest")" = "$header" ] ||
  { echo "$0: $manifest: the header must be $header" >&2; exit 1; }
absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
exe=$(absolute "$exe")
gen=$(absolute "$gen")

mkdir -p "$out/sets"
out=$(cd "$out" && pwd)
cp "$manifest" "$out/study-manifest.csv"
sweep_manifest=$out/sweep-manifest.csv
echo "name,filters,trace,options" >"$sweep_manifest"
tail -n +2 "$manifest" | while IFS=, read -r rules level seed packets options; do
  [ -n "$rules" ] || continue
  case $level in *-* | "") echo "$0: level '$level': a word without '-'" >&2; exit 1 ;; esac
  name=r$rules-$level-s$seed
  # shellcheck disable=SC2086 # the generator options are words
  "$gen" --rules "$rules" --seed "$seed" --packets "$packets" $options \
    --out "$out/sets/$name" >/dev/null
  echo "$name,sets/$name/MyFilters.txt,sets/$name/MyFilters_trace.txt,--compare --console summary --max-rules fit" \
    >>"$sweep_manifest"
done

SPLAYCLS_EXE=$exe "$root/tools/sweep.sh" -j "$jobs" --results "$out/results" --force \
  --manifest "$sweep_manifest" "$out/sweep.csv"
python3 "$here/splaying-pay-table.py" "$out/study-manifest.csv" "$out/results" \
  "$out/does-splaying-pay.csv"
gnuplot -c "$here/does-splaying-pay.gp" "$out/does-splaying-pay.csv" "$out/does-splaying-pay.png"
echo "chart: $out/does-splaying-pay.png"
