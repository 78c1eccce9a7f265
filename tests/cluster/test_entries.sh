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
if entry --index 2; then bad "entry 2 again: reported as a success"; else ok; fi
expect "finished entries are not run again: $(($(runs) - n)) runs" [ "$(runs)" -eq "$n" ]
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

echo "== a results folder belongs to one manifest"
sed 's/^good,/renamed,/' "$tmp/m.csv" >"$tmp/other.csv"
before=$(cd "$r" && find . -type f -print0 | sort -z | xargs -0 md5sum)
if "$sweep" --manifest "$tmp/other.csv" --index 0 --results "$r" >/dev/null 2>"$tmp/err"; then
  bad "another manifest's entry ran into the results folder"
else
  expect "the refusal names the recorded manifest: $(cat "$tmp/err")" grep -qF "$r/manifest.csv" "$tmp/err"
fi
expect "the results folder is left as it was" [ "$(cd "$r" && find . -type f -print0 | sort -z | xargs -0 md5sum)" = "$before" ]

finish "sweep entries"
