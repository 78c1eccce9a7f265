#!/usr/bin/env bash
# tools/sweep.sh one entry at a time, as the cluster engines call it: manifest
# errors, the results folder of one manifest, skipping finished entries, and
# the merge report of failed and missing entries, the arguments each run gets
# and a program too old to take them. The program is a stand-in that leaves the
# files and the JSON summary of the hand-written run in tests/plots/.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=common.sh
. "$root/tests/cluster/common.sh"

# A build from before the command line: it ignores its arguments and writes
# the fixture's files where it runs, with exit status 0.
cat >"$tmp/old-program" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$RUNS"
cp "$FIXTURE"/*.txt .
EOF
chmod +x "$tmp/old-program"
export FIXTURE=$root/tests/plots/fixture RUNS=$tmp/runs SPLAYCLS_EXE=$root/tests/support/stand-in-program.sh
touch "$RUNS"
runs() { wc -l <"$RUNS"; }

echo "== manifest errors name the file and the line, and record nothing"
fixture=$root/tests/plots/fixture
good_line="a,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,"
cases=(
  "|empty"
  "name,filter,trace,options\n$good_line|line 1: the header reads"
  "name,filters,trace,options,family,family\n$good_line,,|line 1: the header reads"
  "name,filters,trace,options|no entries"
  "name,filters,trace,options\n$good_line\nb,x,y|line 3: 3 fields, expected 4"
  "name,filters,trace,options,program\n$good_line|line 2: 4 fields, expected 5"
  "name,filters,trace,options\n\"a,x,y,|line 2: a quote out of place"
  "name,filters,trace,options\na\"b,x,y,|line 2: a quote out of place"
  "name,filters,trace,options\n,x,y,|line 2: the name is empty"
  "name,filters,trace,options\na,,y,|line 2: the filters path is empty"
  "name,filters,trace,options\na,x,y,--console summary --out elsewhere|line 2: the options give --out,"
  "name,filters,trace,options\na,x,y,--summary-json=s.json|line 2: the options give --summary-json=s.json,"
  "name,filters,trace,options\na,x,y,-Cdir|line 2: the options give -Cdir,"
  "name,filters,trace,options\na,x,y,--packets-csv p.csv|line 2: the options give --packets-csv,"
  "name,filters,trace,options\na,x,y,--packets-csv=/tmp/p.csv|line 2: the options give --packets-csv=/tmp/p.csv,"
  "name,filters,trace,options\na,x,y,--display none --packets-csv ../p.csv|line 2: the options give --packets-csv,"
  "name,filters,trace,options\na,x,y,--x\0y|line 2: a NUL byte"
  "name,filters,trace,options\na,x\0,y,|line 2: a NUL byte"
  "name,filters,trace,options\na,\"x\ny\",z,|line 2: a quoted field that goes on past the line end"
  "name,filters,trace,options\n$good_line\n\"a,b\nc\",x,y,|line 3: a quoted field that goes on past the line end"
)
for c in "${cases[@]}"; do
  IFS='|' read -r text needle <<<"$c"
  printf '%b' "${text:+$text\\n}" >"$tmp/bad.csv"
  if "$sweep" --manifest "$tmp/bad.csv" --results "$tmp/bad" --prepare >/dev/null 2>"$tmp/err"; then
    bad "accepted: $text"
  else
    expect "\"$needle\" for $text: $(cat "$tmp/err")" grep -qF "$tmp/bad.csv: $needle" "$tmp/err"
  fi
done
expect "a bad manifest records nothing" [ ! -e "$tmp/bad/manifest.csv" ]

echo "== a results folder that cannot be made is named with the reason"
printf 'name,filters,trace,options\n%s\n' "$good_line" >"$tmp/good.csv"
touch "$tmp/plain"
for c in "$tmp/plain|File exists" "$tmp/plain/sub|Not a directory"; do
  IFS='|' read -r folder reason <<<"$c"
  if "$sweep" --manifest "$tmp/good.csv" --results "$folder" --prepare >/dev/null 2>"$tmp/err"; then
    bad "a results folder was made at $folder"
  else
    expect "$folder: $(cat "$tmp/err")" grep -qxF "$folder: cannot create the results folder: $reason" "$tmp/err"
  fi
done

echo "== entries one at a time"
{
  echo "name,filters,trace,options,program"
  echo "good,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,,"
  echo "with options,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,--console summary,"
  echo "no trace,$fixture/MyFilters.txt,$tmp/absent.txt,,"
  echo "no program,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,,$tmp/absent-program"
  echo "old program,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,,$tmp/old-program"
} >"$tmp/m.csv"
r=$tmp/results
entry() { "$sweep" --manifest "$tmp/m.csv" --results "$r" "$@" >"$tmp/out" 2>&1; }
# The arguments of the last run, its run folder written as RUN.
last_arguments() { tail -n 1 "$RUNS" | sed -E 's#--out ([^ ]+) (.*)\1/#--out RUN \2RUN/#'; }
inputs="--filters $fixture/MyFilters.txt --trace $fixture/MyFilters_trace.txt"
expect "--prepare prints the number of entries" [ "$("$sweep" --manifest "$tmp/m.csv" --results "$r" --prepare)" = 5 ]
expect "entry 0 succeeds" entry --index 0
expect "its row holds the version and capacity of its JSON summary" grep -qF ',485,2.0.0 (git v2.0.0-4-gfeed),' "$r/0.csv"
expect "its JSON summary is kept beside the row" cmp -s "$r/0.json" "$root/tests/plots/fixture-summary.json"
expect "entry 1 with --keep succeeds" entry --index 1 --keep
expect "the sweep's arguments, then the entry's options: $(last_arguments)" \
  [ "$(last_arguments)" = "$inputs --out RUN --no-pause --summary-json RUN/summary.json --display none --console summary" ]
expect "--keep leaves its run folder" [ -f "$r/1.run/searchFile.txt" ]
if entry --index 2; then bad "entry 2 without its trace succeeded"; else ok; fi
expect "entry 2 has no JSON summary" [ ! -e "$r/2.json" ]
if entry --index 3; then bad "entry 3 without its program succeeded"; else ok; fi
expect "entry 3 says why it has no row" grep -qF "no executable program $tmp/absent-program" "$r/3.unfinished"
if entry --index 4; then bad "entry 4 with a program that takes no options succeeded"; else ok; fi
expect "entry 4 says its program ignored the options" grep -qF 'not into --out: it does not take the options' "$r/4.csv"
n=$(runs)
expect "entry 0 again: skipped" entry --index 0
expect "a finished entry is not run again: $(($(runs) - n)) runs" [ "$(runs)" -eq "$n" ]
if entry --index 2; then bad "entry 2 again: reported as a success"; else ok; fi
expect "a failed entry runs again: $(($(runs) - n)) runs" [ "$(runs)" -eq $((n + 1)) ]
n=$(runs)
expect "--force --keep-display runs entry 0 again" entry --index 0 --force --keep-display
expect "... once" [ "$(runs)" -eq $((n + 1)) ]
expect "... with the display: $(last_arguments)" \
  [ "$(last_arguments)" = "$inputs --out RUN --no-pause --summary-json RUN/summary.json" ]
for i in 5 -1 x; do
  if entry --index "$i"; then bad "--index $i accepted"; else ok; fi
done

echo "== the merge names failed and missing entries"
cp "$r/0.csv" "$r/1.csv"
status=0
"$sweep" --merge "$r" "$tmp/merged.csv" >"$tmp/report" 2>&1 || status=$?
expect "the merge exits 1 with entries missing (status $status)" [ "$status" -eq 1 ]
expect "entry 1: the row of entry 0 is not taken for it" \
  grep -qF "entry 1 (with options): missing: $r/1.csv is the row of another entry" "$tmp/report"
expect "entry 2: failed, with its exit status and reason" \
  grep -qF "entry 2 (no trace): failed, exit status 3: cannot read the trace file $tmp/absent.txt" "$tmp/report"
expect "entry 3: missing, with the reason" \
  grep -qF "entry 3 (no program): missing: no executable program $tmp/absent-program" "$tmp/report"
expect "the count" grep -qxF '5 entries: 1 succeeded, 2 failed, 2 missing' "$tmp/report"
expect "the merged CSV holds the header and the rows of entries 0, 2 and 4" \
  [ "$(cut -d, -f1 "$tmp/merged.csv" | tr '\n' '|')" = "name|good|no trace|old program|" ]

echo "== a manifest may change where no entry has finished"
# Entry 0 has finished; 1 has another entry's row, 2 failed, 3 and 4 have no
# result of their own.
folder_sum() { (cd "$r" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
sed 's/^good,/renamed,/' "$tmp/m.csv" >"$tmp/other.csv"
before=$(folder_sum)
if "$sweep" --manifest "$tmp/other.csv" --index 0 --results "$r" >/dev/null 2>"$tmp/err"; then
  bad "another manifest's entry ran into the results folder"
else
  expect "the refusal names the recorded manifest: $(cat "$tmp/err")" grep -qF "$r/manifest.csv" "$tmp/err"
  expect "... and the finished entry that changed" grep -qF '  entry 0 (good): was "good,' "$tmp/err"
  expect "... and no other" [ "$(grep -c '^  entry ' "$tmp/err")" -eq 1 ]
fi
expect "the results folder is left as it was" [ "$(folder_sum)" = "$before" ]
# Entry 2 gets its trace, entry 3 its program, and a new entry 5 is added.
sed -e "s#^no trace,\(.*\),$tmp/absent.txt,#no trace,\1,$fixture/MyFilters_trace.txt,#" \
  -e "s#,$tmp/absent-program\$#,#" "$tmp/m.csv" >"$tmp/fixed.csv"
echo "added,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,," >>"$tmp/fixed.csv"
n=$(runs)
if entries=$("$sweep" --manifest "$tmp/fixed.csv" --results "$r" --prepare 2>"$tmp/err"); then
  expect "the changed manifest is taken, its entries counted: $entries" [ "$entries" = 6 ]
  expect "the change is named: $(cat "$tmp/err")" grep -qF "$r/manifest.csv: the manifest changed at entries 2, 3, 5" "$tmp/err"
  for k in 2 3; do
    expect "the fixed entry $k runs" "$sweep" --manifest "$tmp/fixed.csv" --results "$r" --index "$k"
  done >/dev/null
  expect "... as the new manifest says" grep -qF "no trace,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt," "$r/2.csv"
  expect "... each once: $(($(runs) - n)) runs" [ "$(runs)" -eq $((n + 2)) ]
else
  bad "a manifest changed only where no entry finished was refused: $(cat "$tmp/err")"
fi
if "$sweep" --manifest "$tmp/m.csv" --results "$r" --prepare >/dev/null 2>"$tmp/err"; then
  bad "going back on entries that have finished since was taken"
else
  expect "going back is refused, naming the entries finished since" \
    [ "$(grep -c '^  entry [23] ' "$tmp/err")" -eq 2 ]
fi
n=$(runs)
expect "--force takes a change of finished entries" \
  "$sweep" --manifest "$tmp/other.csv" --index 0 --results "$r" --force >/dev/null 2>&1
expect "... and runs the entry named" [ "$(runs)" -eq $((n + 1)) ]
expect "... whose row is of the new manifest" grep -q '^renamed,' "$r/0.csv"

echo "== the merge takes only whole rows that agree with their JSON summaries"
# Entry 0 succeeds, entry 1 fails; each case spoils a copy of the results.
printf 'name,filters,trace,options\ngood,%s,%s,\nbroken,%s,%s,\n' \
  "$fixture/MyFilters.txt" "$fixture/MyFilters_trace.txt" "$fixture/MyFilters.txt" "$tmp/absent.txt" >"$tmp/two.csv"
two=$tmp/two
"$sweep" --manifest "$tmp/two.csv" --results "$two" --index 0 >/dev/null 2>&1 || bad "entry 0 of two failed"
"$sweep" --manifest "$tmp/two.csv" --results "$two" --index 1 >/dev/null 2>&1 && bad "entry 1 of two succeeded"
status=0
"$sweep" --merge "$two" "$tmp/two-merged.csv" >"$tmp/report" 2>&1 || status=$?
expect "a merge with a failed entry and none missing exits 0 (status $status)" [ "$status" -eq 0 ]
expect "... the failed entry in the merged CSV, the counts last" \
  [ "$(cut -d, -f1 "$tmp/two-merged.csv" | tr '\n' '|')|$(tail -n 1 "$tmp/report")" = "name|good|broken||2 entries: 1 succeeded, 1 failed, 0 missing" ]
rotations=$(head -n 1 "$two/0.csv" | tr ',' '\n' | grep -nx rotations | cut -d: -f1)
columns=$(head -n 1 "$two/0.csv" | tr ',' '\n' | wc -l)
# Empties the error of row 1 of 1.csv, wherever its column stands.
no_error='python3 -c "import csv, sys; rows = list(csv.reader(open(sys.argv[1]))); rows[1][rows[0].index(\"error\")] = \"\"; csv.writer(open(sys.argv[1], \"w\"), lineterminator=\"\\n\").writerows(rows)" 1.csv'
# Each case: a name, the entry spoilt, a command run in the copy, the reason.
cases=(
  "cut short|0|awk -F, -v OFS=, 'NR == 2 { NF = 15 } { print }' 0.csv >x && mv x 0.csv|the row has 15 fields, its header $columns"
  "the failed row cut short|1|sed -i '2s/,[^,]*,[^,]*\$//' 1.csv|the row has $((columns - 2)) fields, its header $columns"
  "a figure changed|0|awk -F, -v OFS=, -v k=$rotations 'NR == 2 { \$k = 18 } { print }' 0.csv >x && mv x 0.csv|rotations reads \"18\", "
  "a summary of another run|0|jq '.rotations = 18' 0.json >x && mv x 0.json|gives \"18\" (the row and the summary are of different runs)"
  "no summary|0|rm 0.json|the row of a run that succeeded, but no "
  "junk after the row|0|printf 'junk\n' >>0.csv|0.csv holds more than its header and one row"
  "a second row|1|sed -n 2p 1.csv >>1.csv|1.csv holds more than its header and one row"
  "a field too long to read|0|printf '%140000s' x >long && awk -F, -v OFS=, 'NR == FNR { long = \$0; next } FNR == 2 { \$1 = long } { print }' long 0.csv >x && mv x 0.csv|0.csv: the row is not CSV: field larger than field limit"
  "a failed row without its error|1|$no_error|the row has no error but exit status 3"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name k spoil needle <<<"$c"
  rm -rf "$tmp/spoilt"
  cp -r "$two" "$tmp/spoilt"
  (cd "$tmp/spoilt" && eval "$spoil")
  status=0
  "$sweep" --merge "$tmp/spoilt" "$tmp/spoilt.csv" >"$tmp/report" 2>&1 || status=$?
  expect "$name: the merge exits 1 (status $status)" [ "$status" -eq 1 ]
  line=$(grep "^entry $k " "$tmp/report" || true)
  expect "$name: entry $k is missing, with the reason \"$needle\": $line" \
    grep -qF -- "missing: $tmp/spoilt/$k." <<<"$line"
  expect "$name: ... \"$needle\"" grep -qF -- "$needle" <<<"$line"
  expect "$name: its row is not merged" [ "$(wc -l <"$tmp/spoilt.csv")" -eq 2 ]
done
n=$(runs)
"$sweep" --manifest "$tmp/two.csv" --results "$tmp/spoilt" --index 1 >"$tmp/out" 2>&1 || true
expect "an entry whose row is not whole runs again: $(($(runs) - n)) runs, $(head -n 1 "$tmp/out")" \
  [ "$(runs)|$(head -n 1 "$tmp/out")" = "$((n + 1))|entry 1 (broken): runs again: $tmp/spoilt/1.csv: the row has no error but exit status 3" ]

echo "== overlapping runs of one entry run the program once"
# The stand-in behind a gate: while the gate file exists, the run waits.
cat >"$tmp/gated" <<EOF
#!/usr/bin/env bash
touch "\$GATE.held"
while [ -e "\$GATE" ]; do sleep 0.05; done
exec "$SPLAYCLS_EXE" "\$@"
EOF
chmod +x "$tmp/gated"
export GATE=$tmp/gate
printf 'name,filters,trace,options,program\ngated,%s,%s,,%s\n' \
  "$fixture/MyFilters.txt" "$fixture/MyFilters_trace.txt" "$tmp/gated" >"$tmp/gated.csv"
held=$tmp/held
gated() { "$sweep" --manifest "$tmp/gated.csv" --results "$held" --index 0 "$@"; }
gated >/dev/null 2>&1 || bad "the gated entry failed"
# Waits up to six seconds for the file $1 to hold the text $2 (or exist).
wait_for_file() {
  local _
  for _ in $(seq 120); do
    if [ -e "$1" ] && { [ -z "${2:-}" ] || grep -qF -- "$2" "$1"; }; then return 0; fi
    sleep 0.05
  done
  return 1
}
rm -f "$GATE.held"
touch "$GATE"
n=$(runs)
gated --force >"$tmp/first.txt" 2>&1 &
first=$!
if wait_for_file "$GATE.held"; then
  expect "while the entry runs again, its earlier row and summary are gone: $(ls "$held")" \
    [ -z "$(ls -d "$held/0.csv" "$held/0.json" 2>/dev/null)" ]
  status=0
  "$sweep" --merge "$held" "$tmp/held.csv" >"$tmp/report" 2>&1 || status=$?
  expect "a merge meanwhile names the entry as being run (status $status)" \
    grep -qF "entry 0 (gated): missing: being run now ($held/0.lock is held)" "$tmp/report"
  gated --force >"$tmp/second.txt" 2>&1 &
  second=$!
  expect "a second run of the entry waits for the first" \
    wait_for_file "$tmp/second.txt" "entry 0 (gated): waiting for another run of it ($held/0.lock)"
else
  bad "the gated run did not start"
  second=$first
fi
rm -f "$GATE"
status=0
wait "$first" || status=$?
expect "the first run succeeds (status $status)" [ "$status" -eq 0 ]
status=0
wait "$second" || status=$?
expect "the second run exits 0 (status $status)" [ "$status" -eq 0 ]
expect "... with the first one's result: $(cat "$tmp/second.txt")" \
  grep -qxF "entry 0 (gated): done by the run it waited for ($held/0.csv)" "$tmp/second.txt"
expect "the program ran once: $(($(runs) - n)) runs" [ "$(runs)" -eq $((n + 1)) ]
"$sweep" --merge "$held" "$tmp/held.csv" >"$tmp/report" 2>&1 ||
  bad "the row and summary of the entry do not merge: $(cat "$tmp/report")"

echo "== a local sweep exits 1 while an entry failed, and runs it again on resume"
local_sweep() { "$sweep" --manifest "$1" --results "$tmp/local" "$tmp/local.csv" >"$tmp/out" 2>&1; }
n=$(runs)
status=0
local_sweep "$tmp/two.csv" || status=$?
expect "with a failed entry: status $status, last line $(tail -n 1 "$tmp/out")" \
  [ "$status|$(tail -n 1 "$tmp/out")" = "1|2 entries: 1 succeeded, 1 failed, 0 missing" ]
sed "s#$tmp/absent.txt#$fixture/MyFilters_trace.txt#" "$tmp/two.csv" >"$tmp/two-fixed.csv"
status=0
local_sweep "$tmp/two-fixed.csv" || status=$?
expect "with its trace fixed: status $status, last line $(tail -n 1 "$tmp/out")" \
  [ "$status|$(tail -n 1 "$tmp/out")" = "0|2 entries: 2 succeeded, 0 failed, 0 missing" ]
expect "three runs in all, the good entry once: $(($(runs) - n))" [ "$(runs)" -eq $((n + 3)) ]

finish "sweep entries"
