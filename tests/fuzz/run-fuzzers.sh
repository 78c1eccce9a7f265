#!/usr/bin/env bash
# Builds the two reader fuzz targets with clang and runs each for SECONDS
# (default 15).  Fails on the first finding, leaving the input that caused it
# in BUILD_DIR/artifacts/.  New inputs found on the way go to BUILD_DIR/corpus/,
# never into the seed corpus of the repository.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-15}
build=${2:-build-fuzz}

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

mkdir -p "$build/artifacts"
status=0
for reader in rules trace; do
  # The trace reader works through its input in large pieces (64 KB at present): let its inputs
  # grow past a piece boundary (the seed across-64k.txt crosses one).
  max_len=4096
  [ "$reader" = trace ] && max_len=140000
  mkdir -p "$build/corpus/$reader"
  log="$build/fuzz_$reader.log"
  echo "Fuzzing the $reader reader for ${seconds}s"
  if ! "$build/fuzz_$reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -dict="tests/fuzz/$reader.dict" \
      -artifact_prefix="$build/artifacts/$reader-" \
      "$build/corpus/$reader" "tests/fuzz/corpus/$reader" >"$log" 2>&1 </dev/null; then
    echo "fuzz_$reader found a fault; the end of its log ($log):" >&2
    tail -n 60 "$log" >&2
    status=1
  else
    grep -aE '^stat::number_of_executed_units' "$log" || true
  fi
done
exit "$status"
