#!/usr/bin/env bash
# Runs a sweep manifest with GNU parallel, on this machine or over ssh on the
# hosts given with -S, then merges the rows.
#
#   tools/cluster/parallel-sweep.sh MANIFEST RESULTS_DIR [parallel options...]
#   tools/cluster/parallel-sweep.sh study.csv results -j 4 -S 8/ws1,8/ws2,:
#
# It runs, for every entry I,
#   parallel --joblog RESULTS_DIR/parallel.log --resume-failed [options] \
#     tools/sweep.sh --manifest MANIFEST --index {} --results RESULTS_DIR ::: 0 ... N-1
# and then "tools/sweep.sh --merge RESULTS_DIR RESULTS_DIR/sweep.csv", whose
# exit status it returns. Running it again after an interruption resumes:
# parallel skips the entries its log shows as done, and tools/sweep.sh ends
# at once for an entry that succeeded. Every host must see this checkout, the
# manifest's files and RESULTS_DIR under the same paths; SPLAYCLS_EXE, when
# set, is passed on to them.
set -euo pipefail

sweep=$(cd "$(dirname "$0")/.." && pwd)/sweep.sh

[ "$#" -ge 2 ] || { echo "usage: $0 MANIFEST RESULTS_DIR [parallel options...]" >&2; exit 2; }
manifest=$1 results=$2
shift 2
command -v parallel >/dev/null || { echo "GNU parallel is missing: install the Debian package parallel" >&2; exit 1; }

[[ $manifest == /* ]] || manifest=$PWD/$manifest
mkdir -p -- "$results"
results=$(cd -- "$results" && pwd)
entries=$("$sweep" --manifest "$manifest" --results "$results" --prepare)

env_options=()
if [ -n "${SPLAYCLS_EXE:-}" ]; then env_options=(--env SPLAYCLS_EXE); fi
# parallel's exit status counts the entries that failed; the merge names them.
status=0
parallel --quote --joblog "$results/parallel.log" --resume-failed "${env_options[@]}" "$@" \
  "$sweep" --manifest "$manifest" --index {} --results "$results" ::: $(seq 0 $((entries - 1))) </dev/null ||
  status=$?
if [ "$status" -eq 255 ]; then
  echo "parallel stopped before the end (status 255); run the same command again to resume" >&2
  exit 255
fi
exec "$sweep" --merge "$results" "$results/sweep.csv"
