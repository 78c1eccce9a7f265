#!/usr/bin/env bash
# Builds splaycls (Release) and runs one experiment on the bundled sample in a
# scratch directory, run/.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
SAMPLE=${SAMPLE:-examples/sample}

tools/ensure-deps.sh build plots

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_TESTS=OFF -DSPLAYCLS_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target splaycls

rm -rf run
mkdir -p run
cp "$SAMPLE/MyFilters.txt" "$SAMPLE/MyFilters_trace.txt" run/
cd run
exec "../$BUILD_DIR/splaycls"
