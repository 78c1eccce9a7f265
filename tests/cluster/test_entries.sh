#!/usr/bin/env bash
# tools/sweep.sh one entry at a time, as the cluster engines call it: manifest
# errors, the results folder of one manifest, skipping finished entries, and
# the merge report of failed and missing entries. The program is a stand-in
# that leaves the files of the hand-written run in tests/plots/fixture/.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=common.sh
. "$root/tests/cluster/common.sh"

cat >"$tmp/stand-in" <<'EOF'
#!/usr/bin/env bash
if [ "${1:-}" = --version ]; then echo "stand-in 2.0"; exit 0; fi
echo "$*" >>"$RUNS"
[ -f MyFilters_trace.txt ] || { echo "can not open the input File ....." >&2; exit 1; }
for f in "$FIXTURE"/*; do case ${f##*/} in MyFilters*) ;; *) cp "$f" . ;; esac; done
EOF
chmod +x "$tmp/stand-in"
export FIXTURE=$root/tests/plots/fixture RUNS=$tmp/runs SPLAYCLS_EXE=$tmp/stand-in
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
  echo "with options,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,--display none,"
  echo "no trace,$fixture/MyFilters.txt,$tmp/absent.txt,,"
  echo "no program,$fixture/MyFilters.txt,$fixture/MyFilters_trace.txt,,$tmp/absent-program"
} >"$tmp/m.csv"
r=$tmp/results
entry() { "$sweep" --manifest "$tmp/m.csv" --results "$r" "$@" >"$tmp/out" 2>&1; }
expect "--prepare prints the number of entries" [ "$("$sweep" --manifest "$tmp/m.csv" --results "$r" --prepare)" = 4 ]
expect "entry 0 succeeds" entry --index 0
expect "its row holds the program's version" grep -qF ',stand-in 2.0,' "$r/0.csv"
expect "entry 1 with --keep succeeds" entry --index 1 --keep
expect "its options reach the program as arguments" [ "$(tail -n 1 "$RUNS")" = "--display none" ]
expect "--keep leaves its run folder" [ -f "$r/1.run/searchFile.txt" ]
if entry --index 2; then bad "entry 2 without its trace succeeded"; else ok; fi
if entry --index 3; then bad "entry 3 without its program succeeded"; else ok; fi
expect "entry 3 says why it has no row" grep -qF "no executable program $tmp/absent-program" "$r/3.unfinished"
n=$(runs)
expect "entry 0 again: skipped" entry --index 0
if entry --index 2; then bad "entry 2 again: reported as a success"; else ok; fi
expect "finished entries are not run again: $(($(runs) - n)) runs" [ "$(runs)" -eq "$n" ]
expect "--force runs entry 0 again" entry --index 0 --force
expect "... once" [ "$(runs)" -eq $((n + 1)) ]
for i in 4 -1 x; do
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
  grep -qF "entry 2 (no trace): failed, exit status 1: cannot read the trace file $tmp/absent.txt" "$tmp/report"
expect "entry 3: missing, with the reason" \
  grep -qF "entry 3 (no program): missing: no executable program $tmp/absent-program" "$tmp/report"
expect "the count" grep -qxF '4 entries: 1 succeeded, 1 failed, 2 missing' "$tmp/report"
expect "the merged CSV holds the header and the rows of entries 0 and 2" \
  [ "$(cut -d, -f1 "$tmp/merged.csv" | tr '\n' '|')" = "name|good|no trace|" ]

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
