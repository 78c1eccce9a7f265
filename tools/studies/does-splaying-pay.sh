#!/usr/bin/env bash
# Does splaying pay?  Generated filter sets and the ClassBench sets, each
# with traces from no locality to high locality, through the sweep with
# --compare; each trace placed on the locality map by its measured temporal
# and non-temporal complexity, and every policy's node visits and time per
# packet (p50 and p99) drawn against the temporal complexity, with the
# spread over the seeds.
#
#   tools/studies/does-splaying-pay.sh [-j N] [--manifest FILE] [--classbench DIR]
#                                      [--alone-from RULES] [--alone-lock FILE] OUT_DIR
#
# The manifest (default: does-splaying-pay.csv beside this script) has the
# header "set,rules,level,seed,packets,generator_options" and one set per
# line.  An empty SET is a generated set:
#   splaycls-gen --rules RULES --seed S --packets P GENERATOR_OPTIONS
# of family "generated"; otherwise SET names a folder of DIR (default
# ../shared/classbench beside the repository) whose MyFilters.txt, of RULES
# rules, gets a trace of its own:
#   splaycls-gen --rules-from DIR/SET/MyFilters.txt --seed S --packets P GENERATOR_OPTIONS
# of the family SET names without its size (acl1_10K: acl1).  When DIR is
# absent those lines are skipped, with one line saying so.  The generator
# options are split at blanks.  LEVEL names the trace's locality, a word
# without "-"; the levels keep the order of their first line.
#
# The sets run in two passes: those under RULES rules (--alone-from, default
# 50000) N at a time (-j, default the number of cores), then the larger ones
# one at a time, as each of those takes gigabytes and a run beside it would
# load the CPUs its times are measured on.  The first pass generates its
# sets and places their traces on the map before it runs any of them; in
# the second each set is generated, placed and run in turn.  With
# --alone-lock FILE each set of the second pass, its generating included,
# runs holding an flock on FILE, so that on a shared machine it waits for
# every other holder of that lock (another study, a benchmark) instead of
# running beside it, and holds it for one set only.  OUT_DIR gets
#   sets/NAME/          each generated set or trace, NAME = rR-LEVEL-sS or
#                       SET-LEVEL-sS, with complexity.json, its trace's place
#                       on the locality map (tools/trace_complexity.py --json)
#   study-sets.csv      the sets in the order of the sweep's entries
#   sweep-manifest.csv  the sweep's manifest: every set with --compare
#   results/            the sweep's results folder (I.csv, I.json per set)
#   sweep.csv           the sweep's table, and its charts by rule count
#   does-splaying-pay.csv       per family, rule count, level, policy and
#                       figure the median over the seeds, the smallest and
#                       the largest (see splaying-pay-table.py)
#   does-splaying-pay-sets.csv  per set its place on the map and its load
#   does-splaying-pay-FAMILY.png  the figures against temporal complexity
#   does-splaying-pay-map.png     every set on the locality map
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
classbench=$root/../shared/classbench
jobs=$(nproc)
alone_from=50000
alone_lock=
header="set,rules,level,seed,packets,generator_options"

# What each run is given beside its inputs, in one place: every policy alone
# in its own pass, three rounds, the order rotated a round.  At 100,000 rules
# the two linear-time policies take some 2 s a pass on 20,000 packets, so
# even the largest sets run them all.
run_options="--console summary --max-rules fit"
compare_options="--compare --compare-rounds 3"

usage() {
  echo "usage: $0 [-j N] [--manifest FILE] [--classbench DIR] [--alone-from RULES] [--alone-lock FILE] OUT_DIR" >&2
  exit 2
}

while [ "$#" -gt 1 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --classbench) classbench=$2; shift 2 ;;
    --alone-from) alone_from=$2; shift 2 ;;
    --alone-lock) alone_lock=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ "$#" -eq 1 ] || usage
out=$1
case $jobs$alone_from in *[!0-9]*) usage ;; esac
for tool in "$exe" "$gen"; do
  [ -x "$tool" ] || { echo "$0: no program $tool (build it, or name it by SPLAYCLS_EXE / SPLAYCLS_GEN)" >&2; exit 1; }
done
[ -f "$manifest" ] || { echo "$0: no manifest $manifest" >&2; exit 1; }
[ "$(head -n 1 "$manifest")" = "$header" ] ||
  { echo "$0: $manifest: the header must be $header" >&2; exit 1; }
absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
exe=$(absolute "$exe")
gen=$(absolute "$gen")
export SPLAYCLS_EXE=$exe
# Each larger set is generated, placed on the map and run in a hold of the
# lock of its own: no other large job runs beside it, and none waits longer
# than one set's run for the lock.
if [ -n "$alone_lock" ]; then
  command -v flock >/dev/null || { echo "$0: --alone-lock needs flock (util-linux)" >&2; exit 1; }
fi

