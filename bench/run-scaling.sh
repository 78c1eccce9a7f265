#!/usr/bin/env bash
# Whole runs of splaycls on traces of 10,000, 100,000 and 1,000,000 packets
# for one generated 485-rule set, each set against the floor of that run: the
# clock readings and flushed lines the run had to make, times their unit costs
# measured by splaycls-bench on this machine.  Prints, per size: wall time per
# packet, floor per packet, their ratio and peak memory.  bench/README.md
# explains the counting.
#
#   bench/run-scaling.sh            # BUILD_DIR (default build) is built first
#
# The 1,000,000-packet run writes about 6 GB of display file; every run's
# folder is deleted as soon as its figures are read.  The runs happen in a new
# folder under SCALING_DIR (default ${TMPDIR:-/tmp}), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZES=(10000 100000 1000000)
LOCALITY=${LOCALITY:-low}
SEED=${SEED:-1}

tools/ensure-deps.sh build test bench

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls splaycls-gen splaycls-bench >/dev/null
exe=$(realpath "$BUILD_DIR/splaycls")
gen=$(realpath "$BUILD_DIR/splaycls-gen")
bench=$(realpath "$BUILD_DIR/splaycls-bench")

work=$(mktemp -d "${SCALING_DIR:-${TMPDIR:-/tmp}}/splaycls-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt $((8 * 1024 * 1024)) ]; then
  echo "run-scaling.sh: $work needs about 8 GB free; it has $((free_kb / 1024)) MB" >&2
  exit 1
fi

# The figure after a label in one of the run's files.
figure() { # file label
  awk -v label="$2" 'index($0, label) { sub(".*" label, ""); print $1 + 0; exit }' "$1"
}

# One run; leaves "packets clocks lines bytes wall_s peak_kb nodes" in $work/run-N.txt.
run_size() { # packets
  local n=$1 dir="$work/run-$1"
  "$gen" --rules 485 --packets "$n" --locality "$LOCALITY" --seed "$SEED" --out "$dir" >/dev/null
  local start end
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o peak.txt "$exe" </dev/null >console.txt 2>stderr.txt)
  end=$(date +%s%N)

  local packets pro_found rules nodes lines bytes
  packets=$(wc -l <"$dir/memaccessperpacket.txt")
  # A protocol lookup splays only when it finds its node, and only then is
  # its "protocol=>" line displayed.
  pro_found=$(grep -c 'protocol=>' "$dir/displayFile.txt" || true)
  rules=$(($(wc -w <"$dir/MyFilters.txt") / 10))
  nodes=$(figure "$dir/memorry.txt" "totall node:")
  for tree in src des sp dp; do
    if [ "$(figure "$dir/memorry.txt" "memorry space $tree:")" -eq 0 ]; then
      echo "run-scaling.sh: the $tree tree is empty; the counting below assumes it is not" >&2
      exit 1
    fi
  done
  # Clock readings: two around each insertion of the build (five per rule);
  # per packet two around each of the five lookups and two around the
  # intersection; inside a lookup four when it splays (the four range lookups
  # always do, their trees not being empty), else two.
  local clocks=$((10 * rules + 12 * packets + 16 * packets + 4 * pro_found + 2 * (packets - pro_found)))
  # Flushed lines: every line of the display and of memaccessperpacket.txt.
  # The few hundred lines of the reports and the summary are left out.
  lines=$(($(wc -l <"$dir/displayFile.txt") + packets))
  bytes=$(($(stat -c %s "$dir/displayFile.txt") + $(stat -c %s "$dir/memaccessperpacket.txt")))
  local wall
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  echo "$packets $clocks $lines $bytes $wall $(cat "$dir/peak.txt") $nodes" >"$work/result-$n.txt"
  rm -rf "$dir"
}

for n in "${SIZES[@]}"; do
  echo "running $n packets ..." >&2
  run_size "$n"
done

# Unit costs, with flushed lines at the mean length of each run's lines.
line_sizes=8
for n in "${SIZES[@]}"; do
  read -r _ _ lines bytes _ <"$work/result-$n.txt"
  line_sizes+=",$(((bytes + lines / 2) / lines))"
done
echo "measuring the unit costs ..." >&2
"$bench" --benchmark_filter='^floor/' --line_bytes="$line_sizes" >"$work/floor.txt" 2>&1
unit() { awk -v key="$1" '$1 == key { print $2 }' "$work/floor.txt"; }
clock_ns=$(unit floor/clock_reading_ns)
record_bytes=$(unit sizeof_packet_record)
node_bytes=$(unit sizeof_tree_node)

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "rule set: splaycls-gen --rules 485 --locality $LOCALITY --seed $SEED"
echo "unit costs: clock reading ${clock_ns} ns; flushed line of 8 bytes $(unit floor/flushed_line/8_ns) ns"
printf '%9s %9s %9s %9s %9s %9s %9s %9s %11s %11s\n' packets clocks/p lines/p "bytes/l" \
  "wall us/p" "floor us/p" ratio "ratio(8B)" "peak MB" "bound MB"
for n in "${SIZES[@]}"; do
  read -r packets clocks lines bytes wall peak nodes <"$work/result-$n.txt"
  mean=$(((bytes + lines / 2) / lines))
  awk -v p="$packets" -v c="$clocks" -v l="$lines" -v b="$mean" -v w="$wall" -v peak="$peak" \
    -v nodes="$nodes" -v cn="$clock_ns" -v ln="$(unit "floor/flushed_line/${mean}_ns")" \
    -v l8="$(unit floor/flushed_line/8_ns)" -v rb="$record_bytes" -v nb="$node_bytes" 'BEGIN {
      wall = w * 1e6 / p
      floor = (c * cn + l * ln) / 1000 / p
      floor8 = (c * cn + l * l8) / 1000 / p
      bound = 2 * (p * rb + nodes * nb) / 1e6
      printf "%9d %9.1f %9.1f %9d %9.1f %9.1f %9.3f %9.3f %11.1f %11.1f\n",
        p, c / p, l / p, b, wall, floor, wall / floor, wall / floor8, peak * 1024 / 1e6, bound
    }'
done
echo "(ratio: wall / floor with lines at their mean length; ratio(8B): with 8-byte lines;"
echo " bound: 2 x (packet records + tree nodes) in bytes)"
