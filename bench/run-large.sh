#!/usr/bin/env bash
# Large rule sets, a new splaycls against a previous one side by side in the
# same invocation: for each set in SETS (default the three shared 100K sets
# and acl1_10K, fw1_10K from ../shared/classbench or $SPLAYCLS_CLASSBENCH),
# ROUNDS rounds (default 3), each running both programs as
#
#   splaycls --max-rules fit --display none --console summary --no-pause --summary-json s.json
#
# under GNU /usr/bin/time (wall time, peak memory), the order of the two
# swapped every round (new, prev; prev, new; ...), then both programs'
# splaycls-scale (bench/scale.cpp) on the same rules: the classification core
# without clock readings, and the new one's floors measured in the same run
# (five descents in sorted key arrays; the match alone; the AND of the five
# summaries; the AND of the five whole bitmaps).  The core classifies the
# set's trace replayed until it holds CORE_PACKETS packets (default 100,000),
# so that a 10,000-packet trace is timed over more than a few milliseconds;
# the whole runs take the trace as it is.  Every run starts in a fresh folder;
# the load averages are read before each round.
#
#   bench/run-large.sh
#   SETS="acl1_100K" ROUNDS=5 bench/run-large.sh
#   PREV_COMMIT=<commit> bench/run-large.sh   # default d078d38, built here
#   PREV_EXE=/path/to/splaycls PREV_SCALE=/path/to/splaycls-scale bench/run-large.sh
#   BIG_LOCK=/path/to/lock bench/run-large.sh  # a machine shared with other big runs
#
# With BIG_LOCK, every timed run (each whole run and each splaycls-scale)
# takes that file's lock (flock) for itself alone and lets it go after, so that
# no other large run shares the machine's memory bandwidth with it while the
# lock is never held for long.  JOBS (default 6) bounds the builds.
#
# Prints per set the medians over the rounds and the spread of the ratio
# prev / new per round (min - max): packet_ns p50 and p99 of the JSON
# summary, the whole run's wall time, the peak memory (new / prev), the
# core's ns per packet, and the floors.  Exits 1 when the two programs'
# summaries disagree on any count (times and the new store figures aside).
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a sets <<<"${SETS:-acl1_100K fw1_100K ipc1_100K acl1_10K fw1_10K}"
ROUNDS=${ROUNDS:-3}
BUILD_DIR=${BUILD_DIR:-build}
PREV_COMMIT=${PREV_COMMIT:-d078d38}
PREV_EXE=${PREV_EXE:-}
PREV_SCALE=${PREV_SCALE:-}
BIG_LOCK=${BIG_LOCK:-}
CORE_PACKETS=${CORE_PACKETS:-100000}
CLASSBENCH=${SPLAYCLS_CLASSBENCH:-../shared/classbench}
OPTIONS=(--max-rules fit --display none --console summary --no-pause --summary-json s.json)

die() {
  echo "${0##*/}: $*" >&2
  exit 1
}
[[ $ROUNDS =~ ^[0-9]+$ ]] && [ "$ROUNDS" -gt 0 ] || die "ROUNDS must be a whole number above 0"
[[ $CORE_PACKETS =~ ^[0-9]+$ ]] || die "CORE_PACKETS must be a whole number"
[ -x /usr/bin/time ] || die "needs GNU time at /usr/bin/time (Debian: time)"
[ -z "$BIG_LOCK" ] || command -v flock >/dev/null || die "BIG_LOCK needs flock (util-linux)"

work=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-large.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-6}" --target splaycls splaycls-scale >/dev/null
new_exe=$(realpath "$BUILD_DIR/splaycls")
new_scale=$(realpath "$BUILD_DIR/splaycls-scale")
if [ -n "$PREV_EXE" ]; then
  prev_exe=$(realpath "$PREV_EXE")
  prev_scale=${PREV_SCALE:+$(realpath "$PREV_SCALE")}
  prev_label="$prev_exe (given)"
