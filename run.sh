#!/usr/bin/env bash
# Builds splaycls and splaycls-gen (Release) and runs one experiment, without
# options, on an input folder copied into a scratch directory, run/.
#
#   ./run.sh                         # on the bundled sample, examples/sample
#   SAMPLE=examples/tiny ./run.sh    # on any folder holding MyFilters.txt and MyFilters_trace.txt
#   BUILD_DIR=other ./run.sh         # with another build folder
#
# An earlier run/ is kept, renamed run.1 (or the next free number).  The run
# ends with "Press any key to continue . . . " and waits for one key.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
SAMPLE=${SAMPLE:-examples/sample}

for name in MyFilters.txt MyFilters_trace.txt; do
  if [ ! -f "$SAMPLE/$name" ]; then
    echo "run.sh: $SAMPLE/$name: no such file (SAMPLE names a folder holding MyFilters.txt and MyFilters_trace.txt)" >&2
    exit 1
  fi
done

tools/ensure-deps.sh build plots

# A new build folder leaves the tests and benchmarks out; one that exists
# keeps its settings, so that a later ./test.sh still finds its tests.
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" >/dev/null
else
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_TESTS=OFF -DSPLAYCLS_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls splaycls-gen

if [ -e run ]; then
  n=1
  while [ -e "run.$n" ]; do n=$((n + 1)); done
  mv run "run.$n"
  echo "run.sh: the earlier run/ is kept as run.$n/"
fi
mkdir run
cp "$SAMPLE/MyFilters.txt" "$SAMPLE/MyFilters_trace.txt" run/
echo "run.sh: running splaycls on $SAMPLE in $PWD/run/; at the end it waits for a key"
cd run
exec "../$BUILD_DIR/splaycls"
