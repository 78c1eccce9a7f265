#!/usr/bin/env bash
# The does-splaying-pay study end to end on a small manifest: every set is
# generated and compared, the table holds every rule count, locality, policy
# and figure with its seeds, and the chart is drawn.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=${SPLAYCLS_EXE:?SPLAYCLS_EXE names the program}
gen=${SPLAYCLS_GEN:?SPLAYCLS_GEN names the generator}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

printf 'rules,level,seed,packets,generator_options\n' >"$work/manifest.csv"
for seed in 1 2; do
  printf '40,zipf1,%s,300,--flows 50 --zipf 1\n40,none,%s,300,--locality none\n' "$seed" "$seed" \
    >>"$work/manifest.csv"
done
SPLAYCLS_EXE=$exe SPLAYCLS_GEN=$gen "$root/tools/studies/does-splaying-pay.sh" -j 2 \
  --manifest "$work/manifest.csv" "$work/out" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
table=$work/out/does-splaying-pay.csv

check "the table has a row per level, policy and figure (2 x 6 x 4)" \
  test "$(tail -n +2 "$table" | wc -l)" -eq 48
check "the levels are numbered in the manifest's order" \
  awk -F, 'NR > 1 && !($2 == 0 && $3 == "zipf1" || $2 == 1 && $3 == "none") { bad = 1 } END { exit bad }' "$table"
check "every row is over both seeds, its median between its extremes" \
  awk -F, 'NR > 1 && !($6 == 2 && $8 <= $7 && $7 <= $9) { bad = 1 } END { exit bad }' "$table"
check "the linear scan examines at most the 40 rules" \
  awk -F, '$4 == "linear" && $5 ~ /^visits/ && $9 > 40 { bad = 1 } END { exit bad }' "$table"
check "no policy differed from splay" \
  grep -q "4 entries: 4 succeeded, 0 failed" "$work/log"
check "the chart is a PNG" \
  bash -c '[ "$(head -c 8 "$1" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ]' _ "$work/out/does-splaying-pay.png"
echo "$((6 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
