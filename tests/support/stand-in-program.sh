#!/usr/bin/env bash
# A stand-in for splaycls in the tests of the sweep: it takes the options the
# sweep gives, and leaves the files of the hand-written run in
# tests/plots/fixture/ in the --out folder and tests/plots/fixture-summary.json
# as the --summary-json file. It fails with status 3 when the --trace file
# cannot be read, as a broken input would make a run fail. With $RUNS set, it
# appends its arguments to that file, one run to a line.
set -euo pipefail
plots=$(cd "$(dirname "$0")/../plots" && pwd)
if [ -n "${RUNS:-}" ]; then echo "$*" >>"$RUNS"; fi
trace="" out=. summary=""
while [ "$#" -gt 0 ]; do
  case $1 in
    --trace) trace=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --summary-json) summary=$2; shift 2 ;;
    *) shift ;;
  esac
done
[ -f "$trace" ] || { echo "stand-in: cannot read the trace file '$trace'" >&2; exit 3; }
mkdir -p "$out"
for f in "$plots"/fixture/*; do case ${f##*/} in MyFilters*) ;; *) cp "$f" "$out/" ;; esac; done
if [ -n "$summary" ]; then cp "$plots/fixture-summary.json" "$summary"; fi