mkdir -p "$out/sets"
out=$(cd "$out" && pwd)
cp "$manifest" "$out/study-manifest.csv"
sets=$out/study-sets.csv
sweep_manifest=$out/sweep-manifest.csv
echo "name,family,set,rules,level,seed,packets,generator_options" >"$sets"
echo "name,filters,trace,options,program,family" >"$sweep_manifest"
together=()
alone=()
# Per set: its name, the generator's source option and its value, seed,
# packets and options, |-separated, in the sweep's entry order.
generations=()
skipped=0
entry=0
while IFS=, read -r set rules level seed packets options; do
  [ -n "$rules" ] || continue
  case $level in *-* | "") echo "$0: level '$level': a word without '-'" >&2; exit 1 ;; esac
  case $rules in *[!0-9]*) echo "$0: rules '$rules': a whole number" >&2; exit 1 ;; esac
  case $options in *"|"*) echo "$0: generator options '$options': no '|'" >&2; exit 1 ;; esac
  if [ -z "$set" ]; then
    name=r$rules-$level-s$seed
    family=generated
    filters=sets/$name/MyFilters.txt
    source="--rules|$rules"
  else
    [ -d "$classbench" ] || { skipped=$((skipped + 1)); continue; }
    name=$set-$level-s$seed
    family=$(printf '%s' "$set" | sed -E 's/[_-][0-9]+[kKmM]?$//')
    filters=$classbench/$set/MyFilters.txt
    [ -f "$filters" ] || { echo "$0: no filter set $filters" >&2; exit 1; }
    source="--rules-from|$filters"
  fi
  if [ "$rules" -ge "$alone_from" ]; then alone+=("$entry"); else together+=("$entry"); fi
  generations+=("$name|$source|$seed|$packets|$options")
  entry=$((entry + 1))
  echo "$name,$family,$set,$rules,$level,$seed,$packets,$options" >>"$sets"
  echo "$name,$filters,sets/$name/MyFilters_trace.txt,$compare_options $run_options,,$family" >>"$sweep_manifest"
done < <(tail -n +2 "$manifest")
[ "$skipped" -eq 0 ] || echo "$0: no ClassBench sets in $classbench: its $skipped lines skipped"
[ "$entry" -gt 0 ] || { echo "$0: $manifest: no set to run" >&2; exit 1; }

sweep=("$root/tools/sweep.sh" --manifest "$sweep_manifest" --results "$out/results" --force)
"${sweep[@]}" --prepare >/dev/null

# Generates the sets of the entries given, then places each trace on the
# map, before any of them is run and timed.
generate() { # ENTRY...
  local n name flag from seed packets options
  for n in "$@"; do
    IFS='|' read -r name flag from seed packets options <<<"${generations[$n]}"
    # shellcheck disable=SC2086 # the generator options are words
    "$gen" "$flag" "$from" --seed "$seed" --packets "$packets" $options --out "$out/sets/$name" >/dev/null ||
      { echo "$0: $name: the generator failed" >&2; return 1; }
  done
  for n in "$@"; do echo "${generations[$n]%%|*}"; done | xargs -P "$jobs" -I{} sh -c \
    'python3 "$0" --json "$1/MyFilters_trace.txt" >"$1/complexity.json"' \
    "$root/tools/trace_complexity.py" "$out/sets/{}" ||
    { echo "$0: a trace could not be placed on the map" >&2; return 1; }
}
# Generates, places and runs one entry after the other, each under its own
# hold of the lock when there is one.
run_alone() { # ENTRY...
  local n status=0
  for n in "$@"; do
    if [ -n "$alone_lock" ]; then
      (flock 9 && generate "$n" && "${sweep[@]}" --index "$n") 9>>"$alone_lock" || status=1
    else
      { generate "$n" && "${sweep[@]}" --index "$n"; } || status=1
    fi
  done
  return "$status"
}

failed=0
if [ "${#together[@]}" -gt 0 ]; then
  generate "${together[@]}"
  printf '%s\n' "${together[@]}" | xargs -P "$jobs" -I{} "${sweep[@]}" --index {} || failed=1
fi
if [ "${#alone[@]}" -gt 0 ]; then
  run_alone "${alone[@]}" || failed=1
fi
"$root/tools/sweep.sh" --merge "$out/results" "$out/sweep.csv" || failed=1
[ "$failed" -eq 0 ] || { echo "$0: an entry failed: see $out/sweep.csv" >&2; exit 1; }

table=$out/does-splaying-pay.csv
python3 "$here/splaying-pay-table.py" "$sets" "$out/sets" "$out/results" "$table"
for family in $(cut -d, -f2 "$sets" | tail -n +2 | awk '!seen[$0]++'); do
  gnuplot -c "$here/does-splaying-pay.gp" "$table" "$family" "$out/does-splaying-pay-$family.png"
  echo "chart: $out/does-splaying-pay-$family.png"
done
gnuplot -c "$here/does-splaying-pay-map.gp" "$out/does-splaying-pay-sets.csv" "$out/does-splaying-pay-map.png"
echo "map: $out/does-splaying-pay-map.png"
