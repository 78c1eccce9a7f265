#!/usr/bin/env bash
# Builds splaycls and runs every test.  BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}

tools/ensure-deps.sh cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
