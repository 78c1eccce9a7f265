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
# The program is build/splaycls or $SPLAYCLS_EXE; a set of more rules than
# its capacity runs with $SPLAYCLS_EXE_LARGE when that is given, or else
# with a program of exactly its rule count, which this script builds once in
# build-capN/ (-DSPLAYCLS_MAX_RULES=N), so that no set carries wider rule
# bitmaps than it needs.  The generator is build/splaycls-gen or
# $SPLAYCLS_GEN.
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
capacity_of() { "$1" --version | sed -n 's/.*MAX_RULES = \([0-9]*\).*/\1/p'; }
absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
exe=$(absolute "$exe")
gen=$(absolute "$gen")
capacity=$(capacity_of "$exe")
large=${SPLAYCLS_EXE_LARGE:+$(absolute "$SPLAYCLS_EXE_LARGE")}

# The program that runs a set of $1 rules, built first when it is missing.
program_for() {
  local rules=$1 build
  if [ "$rules" -le "$capacity" ]; then
    printf '%s' "$exe"
  elif [ -n "$large" ]; then
    if [ "$rules" -gt "$(capacity_of "$large")" ]; then
      echo "$0: $rules rules need a larger capacity than that of $large" >&2
      return 1
    fi
    printf '%s' "$large"
  else
    build=$root/build-cap$rules
    if ! [ -x "$build/splaycls" ]; then
      echo "building a program for $rules rules in build-cap$rules/ ..." >&2
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_MAX_RULES="$rules" \
        -DSPLAYCLS_TESTS=OFF -DSPLAYCLS_BENCH=OFF >/dev/null &&
        cmake --build "$build" -j "$jobs" --target splaycls >/dev/null || return 1
    fi
    printf '%s' "$build/splaycls"
  fi
}

mkdir -p "$out/sets"
out=$(cd "$out" && pwd)
cp "$manifest" "$out/study-manifest.csv"
sweep_manifest=$out/sweep-manifest.csv
echo "name,filters,trace,options,program" >"$sweep_manifest"
tail -n +2 "$manifest" | while IFS=, read -r rules level seed packets options; do
  [ -n "$rules" ] || continue
  program=$(program_for "$rules")
  case $level in *-* | "") echo "$0: level '$level': a word without '-'" >&2; exit 1 ;; esac
  name=r$rules-$level-s$seed
  # shellcheck disable=SC2086 # the generator options are words
  "$gen" --rules "$rules" --seed "$seed" --packets "$packets" $options \
    --out "$out/sets/$name" >/dev/null
  echo "$name,sets/$name/MyFilters.txt,sets/$name/MyFilters_trace.txt,--compare --console summary,$program" \
    >>"$sweep_manifest"
done

SPLAYCLS_EXE=$exe "$root/tools/sweep.sh" -j "$jobs" --results "$out/results" --force \
  --manifest "$sweep_manifest" "$out/sweep.csv"
python3 "$here/splaying-pay-table.py" "$out/study-manifest.csv" "$out/results" \
  "$out/does-splaying-pay.csv"
gnuplot -c "$here/does-splaying-pay.gp" "$out/does-splaying-pay.csv" "$out/does-splaying-pay.png"
echo "chart: $out/does-splaying-pay.png"
