#!/usr/bin/env bash
# A batch run against the default run, on one generated trace of PACKETS
# packets (default 1,000,000) for a 485-rule set, in the same invocation:
#
#   default  splaycls without options, stdin from /dev/null, console to a file
#   batch    splaycls --display none --console summary --progress
#            --summary-json summary.json --no-pause
#
# Prints per run: wall seconds, peak memory, bytes written (every output file,
# the console and, for the batch, the JSON summary), and the batch's gain.
# Checks that the batch showed progress on stderr, that its JSON summary
# counts every packet with the same matches as the default run's display, and
# that it wrote under 100 MB; exits 1 otherwise.
#
#   bench/run-batch.sh              # BUILD_DIR (default build) is built first
#   PACKETS=100000 bench/run-batch.sh
#
# The default run writes about 6.5 GB of display file for a million packets.
# Both runs happen in a new folder under SCALING_DIR (default ${TMPDIR:-/tmp}),
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
PACKETS=${PACKETS:-1000000}
LOCALITY=${LOCALITY:-low}
SEED=${SEED:-1}
LIMIT_BYTES=$((100 * 1000 * 1000))

tools/ensure-deps.sh build bench jq

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls splaycls-gen >/dev/null
exe=$(realpath "$BUILD_DIR/splaycls")
gen=$(realpath "$BUILD_DIR/splaycls-gen")

work=$(mktemp -d "${SCALING_DIR:-${TMPDIR:-/tmp}}/splaycls-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
need_kb=$((PACKETS * 7))
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "run-batch.sh: $work needs about $((need_kb / 1024)) MB free; it has $((free_kb / 1024)) MB" >&2
  exit 1
fi

"$gen" --rules 485 --packets "$PACKETS" --locality "$LOCALITY" --seed "$SEED" --out "$work/in" >/dev/null

# One run in its own folder; leaves "wall_s peak_kb bytes" in $work/NAME.txt.
run() { # name, options...
  local name=$1 dir="$work/$1"
  shift
  mkdir -p "$dir"
  echo "running the $name run ($PACKETS packets) ..." >&2
  local start end
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o ../"$name".peak \
    "$exe" --filters ../in/MyFilters.txt --trace ../in/MyFilters_trace.txt "$@" \
    </dev/null >../"$name".console 2>../"$name".stderr)
  end=$(date +%s%N)
  local bytes
  bytes=$(($(du -sb "$dir" | cut -f1) + $(stat -c %s "$work/$name.console")))
  awk -v a="$start" -v b="$end" -v peak="$(cat "$work/$name.peak")" -v bytes="$bytes" \
    'BEGIN { printf "%.3f %d %d\n", (b - a) / 1e9, peak, bytes }' >"$work/$name.txt"
}

run default
# The default run's matches, before its display file goes.
matched=$(grep -c '^finallPacket [0-9]*: R' "$work/default/displayFile.txt" || true)
rm -f "$work/default/displayFile.txt"
run batch --display none --console summary --progress --summary-json summary.json --no-pause

failed=0
check() { # description, command...
  local what=$1
  shift
  if ! "$@"; then
    echo "run-batch.sh: FAILED: $what" >&2
    failed=1
  fi
}
json=$work/batch/summary.json
check "the batch run showed progress on stderr" \
  grep -q "^progress: $PACKETS/$PACKETS packets (100.0%)" "$work/batch.stderr"
check "the batch summary counts $PACKETS packets" [ "$(jq .packets "$json")" = "$PACKETS" ]
check "the batch summary's matches equal the default run's display ($matched)" \
  [ "$(jq .matched "$json")" = "$matched" ]
read -r batch_wall batch_peak batch_bytes <"$work/batch.txt"
check "the batch run wrote under 100 MB ($batch_bytes bytes)" [ "$batch_bytes" -lt "$LIMIT_BYTES" ]

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "input: splaycls-gen --rules 485 --packets $PACKETS --locality $LOCALITY --seed $SEED"
printf '%-8s %10s %10s %14s\n' run "wall s" "peak MB" "written MB"
for name in default batch; do
  read -r wall peak bytes <"$work/$name.txt"
  awk -v n="$name" -v w="$wall" -v p="$peak" -v b="$bytes" \
    'BEGIN { printf "%-8s %10.2f %10.1f %14.1f\n", n, w, p * 1024 / 1e6, b / 1e6 }'
done
read -r default_wall _ default_bytes <"$work/default.txt"
awk -v d="$default_wall" -v b="$batch_wall" -v db="$default_bytes" -v bb="$batch_bytes" 'BEGIN {
  printf "batch: %.2fx the default run'"'"'s speed, %.0fx less written\n", d / b, db / bb }'
echo "batch stderr (progress):"
sed 's/^/  /' "$work/batch.stderr"
exit "$failed"
