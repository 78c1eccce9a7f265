#!/usr/bin/env bash
# splaycls-floor counts what it is given and nothing else: the output files of
# a run folder without its two inputs, byte counts as they are, and the clock
# readings per packet; it leaves no file behind and refuses a bad source.
#
#   bench/floor_test.sh path/to/splaycls-floor
set -uo pipefail
floor=$1
# shellcheck source=../tests/support/checks.sh
. "$(dirname "$0")/../tests/support/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-floor-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
run="$work/run"
mkdir "$run" "$work/scratch"
head -c 100 /dev/zero >"$run/MyFilters.txt"
head -c 50 /dev/zero >"$run/MyFilters_trace.txt"
head -c 3000000 /dev/zero >"$run/displayFile.txt" # two whole blocks and a part
: >"$run/port.txt"

figure() { awk -v key="$1" '$1 == key { print $2 }' "$work/out.txt"; }

# sources, packets, clocks per packet, expected files, bytes and clock readings
while read -r sources packets per files bytes readings; do
  # shellcheck disable=SC2086 # the sources are several words
  "$floor" --packets "$packets" --clocks-per-packet "$per" --scratch "$work/scratch" \
    ${sources//,/ } >"$work/out.txt" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    bad "$sources: exit status $status: $(cat "$work/out.txt")"
    continue
  fi
  expect "$sources: files" [ "$(figure files)" = "$files" ]
  expect "$sources: bytes" [ "$(figure bytes)" = "$bytes" ]
  expect "$sources: clock readings" [ "$(figure clock_readings)" = "$readings" ]
  expect "$sources: floor is writes plus clock" awk -v w="$(figure write_s)" \
    -v c="$(figure clock_s)" -v f="$(figure floor_s)" 'BEGIN { exit !(f > 0 && f - w - c < 1e-5) }'
done <<EOF
$run 0 32 2 3000000 0
1048576,5,$run 10 3 4 4048581 30
0 1000 32 1 0 32000
EOF
expect "the scratch folder is left empty" [ -z "$(ls -A "$work/scratch")" ]

"$floor" --packets 1 "$work/nowhere" >"$work/out.txt" 2>&1
expect "a missing folder fails" [ $? -ne 0 ]
expect "and is named" grep -q "$work/nowhere" "$work/out.txt"
"$floor" --packets 1 12x >"$work/out.txt" 2>&1
expect "a count with letters fails" [ $? -ne 0 ]

finish "splaycls-floor"
