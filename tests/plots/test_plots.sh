#!/usr/bin/env bash
# Tests of tools/plot-run.sh, tools/sweep.sh and tools/plot/parse-run.sh.
#
# The fixture (tests/plots/fixture/) is a run directory written by hand in the
# program's output formats, with figures chosen so that no two columns that a
# parser could mix up hold the same value; tests/plots/fixture-summary.json is
# its JSON summary. The sweep is tested with a stand-in executable that leaves
# the fixture's files and summary, and, when the real program can complete a
# run, with the real program as well.
#
# SPLAYCLS_EXE names the real program (default: build/splaycls).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
fixture=$root/tests/plots/fixture
parse=$root/tools/plot/parse-run.sh
plot_run=$root/tools/plot-run.sh
sweep=$root/tools/sweep.sh
real_exe=${SPLAYCLS_EXE:-$root/build/splaycls}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=../support/checks.sh
. "$root/tests/support/checks.sh"

command -v gnuplot >/dev/null || { echo "FAIL: gnuplot is missing (tools/ensure-deps.sh gnuplot-nox)"; exit 1; }
command -v jq >/dev/null || { echo "FAIL: jq is missing (tools/ensure-deps.sh jq)"; exit 1; }

# A PNG file of 1200 x 800: the signature, then the IHDR chunk with width and
# height as big-endian 32-bit numbers.
png_1200x800() {
  local f=$1 sig chunk size
  [ -f "$f" ] || { echo "  $f: no such file"; return 1; }
  sig=$(od -An -tx1 -N8 "$f" | tr -d ' \n')
  chunk=$(od -An -c -j12 -N4 "$f" | tr -d ' \n')
  size=$(od -An -tu1 -j16 -N8 "$f" | awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }')
  [ "$sig" = 89504e470d0a1a0a ] && [ "$chunk" = IHDR ] && [ "$size" = 1200x800 ] && return 0
  echo "  $f: signature $sig, first chunk $chunk, size $size"
  return 1
}

# Checksums of every file under a directory, for "left untouched" checks.
tree_sum() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

# Splits one CSV line into its fields, one to a line (quoted fields allowed).
csv_split() { csv_fields $'\n' <<<"$1"; }

# Figures of the fixture, derived by hand from its files:
#   rules        MyFilters.txt holds 30 tokens: 3 rules
#   packets      memaccessperpacket.txt has 5 lines: 12 20 9 15 13
#   nodes_*      memorry.txt charges 720 800 640 560 240: / 80 = 9 10 8 7 3
#   heights      after the build 4 5 6 3 2; after the search the labels
#                "src bad az search" (src, sp, pro) read 7 8 3 and
#                "des bad az search" (des, dp) read 10 7
#   visits       sum 69, mean 13.8, min 9, max 20
#   matched      finallPacket 1, 3 and 4 name a rule; 2 and 5 "not maching"
#   the others   copied as they stand in searchFile.txt, memorry.txt, timeFile.txt
expected=(
  rules=3 packets=5
  nodes_src=9 nodes_des=10 nodes_sp=8 nodes_dp=7 nodes_pro=3 nodes_total=37
  height_build_src=4 height_build_des=5 height_build_sp=6 height_build_dp=3 height_build_pro=2
  height_search_src=7 height_search_des=10 height_search_sp=8 height_search_dp=7 height_search_pro=3
  visits_sum=69 visits_avg=13.8 visits_min=9 visits_max=20
  classify_access_sum=22 classify_access_avg=4 classify_access_min=3 classify_access_max=6
  splay_access_sum=31 splay_access_avg=6 splay_access_min=2 splay_access_max=9
  total_access_sum=53 total_access_avg=10 total_access_min=5 total_access_max=15
  rotations=17 matched=3 not_matched=2 memory_total=2960
  build_time_sum=3 build_time_avg=0.00618557
  splay_time_sum=2 splay_time_avg=0.4 splay_time_min=0 splay_time_max=1
  classify_time_sum=1 classify_time_avg=0.2 classify_time_min=0 classify_time_max=1
  total_time_sum=3 total_time_avg=0.6
)

# The columns at the end of a sweep's row, after the family and the memory:
# the tails of the run, per policy of --compare its tails and differences,
# then the machine's load at the start and the end, then the baselines'
# tails and differences (list, tss), last so that no earlier column moves.
policy_columns() { # policy
  echo "${1}_visits_p50" "${1}_visits_p99" "${1}_ns_p50" "${1}_ns_p99" "${1}_differences"
}
tail_columns=(visits_p50 visits_p99 packet_ns_p50 packet_ns_p99)
for p in splay frozen balanced linear; do
  # shellcheck disable=SC2207
  tail_columns+=($(policy_columns "$p"))
done
tail_columns+=(load_start load_end)
for p in list tss; do
  # shellcheck disable=SC2207
  tail_columns+=($(policy_columns "$p"))
