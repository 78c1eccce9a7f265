#!/usr/bin/env bash
# Builds the reader fuzz targets with clang and runs them: the filter file,
# trace and update stream readers of splaycls, and the capture reader of
# splaycls-gen.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS] [BUILD_DIR]
#       Each reader for SECONDS (default 15) in one process: the short run of CI.
#   tests/fuzz/run-fuzzers.sh --long [RUNS] [BUILD_DIR]
#       Each reader for at least RUNS executions (default 10000000) on FUZZ_JOBS
#       worker processes (default: all cores but two).  The trace reader first
#       makes RUNS executions on inputs of at most 512 bytes, where it is fast,
#       then RUNS / 5 more on inputs up to 140000 bytes, which cross its reading
#       pieces.
#
# Fails on the first finding, leaving the input that caused it in
# BUILD_DIR/artifacts/.  New inputs found on the way go to BUILD_DIR/corpus/,
# never into the seed corpus of the repository.  Each run's log is
# BUILD_DIR/fuzz_READER.log (fuzz_trace-short.log and fuzz_trace-long.log for
# the two phases of the long mode); the figures printed at the end of a run
# (executions, coverage) are copied from its last lines.
set -euo pipefail
cd "$(dirname "$0")/../.."

long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
  runs=${1:-10000000}
else
  seconds=${1:-15}
fi
build=${2:-build-fuzz}
jobs=${FUZZ_JOBS:-$(($(nproc) > 3 ? $(nproc) - 2 : 1))}

# The trace reader works through its input in large pieces (64 KB at present):
# long inputs must cross a piece boundary (the seed across-64k.txt crosses one).
RULES_MAX_LEN=4096
TRACE_SHORT_MAX_LEN=512
TRACE_LONG_MAX_LEN=140000
# A capture of a few dozen small packets.
CAPTURE_MAX_LEN=4096
# An update stream of a few dozen lines; the long mode's second phase crosses
# the 64 KB pieces of its second pass, as the trace's does.
UPDATES_MAX_LEN=4096

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
mkdir -p "$build/artifacts" "$build/corpus/rules" "$build/corpus/trace" "$build/corpus/capture" \
  "$build/corpus/updates"

# fuzz READER MAX_LEN LOG LIBFUZZER-OPTIONS...: one run, its figures on success,
# the end of its log on a finding.
fuzz() {
  local reader=$1 max_len=$2 log=$3
  shift 3
  echo "Fuzzing the $reader reader, inputs up to $max_len bytes ($*)"
  if ! "$build/fuzz_$reader" "$@" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -dict="tests/fuzz/$reader.dict" \
      -artifact_prefix="$build/artifacts/$reader-" \
      "$build/corpus/$reader" "tests/fuzz/corpus/$reader" >"$log" 2>&1 </dev/null; then
    echo "fuzz_$reader found a fault; the end of its log ($log):" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
  # One process ends with a DONE line and its statistics; workers end with the
  # parent's last status line and the number of executions.
  grep -aE '^#[0-9]+' "$log" | tail -n 1
  grep -aE '^stat::number_of_executed_units|^INFO: fuzzed for' "$log" || true
}

status=0
if [ "$long" = 0 ]; then
  fuzz rules "$RULES_MAX_LEN" "$build/fuzz_rules.log" -max_total_time="$seconds" || status=1
  fuzz trace "$TRACE_LONG_MAX_LEN" "$build/fuzz_trace.log" -max_total_time="$seconds" || status=1
  fuzz capture "$CAPTURE_MAX_LEN" "$build/fuzz_capture.log" -max_total_time="$seconds" || status=1
  fuzz updates "$UPDATES_MAX_LEN" "$build/fuzz_updates.log" -max_total_time="$seconds" || status=1
else
  echo "Long run: at least $runs executions per reader on $jobs workers"
  workers=(-fork="$jobs" -runs="$runs")
  fuzz rules "$RULES_MAX_LEN" "$build/fuzz_rules.log" "${workers[@]}" || status=1
  fuzz trace "$TRACE_SHORT_MAX_LEN" "$build/fuzz_trace-short.log" "${workers[@]}" || status=1
  # Inputs may take the full length at once (-len_control=0) instead of
  # growing slowly from the short phase's.
  fuzz trace "$TRACE_LONG_MAX_LEN" "$build/fuzz_trace-long.log" -fork="$jobs" \
    -runs="$((runs / 5))" -len_control=0 || status=1
  fuzz capture "$CAPTURE_MAX_LEN" "$build/fuzz_capture.log" "${workers[@]}" || status=1
  fuzz updates "$UPDATES_MAX_LEN" "$build/fuzz_updates-short.log" "${workers[@]}" || status=1
  fuzz updates "$TRACE_LONG_MAX_LEN" "$build/fuzz_updates-long.log" -fork="$jobs" \
    -runs="$((runs / 5))" -len_control=0 || status=1
fi
exit "$status"
