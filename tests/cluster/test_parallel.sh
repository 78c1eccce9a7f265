#!/usr/bin/env bash
# GNU parallel runs the six-entry manifest three at a time, is interrupted
# with three entries done and three running, and is run again: the finished
# entries are not run again, and the merged CSV equals a local sweep of the
# same manifest.
#
# The manifest names a gate in front of the real program: while the gate file
# exists, the runs of the last three entries wait, so the interruption always
# finds the first three rows written and the last three runs in progress,
# however late a loaded machine starts any of them.
#
# SPLAYCLS_EXE names the real program (default: build/splaycls).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
real_exe=${SPLAYCLS_EXE:-$root/build/splaycls}
tmp=$(mktemp -d)
pgid=""
cleanup() {
  if [ -n "$pgid" ]; then kill -KILL -- "-$pgid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 143" TERM
trap "exit 130" INT
# shellcheck source=common.sh
. "$root/tests/cluster/common.sh"

command -v parallel >/dev/null || { echo "FAIL: GNU parallel is missing (tools/ensure-deps.sh parallel)"; exit 1; }
[ -x "$real_exe" ] || { echo "FAIL: $real_exe is not built"; exit 1; }

mkdir -p "$tmp/study"
cat >"$tmp/study/gate.sh" <<'EOF'
#!/usr/bin/env bash
# Counts the runs; while $GATE exists, the last three entries' runs (known
# by their traces) wait for it to go.
exec 9>>"$GATE.count"
flock 9
n=$(($(wc -l <"$GATE.count") + 1))
echo "$$" >>"$GATE.count"
flock -u 9
exec 9>&-
case " $* " in
*/t2000.txt* | */absent.txt* | */t300.txt*) late=1 ;;
*) late=0 ;;
esac
if [ "$late" = 1 ] && [ -e "$GATE" ]; then
  echo "$$" >"$GATE.waiting.$n"
  while [ -e "$GATE" ]; do sleep 0.05; done
fi
exec "$REAL_EXE" "$@"
EOF
chmod +x "$tmp/study/gate.sh"
make_manifest gate.sh
export REAL_EXE=$real_exe GATE=$tmp/gate
touch "$GATE" "$GATE.count"
results=$tmp/results
rows() { find "$results" -maxdepth 1 -name '[0-9]*.csv' 2>/dev/null | wc -l; }
waiting() { find "$tmp" -maxdepth 1 -name 'gate.waiting.*' | wc -l; }

echo "== a first run, interrupted with three entries done and three running"
set -m # the sweep in a process group of its own, as in a terminal
"$root/tools/cluster/parallel-sweep.sh" "$tmp/study/manifest.csv" "$results" -j 3 >"$tmp/first.txt" 2>&1 &
pgid=$!
set +m
for _ in $(seq 600); do
  if [ "$(rows)" -ge 3 ] && [ "$(waiting)" -ge 3 ]; then break; fi
  kill -0 "$pgid" 2>/dev/null || break
  sleep 0.1
done
expect "three rows and three waiting runs before the interruption: $(rows) and $(waiting)" \
  [ "$(rows) $(waiting)" = "3 3" ]
kill -INT -- "-$pgid" 2>/dev/null || true # Ctrl-C
status=0
wait "$pgid" || status=$?
pgid=""
expect "the interrupted sweep exits non-zero (status $status)" [ "$status" -ne 0 ]
for i in 0 1 2; do expect "entry $i has its row" [ -f "$results/$i.csv" ]; done
for i in 3 4 5; do
  expect "entry $i has no row, and a note that it was stopped: $(cat "$results/$i.unfinished" 2>/dev/null)" \
    grep -q '^stopped by SIG' "$results/$i.unfinished"
done
gone() { ! kill -0 "$1" 2>/dev/null; }
for f in "$tmp"/gate.waiting.*; do
  expect "the waiting run $(cat "$f") was stopped" gone "$(cat "$f")"
done
before=$(cd "$results" && md5sum 0.csv 1.csv 2.csv)

echo "== the same command again resumes"
rm "$GATE"
status=0
"$root/tools/cluster/parallel-sweep.sh" "$tmp/study/manifest.csv" "$results" -j 3 >"$tmp/second.txt" 2>&1 ||
  status=$?
expect "the resumed sweep exits 0 (status $status): $(tail -n 3 "$tmp/second.txt")" [ "$status" -eq 0 ]
expect "the resumed sweep ran the three unfinished entries only: $(wc -l <"$GATE.count") runs in all" \
  [ "$(wc -l <"$GATE.count")" -eq 9 ]
expect "rows of the finished entries left as they were" [ "$(cd "$results" && md5sum 0.csv 1.csv 2.csv)" = "$before" ]
expect "no note of an unfinished entry is left" [ -z "$(find "$results" -name '*.unfinished')" ]

echo "== the merged CSV against a local sweep"
status=0
"$sweep" -j 3 --manifest "$tmp/study/manifest.csv" "$tmp/local.csv" >"$tmp/local.txt" 2>&1 || status=$?
expect "the local sweep exits 1 for its failed entry (status $status), the counts last: $(tail -n 1 "$tmp/local.txt")" \
  [ "$status|$(tail -n 1 "$tmp/local.txt")" = "1|6 entries: 5 succeeded, 1 failed, 0 missing" ]
check_merged "$results/sweep.csv" "$tmp/second.txt" "$tmp/local.csv"

echo "== the same command once more runs the failed entry again, and only it"
count=$(wc -l <"$GATE.count")
before=$(cd "$results" && md5sum 0.csv 1.csv 2.csv 3.csv 5.csv)
status=0
"$root/tools/cluster/parallel-sweep.sh" "$tmp/study/manifest.csv" "$results" -j 3 >"$tmp/third.txt" 2>&1 ||
  status=$?
expect "the third sweep exits 0 (status $status): $(tail -n 3 "$tmp/third.txt")" [ "$status" -eq 0 ]
expect "it ran entry 4 alone: $(($(wc -l <"$GATE.count") - count)) runs" [ "$(wc -l <"$GATE.count")" -eq $((count + 1)) ]
expect "the rows of the entries that succeeded are left as they were" \
  [ "$(cd "$results" && md5sum 0.csv 1.csv 2.csv 3.csv 5.csv)" = "$before" ]
check_merged "$results/sweep.csv" "$tmp/third.txt" "$tmp/local.csv"

finish "parallel sweep"