done
# Their keys in the JSON summary.
tail_key() { # column
  case $1 in
    visits_p*) echo ".visits.${1#visits_}" ;;
    packet_ns_p*) echo ".packet_ns.${1#packet_ns_}" ;;
    load_*) echo ".run.load.${1#load_}" ;;
    *_visits_p*) echo ".compare.${1%%_*}.visits.${1##*_}" ;;
    *_ns_p*) echo ".compare.${1%%_*}.ns_per_packet.${1##*_}" ;;
    *_differences) echo ".compare.${1%%_*}.differences" ;;
  esac
}
# A column whose value differs from one run of an entry to the next: the
# reports' times ("_time_"), the measured times ("_ns_") and the load.
measured() { [[ $1 == *_time_* || $1 == *_ns_* || $1 == load_start || $1 == load_end ]]; }
# Each tail column of a row (names $1, values $2, as "a|b|..." lists) that
# is not the figure of the JSON summary $3 (equal as numbers; empty where
# the summary has none), as "column=value (summary)".
tails_against() { # names values summary
  local -a names values
  local k want out=""
  IFS='|' read -r -a names <<<"$1"
  IFS='|' read -r -a values <<<"$2"
  for k in "${!names[@]}"; do
    want=$(jq "$(tail_key "${names[$k]}") // empty" "$3")
    if [ -z "$want" ]; then
      [ -z "${values[$k]:-}" ] || out+=" ${names[$k]}=${values[$k]:-} (none)"
    elif ! awk -v a="${values[$k]:-x}" -v b="$want" 'BEGIN { exit !(a "" != "" && a + 0 == b + 0) }'; then
      out+=" ${names[$k]}=${values[$k]:-} ($want)"
    fi
  done
  printf '%s' "$out"
}

# tools/results.py on a sweep's table and results folder
# (tests/plots/results_test.py).
results_of() { # what, table, results folder
  if python3 "$root/tests/plots/results_test.py" "$2" "$3" >"$tmp/out" 2>&1; then ok; else
    bad "tools/results.py on the $1: $(cat "$tmp/out")"
  fi
}