else
  rev=$(git rev-parse --verify --quiet "$PREV_COMMIT^{commit}") || die "no commit '$PREV_COMMIT'"
  echo "building $PREV_COMMIT ..." >&2
  mkdir "$work/prev-src"
  git archive "$rev" | tar -x -C "$work/prev-src"
  { cmake -S "$work/prev-src" -B "$work/prev-build" -DCMAKE_BUILD_TYPE=Release \
    -DSPLAYCLS_TESTS=OFF -DSPLAYCLS_BENCH=ON &&
    cmake --build "$work/prev-build" -j "${JOBS:-6}" --target splaycls splaycls-scale; } \
    >"$work/prev-build.log" 2>&1 || {
    tail -n 20 "$work/prev-build.log" >&2
    die "the build of $PREV_COMMIT failed"
  }
  prev_exe="$work/prev-build/splaycls"
  prev_scale="$work/prev-build/splaycls-scale"
  prev_label="commit $(git log -1 --format=%h "$rev"), built in the scratch folder"
fi

rows="$work/rows.csv"
echo "set,round,who,load,wall_s,peak_kb,p50,p99,core_ns,descent_ns,match_ns,summary_ns,and_ns" >"$rows"

# The command, under BIG_LOCK when one is given.
guarded() {
  if [ -n "$BIG_LOCK" ]; then
    flock "$BIG_LOCK" "$@"
  else
    "$@"
  fi
}

# The set's trace replayed until it holds CORE_PACKETS packets, once per set.
core_trace() { # dir
  local out="$work/core-$set.trace" packets
  if [ ! -f "$out" ]; then
    packets=$(wc -l <"$1/MyFilters_trace.txt")
    [ "$packets" -gt 0 ] || die "$set: empty trace"
    : >"$out"
    for _ in $(seq $(((CORE_PACKETS + packets - 1) / packets))); do
      cat "$1/MyFilters_trace.txt" >>"$out"
    done
  fi
  echo "$out"
}

# run WHO EXE SCALE DIR: one whole run and one splaycls-scale, one CSV row.
run() {
  local who=$1 exe=$2 scale=$3 dir=$4 run_dir="$work/run"
  rm -rf "$run_dir" && mkdir "$run_dir"
  ln -s "$dir/MyFilters.txt" "$dir/MyFilters_trace.txt" "$run_dir/"
  (cd "$run_dir" && guarded /usr/bin/time -f "%e %M" -o time.out "$exe" "${OPTIONS[@]}" \
    </dev/null >/dev/null 2>err.out) || die "$who failed on $set: $(tail -n 3 "$run_dir/err.out")"
  read -r wall peak <"$run_dir/time.out"
  local scale_out=""
  [ -z "$scale" ] ||
    scale_out=$(guarded "$scale" --filters "$dir/MyFilters.txt" --trace "$(core_trace "$dir")")
  python3 - "$run_dir/s.json" "$set,$round,$who,$load,$wall,$peak" "$scale_out" >>"$rows" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
scale = dict(line.split(" ", 1) for line in sys.argv[3].splitlines() if " " in line)
get = lambda key: scale.get(key, "")
print(",".join([sys.argv[2], str(doc["packet_ns"]["p50"]), str(doc["packet_ns"]["p99"]),
                get("classify_ns_per_packet"), get("descent_floor_ns_per_packet"),
                get("match_ns_per_packet"), get("summary_floor_ns_per_packet"),
                get("classify_floor_ns_per_packet")]))
PY
  cp "$run_dir/s.json" "$work/$set.$who.json"
}

started=$(date +%s)
for round in $(seq 1 "$ROUNDS"); do
  for set in "${sets[@]}"; do
    dir=$(realpath "$CLASSBENCH/$set" 2>/dev/null) || {
      echo "skipping $set: not in $CLASSBENCH" >&2
      continue
    }
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "round $round: $set (load $load)" >&2
    if [ $((round % 2)) = 1 ]; then
      run new "$new_exe" "$new_scale" "$dir"
      run prev "$prev_exe" "$prev_scale" "$dir"
    else
      run prev "$prev_exe" "$prev_scale" "$dir"
      run new "$new_exe" "$new_scale" "$dir"
    fi
    # The same run, counted the same way: every figure but times and the
    # new program's store figures.
    python3 - "$work/$set.new.json" "$work/$set.prev.json" <<'PY' || die "the summaries of $set disagree"
