#!/usr/bin/env bash
# Builds splaycls and runs every test.  BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}

tools/ensure-deps.sh build test plots cluster

# Configures the build folder with the given options, builds it and runs its tests.
build_and_test() { # DIR CMAKE_OPTION...
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

build_and_test "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DSPLAYCLS_TESTS=ON -DSPLAYCLS_BENCH=ON

# Other rule capacities are run through --max-rules in this one build: the
# end-to-end cases of tests/e2e/cases-8/, the generated and shared sets up to
# 10,000 rules, the wide display and the differential sets at 10,000.

# Reliability stages: everything again under AddressSanitizer and UBSan, the
# reader fuzzers, and a leak check of one complete run.  SPLAYCLS_QUICK=1 skips
# them for a quick local run; CI (CI=true) always runs them.
if [ "${SPLAYCLS_QUICK:-0}" = 1 ] && [ "${CI:-}" != true ]; then
  echo "SPLAYCLS_QUICK=1: sanitizer build, fuzzers and leak check skipped"
else
  tools/ensure-deps.sh fuzz leak
  cmake -S . -B "$BUILD_DIR-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPLAYCLS_SANITIZE=ON \
    -DSPLAYCLS_BENCH=OFF >/dev/null
  cmake --build "$BUILD_DIR-asan" -j "$(nproc)"
  # Sanitizer findings exit with their own statuses, never the program's 1.
  ASAN_OPTIONS=exitcode=86:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$BUILD_DIR-asan" --output-on-failure -j "$(nproc)"
  tests/fuzz/run-fuzzers.sh 15 "$BUILD_DIR-fuzz"
  tests/reliability/leak-check.sh "$BUILD_DIR/splaycls"
fi