# Compares a header line and a value line with the expected table, column by
# column; every column must be in the table and every table entry a column.
compare_figures() { # what, header, values
  local what=$1 i name got want
  local -a names vals
  mapfile -t names < <(csv_split "$2")
  mapfile -t vals < <(csv_split "$3")
  local -A want_of=()
  for e in "${expected[@]}"; do want_of[${e%%=*}]=${e#*=}; done
  if [ "${#names[@]}" -ne "${#expected[@]}" ] || [ "${#vals[@]}" -ne "${#names[@]}" ]; then
    bad "$what: ${#names[@]} columns and ${#vals[@]} values, expected ${#expected[@]}"
    return
  fi
  for i in "${!names[@]}"; do
    name=${names[$i]}
    got=${vals[$i]}
    if [ -z "${want_of[$name]+set}" ]; then bad "$what: unexpected column $name"; continue; fi
    want=${want_of[$name]}
    if [ "$got" = "$want" ]; then ok; else bad "$what: column $name is \"$got\", expected \"$want\""; fi
  done
}

echo "== figures of the fixture run"
before=$(tree_sum "$fixture")
if out=$("$parse" "$fixture" 2>"$tmp/err"); then
  compare_figures "parse-run.sh" "$(sed -n 1p <<<"$out")" "$(sed -n 2p <<<"$out")"
  expect "parse-run.sh --header gives the same header" [ "$("$parse" --header)" = "$(sed -n 1p <<<"$out")" ]
else
  bad "parse-run.sh on the fixture failed: $(cat "$tmp/err")"
fi
expect "parse-run.sh leaves the run directory untouched" [ "$before" = "$(tree_sum "$fixture")" ]

echo "== a missing label, a changed label or a bad value is an error naming the file and the label"
# Each case: a name, the mutation (an awk program run on one file), the file,
# and the texts that the error message must hold.
delete_label='index($0, ENVIRON["L"]) != 1'
cases=(
  "build height of dp|$delete_label| hieght des(1)crate :|searchFile.txt| hieght des(1)crate :"
  "maximum classification access|$delete_label|Max access classifay: |searchFile.txt|Max access classifay: "
  "rotations|$delete_label|rotat: |searchFile.txt|rotat: "
  "memory of dp|$delete_label|  memorry space dp:|memorry.txt|  memorry space dp:"
  "minimum classification time|$delete_label|min time classifay: |timeFile.txt|min time classifay: "
  "average build time|$delete_label|avg time creat tree(preprosse) : |timeFile.txt|avg time creat tree(preprosse) : "
  "third height after the search|!(index(\$0, ENVIRON[\"L\"]) == 1 && ++n == 3)| hieght src bad az search:|searchFile.txt|(occurrence 3)"
  "label without its blank|{ if (index(\$0, ENVIRON[\"L\"]) == 1) print \"sume access cllassifay:22\"; else print }|sume access cllassifay: |searchFile.txt|sume access cllassifay: "
  "value not a number|{ if (index(\$0, ENVIRON[\"L\"]) == 1) print ENVIRON[\"L\"] \"n/a\"; else print }|Min access cllasifay: |searchFile.txt|not a number"
  "visits line|{ if (FNR == 3) print \"\\tMA: 9x\"; else print }||memaccessperpacket.txt|line 3"
  "a packet without its finall line|!/^finallPacket 4: /||displayFile.txt|finallPacket "
  "a finall line naming no rule|{ sub(/: R2\$/, \": R\"); print }||displayFile.txt|finallPacket "
)
for c in "${cases[@]}"; do
  IFS='|' read -r name prog label file needle <<<"$c"
  dir=$tmp/case
  rm -rf "$dir"
  cp -r "$fixture" "$dir"
  L=$label awk "$prog" < "$fixture/$file" > "$dir/$file"
  if cmp -s "$fixture/$file" "$dir/$file"; then bad "$name: the mutation changed nothing"; continue; fi
  if "$parse" "$dir" >"$tmp/out" 2>"$tmp/err"; then
    bad "$name: parse-run.sh succeeded"
  elif [ -s "$tmp/out" ]; then
    bad "$name: parse-run.sh printed figures on failure"
  elif grep -qF -- "$file" "$tmp/err" && grep -qF -- "$needle" "$tmp/err"; then
    ok
  else
    bad "$name: message does not name $file and \"$needle\": $(cat "$tmp/err")"
  fi
done
rm -rf "$tmp/case"
cp -r "$fixture" "$tmp/case"
rm "$tmp/case/memorry.txt"
if "$parse" "$tmp/case" >/dev/null 2>"$tmp/err"; then bad "missing memorry.txt: parse-run.sh succeeded"
else expect "missing memorry.txt: the message names it" grep -qF memorry.txt "$tmp/err"; fi

echo "== charts of the fixture run"
# A relative directory whose name holds "=", a blank and "|": awk must not take
# it for an assignment nor gnuplot for a pipe.
odd="a=b |c"
cp -r "$fixture" "$tmp/$odd"
before=$(tree_sum "$tmp/$odd")
if (cd "$tmp" && "$plot_run" "$odd") >"$tmp/out" 2>"$tmp/err"; then
  ok
  for chart in visits repeats heights matches; do
    expect "$chart.png is a 1200 x 800 PNG" png_1200x800 "$tmp/$odd/plots/$chart.png"
  done
  expect "plot-run.sh adds no file outside plots/" \
    [ "$(cd "$tmp/$odd" && find . -type f | sort | grep -v '^\./plots/')" = "$(cd "$fixture" && find . -type f | sort)" ]
  expect "plot-run.sh writes the four charts and nothing else into plots/" \
    [ "$(ls "$tmp/$odd/plots" | tr '\n' ' ')" = "heights.png matches.png repeats.png visits.png " ]
  rm -r "$tmp/$odd/plots"
  expect "plot-run.sh changes no file of the run" [ "$before" = "$(tree_sum "$tmp/$odd")" ]
else
  bad "plot-run.sh on the fixture failed: $(cat "$tmp/err")"
fi
# A repetition report without its maximum label: an error, and no charts.
rm -rf "$tmp/case"
cp -r "$fixture" "$tmp/case"
L="The Max of Number Of Repeat Rule in dpTree Nodes is     : " awk 'index($0, ENVIRON["L"]) != 1' \
  < "$fixture/numberOfRepeatRuleFiledp.txt" > "$tmp/case/numberOfRepeatRuleFiledp.txt"
if "$plot_run" "$tmp/case" >/dev/null 2>"$tmp/err"; then
  bad "plot-run.sh succeeded on a report without its maximum label"
else
  expect "plot-run.sh names the report and its label: $(cat "$tmp/err")" \
    grep -qF 'numberOfRepeatRuleFiledp.txt: label "The Max of Number Of Repeat Rule in dpTree Nodes is     : "' "$tmp/err"
  expect "plot-run.sh draws no chart from a broken run" [ ! -e "$tmp/case/plots" ]
fi

echo "== the fixture's JSON summary follows the schema"
if /usr/bin/python3 -c 'import jsonschema' 2>/dev/null; then
  expect "fixture-summary.json is valid against docs/summary.schema.json" /usr/bin/python3 -c '
import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' \
    "$root/tests/plots/fixture-summary.json" "$root/docs/summary.schema.json"
else
  bad "python3-jsonschema is missing (tools/ensure-deps.sh test)"
fi

echo "== sweep with a stand-in for the program"
# It leaves the fixture's output files and JSON summary, or fails with status 3
# when the trace is missing, as a broken input would make a run fail.
stand_in=$root/tests/support/stand-in-program.sh
mkdir -p "$tmp/in/good" "$tmp/in/bad, one" "$tmp/sweep"
cp "$fixture/MyFilters.txt" "$fixture/MyFilters_trace.txt" "$tmp/in/good/"
cp "$fixture/MyFilters.txt" "$tmp/in/bad, one/"
before=$(tree_sum "$tmp/in")
status=0
SPLAYCLS_EXE=$stand_in "$sweep" -j 2 "$tmp/sweep/out.csv" "$tmp/in/good" "$tmp/in/bad, one" \
  >"$tmp/out" 2>"$tmp/err" || status=$?
expect "sweep exits 1 as one run failed (status $status): $(cat "$tmp/err")" [ "$status" -eq 1 ]
expect "the counts come last: $(tail -n 1 "$tmp/out")" \
  [ "$(tail -n 1 "$tmp/out")" = "2 entries: 1 succeeded, 1 failed, 0 missing" ]
expect "sweep leaves its inputs untouched" [ "$before" = "$(tree_sum "$tmp/in")" ]
if [ -f "$tmp/sweep/out.csv" ]; then
  mapfile -t lines < "$tmp/sweep/out.csv"
  expect "sweep writes a header and two rows" [ "${#lines[@]}" -eq 3 ]
  mapfile -t head < <(csv_split "${lines[0]}")
  mapfile -t good < <(csv_split "${lines[1]:-}")
  mapfile -t broken < <(csv_split "${lines[2]:-}")
  # The entry's five columns, the figures, seven columns of the run, then
  # the three added since and the tails: n columns before those.
  n=$((${#head[@]} - 3 - ${#tail_columns[@]}))
  expect "sweep header: the entry, the figures, the run, the family and the memory, the tails" \
    [ "${head[*]:0:5} ${head[*]:n-7}" = "name filters trace options program capacity version host start_utc wall_s exit_status error family tree_bytes bytes_per_rule ${tail_columns[*]}" ]
  expect "every row has as many fields as the header" [ "${#good[@]} ${#broken[@]}" = "${#head[@]} ${#head[@]}" ]
  header_figures=$(IFS=,; echo "${head[*]:5:n-12}")
  good_figures=$(IFS=,; echo "${good[*]:5:n-12}")
  compare_figures "sweep row of good" "$header_figures" "$good_figures"
  expect "rows in the order of the inputs, named by their folder" [ "${good[0]}|${broken[0]:-}" = "good|bad, one" ]
  expect "good: the full paths of its inputs and of the program" \
    [ "${good[*]:1:4}" = "$tmp/in/good/MyFilters.txt $tmp/in/good/MyFilters_trace.txt  $stand_in" ]
  expect "good: capacity, version, host and start of its JSON summary: ${good[*]: -7:4}" \
    [ "${good[*]:n-7:4}" = "485 2.0.0 (git v2.0.0-4-gfeed) fixture-host 2025-01-31T14:05:09Z" ]
  expect "good: its folder's name as its family, the memory of its JSON summary: ${good[*]:n:3}" \
    [ "${good[*]:n:3}" = "good 3552 1184" ]
  # The fixture's summary has tails but no comparison and no load.
  expect "good: the tails of its JSON summary, no policy, no load: $(printf '%s|' "${good[@]:n+3}")" \
    [ "$(printf '%s|' "${good[@]:n+3}")" = "13|20|1801.5|4003.5|$(printf '|%.0s' $(seq 32))" ]
  expect "broken: its family, no memory, no tails: ${broken[*]:n}" \
    [ "$(printf '%s|' "${broken[@]:n}")" = "bad, one|||$(printf '|%.0s' "${tail_columns[@]}")" ]
  expect "good: exit status 0, no error" [ "${good[$((n - 2))]}|${good[$((n - 1))]}" = "0|" ]
  expect "good: wall time in seconds" grep -Eq '^[0-9]+\.[0-9]{3}$' <<<"${good[$((n - 3))]}"
  expect "broken: exit status 3" [ "${broken[$((n - 2))]:-}" = 3 ]
  expect "broken: the sweep's own host and a UTC start" \
    [ "${broken[$((n - 5))]:-} $(grep -Ec '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' <<<"${broken[$((n - 4))]:-}")" = "$(uname -n) 1" ]
  expect "broken: every figure empty" [ -z "$(IFS=; echo "${broken[*]:5:n-12}")" ]
  expect "broken: the error names the missing trace" grep -qF MyFilters_trace.txt <<<"${broken[$((n - 1))]:-}"
fi
expect "sweep chart of node visits" png_1200x800 "$tmp/sweep/out-visits.png"
expect "sweep chart of rotations" png_1200x800 "$tmp/sweep/out-rotations.png"
expect "sweep writes nothing else next to the CSV" \
  [ "$(ls "$tmp/sweep" | tr '\n' ' ')" = "out-by-size-build-ms.png out-by-size-bytes-per-rule.png out-by-size-core-ns.png out-by-size-packet-ns.png out-by-size-visits.png out-by-size.csv out-rotations.png out-visits.png out.csv " ]

echo "== figures against the rule count, a line per family, the spread of repeated runs"
# The stand-in, its summary then changed by the jq program that the entry's
# filter file holds, so that each run has figures of its own.
cat >"$tmp/sized" <<EOF
#!/usr/bin/env bash
set -euo pipefail
filters="" summary="" prev=""
for a in "\$@"; do
  case \$prev in --filters) filters=\$a ;; --summary-json) summary=\$a ;; esac
  prev=\$a
done
"$stand_in" "\$@"
jq -f "\$filters" "\$summary" >"\$summary.new" && mv "\$summary.new" "\$summary"
EOF
chmod +x "$tmp/sized"
sized=$tmp/sized-sets
mkdir -p "$sized/acl_1K" "$sized/acl_5K" "$sized/other_1K"
run_of() { # file, rules, packets, visits.sum, times_ms.total.sum, times_ms.build.sum, memory.bytes_per_rule,
           # packet_ns.mean, .p50, .p99
  printf '.rules = %s | .packets = %s | .visits.sum = %s | .times_ms.total.sum = %s | .times_ms.build.sum = %s | .memory.bytes_per_rule = %s | .packet_ns.mean = %s | .packet_ns.p50 = %s | .packet_ns.p99 = %s\n' \
    "${@:2}" >"$sized/$1"
}
# Each run's visits per packet, core ns per packet (total ms x 1e6 / packets),
# build ms and bytes per rule, by hand; its measured ns as given.
run_of acl_1K/a.jq 1000 4 40 0.002 5 100 600 450 900       # 10, 500, 5, 100
run_of acl_1K/b.jq 1000 8 96 0.008 7 100 800 550 1500      # 12, 1000, 7, 100
run_of acl_5K/a.jq 5000 10 150 0.02 30 300 2500 2000 4000  # 15, 2000, 30, 300
run_of other_1K/a.jq 1000 0 0 0 2 50 0 0 0                 # no packets: no per-packet figures
trace=$fixture/MyFilters_trace.txt
{
  echo "name,filters,trace,options,family,program"
  echo "acl 5K,acl_5K/a.jq,$trace,,,"
  echo "fw 1K,other_1K/a.jq,$trace,,fw,"
  echo "acl 1K,acl_1K/a.jq,$trace,,,"
  echo "acl 1K again,acl_1K/b.jq,$trace,,,"
  echo "acl 1K broken,acl_1K/a.jq,$tmp/absent-trace.txt,,,"
} >"$sized/manifest.csv"
status=0
SPLAYCLS_EXE=$tmp/sized "$sweep" --results "$sized/results" --manifest "$sized/manifest.csv" "$sized/out.csv" \
  >"$tmp/out" 2>"$tmp/err" || status=$?
expect "the sweep of sized sets exits 1 for its broken entry (status $status): $(cat "$tmp/err")" [ "$status" -eq 1 ]
expect "gnuplot found a line for each family, with no warning: $(cat "$tmp/err")" [ "$(grep -c warning "$tmp/err")" = 0 ]
# The values of column $2 of CSV file $1, header first, each followed by "|".
column_of() { csv_fields $'\t' <"$1" | awk -F'\t' -v name="$2" 'NR == 1 { for (k = 1; k <= NF; k++) if ($k == name) c = k } { printf "%s|", $c }'; }
expect "the families: given, else the filter folder's name without its size: $(column_of "$sized/out.csv" family)" \
  [ "$(column_of "$sized/out.csv" family)" = "family|acl|fw|acl|acl|acl|" ]
by_size_header=family,rules,runs
for f in visits_per_packet core_ns_per_packet build_ms bytes_per_rule; do by_size_header+=",${f}_mean,${f}_min,${f}_max"; done
by_size_header+=,packet_ns_mean,packet_ns_p50,packet_ns_p99
# Mean, smallest and largest of the runs that succeeded, grouped by family
# and rule count: the families in the order of their first run, each by
# rule count; the broken run counts nowhere. Then the mean of each run's
# measured mean, p50 and p99.
want_by_size="$by_size_header
acl,1000,2,11,10,12,750,500,1000,6,5,7,100,100,100,700,500,1200
acl,5000,1,15,15,15,2000,2000,2000,30,30,30,300,300,300,2500,2000,4000
fw,1000,1,,,,,,,2,2,2,50,50,50,,,"
expect "out-by-size.csv: $(cat "$sized/out-by-size.csv" 2>&1)" [ "$(cat "$sized/out-by-size.csv" 2>&1)" = "$want_by_size" ]
for chart in visits core-ns build-ms bytes-per-rule packet-ns; do
  expect "by size: the $chart chart is a 1200 x 800 PNG" png_1200x800 "$sized/out-by-size-$chart.png"
done
"$sweep" --merge "$sized/results" "$sized/merged.csv" >/dev/null 2>"$tmp/err" || true
expect "--merge writes the same figures by size: $(cat "$tmp/err")" [ "$(cat "$sized/merged-by-size.csv" 2>&1)" = "$want_by_size" ]
expect "--merge draws the charts by size too" png_1200x800 "$sized/merged-by-size-core-ns.png"
# Without packets there is no per-packet figure, so no chart of it, and an
# earlier chart is not left behind.
{ head -n 1 "$sized/manifest.csv"; grep '^fw 1K,' "$sized/manifest.csv"; } >"$sized/fw-manifest.csv"
mkdir "$sized/fw"
touch "$sized/fw/out-by-size-visits.png"
SPLAYCLS_EXE=$tmp/sized "$sweep" --manifest "$sized/fw-manifest.csv" "$sized/fw/out.csv" >/dev/null 2>"$tmp/err" ||
  bad "the sweep of the set without packets failed: $(cat "$tmp/err")"
expect "without packets no chart of the visits, the earlier one removed" [ ! -e "$sized/fw/out-by-size-visits.png" ]
expect "... nor of the measured time" [ ! -e "$sized/fw/out-by-size-packet-ns.png" ]
expect "... and the sweep says so: $(cat "$tmp/err")" \
  grep -qxF "no run has the visits per packet: no chart $sized/fw/out-by-size-visits.png" "$tmp/err"
expect "... but the chart of the build" png_1200x800 "$sized/fw/out-by-size-build-ms.png"

# Arguments the sweep refuses before running anything.
for args in "-j 0 x.csv $tmp/in/good" "x.csv" "-j two x.csv $tmp/in/good" "x.csv $tmp/in/good $tmp/in/absent"; do
  read -r -a argv <<<"$args"
  if (cd "$tmp" && RUNS=$tmp/runs SPLAYCLS_EXE=$stand_in "$sweep" "${argv[@]}") >/dev/null 2>"$tmp/err"; then
    bad "sweep accepted: $args"
  else
    expect "sweep refuses \"$args\" without writing the CSV or running the program" [ -z "$(ls -d -- "$tmp/x.csv" "$tmp/runs" 2>/dev/null)" ]
  fi
done
expect "a missing input folder is named: $(cat "$tmp/err")" grep -qxF "$tmp/in/absent: no such input folder" "$tmp/err"
if SPLAYCLS_EXE=$tmp/no-such-program "$sweep" "$tmp/y.csv" "$tmp/in/good" >/dev/null 2>"$tmp/err"; then
  bad "sweep ran without a program"
else
  expect "a missing program is named" grep -qF "$tmp/no-such-program" "$tmp/err"
fi

echo "== sweep with the real program"
probe=$tmp/probe
mkdir -p "$probe"
cp "$root/examples/tiny/MyFilters.txt" "$root/examples/tiny/MyFilters_trace.txt" "$probe/"
if [ ! -x "$real_exe" ]; then
  bad "$real_exe is not built; the sweep of real runs cannot be tested"
elif ! (cd "$probe" && timeout 60 "$real_exe" </dev/null >/dev/null 2>&1) || ! "$parse" "$probe" >/dev/null 2>&1; then
  bad "$real_exe cannot complete a run on examples/tiny, or its files do not parse"
else
  sample=$root/examples/sample
  mkdir -p "$tmp/real/broken"
  cp "$root/examples/tiny/MyFilters.txt" "$tmp/real/broken/"
  status=0
  SPLAYCLS_EXE=$real_exe "$sweep" "$tmp/real/out.csv" "$sample" "$tmp/real/broken" >"$tmp/out" 2>"$tmp/err" || status=$?
  expect "real sweep exits 1 for its broken input (status $status), the counts last: $(tail -n 1 "$tmp/out")" \
    [ "$status|$(tail -n 1 "$tmp/out")" = "1|2 entries: 1 succeeded, 1 failed, 0 missing" ]
  mapfile -t lines < "$tmp/real/out.csv"
  expect "real sweep: a header and two rows" [ "${#lines[@]}" -eq 3 ]
  mapfile -t head < <(csv_split "${lines[0]}")
  mapfile -t row < <(csv_split "${lines[1]:-}")
  mapfile -t broken < <(csv_split "${lines[2]:-}")
  n=$((${#head[@]} - 3 - ${#tail_columns[@]}))
  declare -A real=()
  for i in "${!head[@]}"; do real[${head[$i]}]=${row[$i]:-}; done
  # Cross-checks between figures that come from different files.
  trace_packets=$(awk '{ n += NF } END { print int(n / 7) }' < "$sample/MyFilters_trace.txt")
  expect "real run: packets (memaccessperpacket.txt) = groups of seven in the trace" [ "${real[packets]}" = "$trace_packets" ]
  expect "real run: matched + not matched (displayFile.txt) = packets" \
    [ $(( ${real[matched]:-0} + ${real[not_matched]:-0} )) -eq "${real[packets]:-x}" ]
  expect "real run: node total (memorry.txt) = sum of the trees" \
    [ $(( real[nodes_src] + real[nodes_des] + real[nodes_sp] + real[nodes_dp] + real[nodes_pro] )) -eq "${real[nodes_total]}" ]
  expect "real run: exit status 0" [ "${real[exit_status]}" = 0 ]
  expect "broken input: empty figures" [ -z "$(IFS=; echo "${broken[*]:5:n-12}")" ]
  expect "broken input: an error text" [ -n "${broken[$((n - 1))]:-}" ]
  expect "broken input: no tails" [ -z "$(IFS=; echo "${broken[*]:n+3}")" ]

  # The sample again, with its display and run folder kept: the row's figures
  # (from the JSON summary) equal those of the report files, times included,
  # and those of the run without display above, times aside.
  kept=$tmp/real/kept
  SPLAYCLS_EXE=$real_exe "$sweep" --results "$kept" --keep --keep-display "$tmp/real/kept.csv" "$sample" \
    >/dev/null 2>"$tmp/err" || bad "the sweep with --keep-display failed: $(cat "$tmp/err")"
  cp "$sample/MyFilters.txt" "$kept/0.run/" # the rule count is read from the filter file
  mapfile -t kept_row < <(csv_split "$(sed -n 2p "$kept/0.csv")")
  row_figures=$(IFS=,; echo "${kept_row[*]:5:n-12}")
  if file_figures=$("$parse" "$kept/0.run" 2>"$tmp/err"); then
    expect "kept run: the row's figures equal the report files'" [ "$row_figures" = "$(sed -n 2p <<<"$file_figures")" ]
  else
    bad "parse-run.sh on the kept run: $(cat "$tmp/err")"
  fi
  expect "kept run: I.json is the run's JSON summary" cmp -s "$kept/0.json" "$kept/0.run/summary.json"
  declare -A kept_of=()
  for k in "${!head[@]}"; do kept_of[${head[$k]}]=${kept_row[$k]:-}; done
  for pair in rules=.rules packets=.packets matched=.matched not_matched=.not_matched nodes_total=.nodes \
    memory_total=.memory_bytes rotations=.rotations height_search_dp=.trees.dp.height_after_search \
    total_access_max=.access.total.max capacity=.program.max_rules tree_bytes=.memory.tree_bytes; do
    want=$(jq "${pair#*=}" "$kept/0.json")
    expect "kept run: ${pair%%=*} is the summary's ${pair#*=} ($want): ${kept_of[${pair%%=*}]}" \
      [ "${kept_of[${pair%%=*}]}" = "$want" ]
  done
  expect "kept run: the version starts with the summary's" \
    grep -q "^$(jq -r .program.version "$kept/0.json")" <<<"${kept_row[$((n - 6))]}"
  expect "kept run: the tails are its summary's, no policy without --compare:$(tails_against \
    "$(IFS='|'; echo "${head[*]:n+3}")" "$(IFS='|'; echo "${kept_row[*]:n+3}")" "$kept/0.json")" \
    [ -z "$(tails_against "$(IFS='|'; echo "${head[*]:n+3}")" "$(IFS='|'; echo "${kept_row[*]:n+3}")" "$kept/0.json")" ]
  expect "kept run: the policies' columns are empty: $(IFS='|'; echo "${kept_row[*]:n+7:20}")" \
    [ -z "$(IFS=; echo "${kept_row[*]:n+7:20}")" ]
  same=1
  for k in $(seq 5 $((n - 8))) $(seq $((n + 3)) $((${#head[@]} - 1))); do
    if ! measured "${head[$k]}" && [ "${row[$k]}" != "${kept_row[$k]}" ]; then
      same=0
      bad "${head[$k]} is ${row[$k]} without display and ${kept_row[$k]} with it"
    fi
  done
  [ "$same" = 0 ] || ok

  # With --compare, every policy's tails and differences are those of the
  # summary's comparison.
  compared=$tmp/real/compared
  printf 'name,filters,trace,options\nsample,%s,%s,--compare\n' "$sample/MyFilters.txt" "$sample/MyFilters_trace.txt" \
    >"$tmp/real/compare-manifest.csv"
  SPLAYCLS_EXE=$real_exe "$sweep" --results "$compared" --manifest "$tmp/real/compare-manifest.csv" \
    "$tmp/real/compared.csv" >/dev/null 2>"$tmp/err" || bad "the sweep with --compare failed: $(cat "$tmp/err")"
  mapfile -t compared_row < <(csv_split "$(sed -n 2p "$tmp/real/compared.csv")")
  tails=$(IFS='|'; echo "${compared_row[*]:n+3}")
  expect "compared run: the tails and the policies' columns are its summary's:$(tails_against \
    "$(IFS='|'; echo "${head[*]:n+3}")" "$tails" "$compared/0.json")" \
    [ -z "$(tails_against "$(IFS='|'; echo "${head[*]:n+3}")" "$tails" "$compared/0.json")" ]
  expect "compared run: every policy has its figures: $tails" \
    [ "$(printf '%s\n' "${compared_row[@]:n+7:20}" | grep -c .)" = 20 ]
  results_of "sweep with --compare" "$tmp/real/compared.csv" "$compared"
  # A real run on the sample in a new folder, with the given options, and its charts.
  # plot-run.sh on a run folder makes its four charts, or says why not.
  expect_charts_of() { # folder, what
    if "$plot_run" "$1" >/dev/null 2>"$tmp/err"; then
      for chart in visits repeats heights matches; do
        expect "$2: $chart.png is a 1200 x 800 PNG" png_1200x800 "$1/plots/$chart.png"
      done
    else
      bad "plot-run.sh on a $2: $(cat "$tmp/err")"
    fi
  }
  charts_of_real_run() { # folder, what, options...
    local dir=$1 what=$2
    shift 2
    mkdir -p "$dir"
    cp "$sample/MyFilters.txt" "$sample/MyFilters_trace.txt" "$dir/"
    (cd "$dir" && "$real_exe" "$@" </dev/null >/dev/null 2>&1) || true
    expect_charts_of "$dir" "$what"
  }
  charts_of_real_run "$tmp/real/run" "real run"
  # A run without display: its matches come from the JSON summary alone.
  charts_of_real_run "$tmp/real/batch" "run with a JSON summary" \
    --display none --summary-json summary.json --no-pause
  rm -r "$tmp/real/batch/plots"
  mv "$tmp/real/batch/summary.json" "$tmp/real/summary.json"
  status=0
  "$plot_run" "$tmp/real/batch" >/dev/null 2>"$tmp/err" || status=$?
  if [ "$status" = 0 ]; then
    bad "plot-run.sh charted an empty display without a JSON summary"
  else
    expect "without a JSON summary the empty display is named" grep -qF displayFile.txt "$tmp/err"
    # The other charts are drawn; the option that gives the matches is named.
    expect "without display or summary: exit status 3 (status $status)" [ "$status" = 3 ]
    expect "without display or summary: the option that gives the matches: $(cat "$tmp/err")" \
      grep -qF "run with --summary-json summary.json" "$tmp/err"
    expect "without display or summary: three charts, no matches.png" \
      [ "$(ls "$tmp/real/batch/plots" | tr '\n' ' ')" = "heights.png repeats.png visits.png " ]
    rm -r "$tmp/real/batch/plots"
  fi
  jq '.trees.dp.height_after_build = "x"' "$tmp/real/summary.json" > "$tmp/real/batch/summary.json"
  if "$plot_run" "$tmp/real/batch" >/dev/null 2>"$tmp/err"; then
    bad "plot-run.sh took a summary with a height that is not a number"
  else
    expect "a bad summary is named: $(cat "$tmp/err")" grep -qF "summary.json: not a summary" "$tmp/err"
    expect "no chart from a bad summary" [ ! -e "$tmp/real/batch/plots" ]
  fi

  echo "== charts and figures of runs made with --out, their inputs elsewhere"
  # The in-place run above is the reference: the same figures, times aside;
  # the rule count comes from the summary, or is left empty without one.
  mapfile -t in_place < <(csv_split "$(sed -n 2p <<<"$("$parse" "$tmp/real/run")")")
  for c in "without a JSON summary||" "with a JSON summary|--summary-json OUT/summary.json|485"; do
    IFS='|' read -r what options rules <<<"$c"
    dir=$tmp/real/out-run
    rm -rf "$dir"
    read -r -a opts <<<"${options//OUT/$dir}"
    (cd "$sample" && "$real_exe" --out "$dir" --no-pause "${opts[@]}" </dev/null >/dev/null 2>&1) ||
      bad "--out run $what failed"
    expect_charts_of "$dir" "--out run $what"
    if figures=$("$parse" "$dir" 2>"$tmp/err"); then
      mapfile -t names < <(csv_split "$(sed -n 1p <<<"$figures")")
      mapfile -t got < <(csv_split "$(sed -n 2p <<<"$figures")")
      expect "--out run $what: rules \"${got[0]}\", expected \"$rules\"" [ "${names[0]}|${got[0]}" = "rules|$rules" ]
      differ=""
      for k in "${!names[@]}"; do
        if [ "$k" -gt 0 ] && [[ ${names[$k]} != *_time_* ]] && [ "${got[$k]}" != "${in_place[$k]:-}" ]; then
          differ+=" ${names[$k]}=${got[$k]} (in place ${in_place[$k]:-})"
        fi
      done
      expect "--out run $what: the figures of the run in place:$differ" [ -z "$differ" ]
    else
      bad "parse-run.sh on a --out run $what: $(cat "$tmp/err")"
    fi
  done
fi

echo "== figures by rule count of real runs: generated sets of three sizes, each run twice"
gen=$(dirname "$real_exe")/splaycls-gen
if [ ! -x "$real_exe" ] || [ ! -x "$gen" ]; then
  bad "$real_exe or $gen is not built; the figures by rule count of real runs cannot be tested"
else
  sets=$tmp/gen-sets
  mkdir -p "$sets"
  echo "name,filters,trace,options" >"$sets/manifest.csv"
  # Two families (their folders low_N and high_N), traces of different lengths.
  for c in low:20:200 low:60:90 low:150:400 high:20:300 high:60:120; do
    IFS=: read -r locality rules packets <<<"$c"
    "$gen" --rules "$rules" --packets "$packets" --locality "$locality" --out "$sets/${locality}_$rules" >/dev/null ||
      bad "splaycls-gen --rules $rules --packets $packets --locality $locality failed"
    for run in 1 2; do
      echo "$locality $rules #$run,${locality}_$rules/MyFilters.txt,${locality}_$rules/MyFilters_trace.txt,--max-rules fit" >>"$sets/manifest.csv"
    done
  done
  SPLAYCLS_EXE=$real_exe "$sweep" -j 4 --results "$sets/results" --manifest "$sets/manifest.csv" "$sets/out.csv" \
    >/dev/null 2>"$tmp/err" || bad "the sweep of generated sets failed: $(cat "$tmp/err")"
  for chart in visits core-ns build-ms bytes-per-rule; do
    expect "generated sets: the $chart chart is a 1200 x 800 PNG" png_1200x800 "$sets/out-by-size-$chart.png"
  done
  # Each pair of runs made the same trees and visits, whatever their times:
  # the visits and the memory are those of either run's JSON summary, with
  # no spread; the build time lies between the two runs' own.
  want=""
  for k in 0 2 4 6 8; do
    read -r family rules visits bytes build_a <<<"$(jq -r '[(.inputs.filters.path | split("/")[-2] | sub("_[0-9]+$"; "")),
      .rules, .visits.sum / .packets, .memory.bytes_per_rule, .times_ms.build.sum] | map(tostring) | join(" ")' "$sets/results/$k.json")"
    build_b=$(jq .times_ms.build.sum "$sets/results/$((k + 1)).json")
    visits=$(printf '%.6g' "$visits")
    bytes=$(printf '%.6g' "$bytes")
    want+="$family,$rules,2,$visits,$visits,$visits|$bytes,$bytes,$bytes|$(printf '%.6g,%.6g' "$(awk -v a="$build_a" -v b="$build_b" 'BEGIN { print (a < b ? a : b) }')" \
      "$(awk -v a="$build_a" -v b="$build_b" 'BEGIN { print (a < b ? b : a) }')")"$'\n'
  done
  got=$(tail -n +2 "$sets/out-by-size.csv" | awk -F, '{ printf "%s,%s,%s,%s,%s,%s|%s,%s,%s|%s,%s\n", $1, $2, $3, $4, $5, $6, $13, $14, $15, $11, $12 }')
  expect "generated sets: a row per family and size, runs paired, visits and memory of the summaries, the build's range:
$got
expected
$want" [ "$got"$'\n' = "$want" ]
  expect "generated sets: each build mean between its smallest and largest" \
    awk -F, 'NR > 1 && !($11 <= $10 && $10 <= $12) { bad = 1 } END { exit bad }' "$sets/out-by-size.csv"
  # The core time of the first pair, from its rows as the sweep takes it.
  sums=$(column_of "$sets/out.csv" total_time_sum | cut -d'|' -f2,3)
  packets=$(column_of "$sets/out.csv" packets | cut -d'|' -f2,3)
  core=$(awk -v s="$sums" -v p="$packets" 'BEGIN { split(s, t, "|"); split(p, n, "|"); x = t[1] * 1e6 / n[1]; y = t[2] * 1e6 / n[2]
    printf "%.6g,%.6g,%.6g", (x + y) / 2, (x < y ? x : y), (x < y ? y : x) }')
  expect "generated sets: core ns per packet, the rows' classification plus splay time per packet: $core" \
    [ "$(awk -F, 'NR == 2 { print $7 "," $8 "," $9 }' "$sets/out-by-size.csv")" = "$core" ]
  # The measured time of each group: the mean over its pair of runs of each
  # summary's packet_ns mean, p50 and p99.
  want=""
  for k in 0 2 4 6 8; do
    want+=$(jq -s -r '[.[0].packet_ns, .[1].packet_ns] | [(map(.mean) | add / 2), (map(.p50) | add / 2),
      (map(.p99) | add / 2)] | map(tostring) | join(" ")' "$sets/results/$k.json" "$sets/results/$((k + 1)).json" |
      awk '{ printf "%.6g,%.6g,%.6g|", $1, $2, $3 }')
  done
  got=$(paste -d, <(column_of "$sets/out-by-size.csv" packet_ns_mean | tr '|' '\n') \
    <(column_of "$sets/out-by-size.csv" packet_ns_p50 | tr '|' '\n') \
    <(column_of "$sets/out-by-size.csv" packet_ns_p99 | tr '|' '\n') | tail -n +2 | tr '\n' '|')
  expect "generated sets: the measured ns of each group, the mean of its runs' summaries: $got" [ "$got" = "$want" ]
  results_of "sweep of generated sets" "$sets/out.csv" "$sets/results"
  # Each row's tails, from its first tail column on, against its summary.
  first=$(head -n 1 "$sets/out.csv" | tr , '\n' | grep -nx visits_p50 | cut -d: -f1)
  tails_of() { sed -n "$1p" "$sets/out.csv" | cut -d, -f"$first"- | tr , '|'; }
  for k in 0 1 2 3 4 5 6 7 8 9; do
    expect "generated sets: row $k's tails are its summary's:$(tails_against "$(tails_of 1)" "$(tails_of $((k + 2)))" \
      "$sets/results/$k.json")" [ -z "$(tails_against "$(tails_of 1)" "$(tails_of $((k + 2)))" "$sets/results/$k.json")" ]
  done
fi

finish "plots scripts"