import json, sys
def figures(x, path=""):
    if isinstance(x, dict):
        for k, v in sorted(x.items()):
            if (path == "" and k in ("run", "program", "inputs")) or "ns" in k or "ms" in k \
                    or "time" in k or k in ("bitmap_store_bytes", "bitmap_summary_bytes",
                                            "store_mapped_bytes"):
                continue
            yield from figures(v, path + "." + k)
    elif isinstance(x, list):
        for i, v in enumerate(x):
            yield from figures(v, f"{path}[{i}]")
    else:
        yield path, x
new, prev = (dict(figures(json.load(open(p)))) for p in sys.argv[1:3])
if new != prev:
    print([k for k in new.keys() | prev.keys() if new.get(k) != prev.get(k)][:5], file=sys.stderr)
    sys.exit(1)
PY
  done
done

cp "$rows" "${OUT_CSV:-/dev/null}" 2>/dev/null || true
echo "new:  $new_exe (work tree at $(git log -1 --format=%h HEAD 2>/dev/null || echo '?'))"
echo "prev: $prev_label"
echo "cpu:  $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) CPUs;" \
  "load averages at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - started)) s"
python3 - "$rows" "$CORE_PACKETS" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1])))
med = statistics.median
def col(s, who, key):
    return [float(r[key]) for r in rows if r["set"] == s and r["who"] == who and r[key] != ""]
def ratios(s, key):
    by = {}
    for r in rows:
        if r["set"] == s and r[key] != "":
            by.setdefault(r["round"], {})[r["who"]] = float(r[key])
    return [v["prev"] / v["new"] for v in by.values() if "new" in v and "prev" in v and v["new"]]
def spread(values):
    return f"{med(values):.2f}x ({min(values):.2f}-{max(values):.2f})" if values else "-"
sets = list(dict.fromkeys(r["set"] for r in rows))
print(f"rounds {max(int(r['round']) for r in rows)}, alternated; core over at least "
      f"{int(sys.argv[2]):,} packets (the trace replayed)")
print("| set | 1-min load | packet_ns p50 new / prev | p99 new / prev | wall s new / prev "
      "| peak MB new / prev | core ns new / prev | floors (new): descents, match, summary AND, "
      "whole AND ns |")
print("|---|---|---|---|---|---|---|---|")
for s in sets:
    n = lambda k: med(col(s, "new", k))
    p = lambda k: med(col(s, "prev", k))
    loads = [float(r["load"]) for r in rows if r["set"] == s and r["who"] == "new"]
    peak = n("peak_kb") / p("peak_kb")
    core = f"{n('core_ns'):.0f} / {p('core_ns'):.0f}: {spread(ratios(s, 'core_ns'))}" \
        if col(s, "prev", "core_ns") else f"{n('core_ns'):.0f}"
    summary = f"{n('summary_ns'):.0f}" if col(s, "new", "summary_ns") else "-"
    print(f"| {s} | {min(loads):.1f}-{max(loads):.1f} "
          f"| {n('p50'):.0f} / {p('p50'):.0f}: {spread(ratios(s, 'p50'))} "
          f"| {n('p99'):.0f} / {p('p99'):.0f}: {spread(ratios(s, 'p99'))} "
          f"| {n('wall_s'):.2f} / {p('wall_s'):.2f}: {spread(ratios(s, 'wall_s'))} "
          f"| {n('peak_kb')/1024:.0f} / {p('peak_kb')/1024:.0f} ({100*(peak-1):+.1f} %) "
          f"| {core} | {n('descent_ns'):.0f}, {n('match_ns'):.0f}, {summary}, {n('and_ns'):.0f} |")
PY
