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
  n=${#head[@]}
  # The entry's five columns, the figures, then seven columns of the run.
  expect "sweep header: the entry, the figures, the run" \
    [ "${head[*]:0:5} ${head[*]: -7}" = "name filters trace options program capacity version host start_utc wall_s exit_status error" ]
  expect "every row has as many fields as the header" [ "${#good[@]} ${#broken[@]}" = "$n $n" ]
  header_figures=$(IFS=,; echo "${head[*]:5:n-12}")
  good_figures=$(IFS=,; echo "${good[*]:5:n-12}")
  compare_figures "sweep row of good" "$header_figures" "$good_figures"
  expect "rows in the order of the inputs, named by their folder" [ "${good[0]}|${broken[0]:-}" = "good|bad, one" ]
  expect "good: the full paths of its inputs and of the program" \
    [ "${good[*]:1:4}" = "$tmp/in/good/MyFilters.txt $tmp/in/good/MyFilters_trace.txt  $stand_in" ]
  expect "good: capacity, version, host and start of its JSON summary: ${good[*]: -7:4}" \
    [ "${good[*]: -7:4}" = "485 2.0.0 (git v2.0.0-4-gfeed) fixture-host 2025-01-31T14:05:09Z" ]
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
  [ "$(ls "$tmp/sweep" | tr '\n' ' ')" = "out-rotations.png out-visits.png out.csv " ]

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
  expect "broken input: empty figures" [ -z "$(IFS=; echo "${broken[*]:5:${#head[@]}-12}")" ]
  expect "broken input: an error text" [ -n "${broken[$((${#head[@]} - 1))]:-}" ]

  # The sample again, with its display and run folder kept: the row's figures
  # (from the JSON summary) equal those of the report files, times included,
  # and those of the run without display above, times aside.
  kept=$tmp/real/kept
  SPLAYCLS_EXE=$real_exe "$sweep" --results "$kept" --keep --keep-display "$tmp/real/kept.csv" "$sample" \
    >/dev/null 2>"$tmp/err" || bad "the sweep with --keep-display failed: $(cat "$tmp/err")"
  cp "$sample/MyFilters.txt" "$kept/0.run/" # the rule count is read from the filter file
  n=${#head[@]}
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
    total_access_max=.access.total.max capacity=.program.max_rules; do
    want=$(jq "${pair#*=}" "$kept/0.json")
    expect "kept run: ${pair%%=*} is the summary's ${pair#*=} ($want): ${kept_of[${pair%%=*}]}" \
      [ "${kept_of[${pair%%=*}]}" = "$want" ]
  done
  expect "kept run: the version starts with the summary's" \
    grep -q "^$(jq -r .program.version "$kept/0.json")" <<<"${kept_row[$((n - 6))]}"
  same=1
  for k in $(seq 5 $((n - 8))); do
    if [[ ${head[$k]} != *_time_* ]] && [ "${row[$k]}" != "${kept_row[$k]}" ]; then
      same=0
      bad "${head[$k]} is ${row[$k]} without display and ${kept_row[$k]} with it"
    fi
  done
  [ "$same" = 0 ] || ok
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
  if "$plot_run" "$tmp/real/batch" >/dev/null 2>"$tmp/err"; then
    bad "plot-run.sh charted an empty display without a JSON summary"
  else
    expect "without a JSON summary the empty display is named" grep -qF displayFile.txt "$tmp/err"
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

finish "plots scripts"
