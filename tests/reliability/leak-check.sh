#!/usr/bin/env bash
# Runs one complete experiment under Valgrind's memcheck and fails on any
# leak (definite or indirect) or invalid memory access.
#
#   tests/reliability/leak-check.sh EXECUTABLE [INPUT_DIR]
#
# INPUT_DIR holds MyFilters.txt and MyFilters_trace.txt; by default the
# bundled sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
inputs=${2:-$root/examples/sample}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$inputs/MyFilters.txt" "$inputs/MyFilters_trace.txt" "$work/"

echo "Leak check: $exe on $inputs under valgrind"
status=0
(cd "$work" && valgrind --quiet --error-exitcode=99 --leak-check=full \
   --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
   --log-file="$work/valgrind.log" "$exe" </dev/null >"$work/stdout" 2>"$work/stderr") ||
  status=$?

if [ "$status" -ne 0 ]; then
  echo "Leak check failed (exit status $status; 99 means valgrind found errors):" >&2
  cat "$work/valgrind.log" >&2
  tail -n 20 "$work/stderr" >&2
  exit 1
fi
packets=$(wc -l <"$work/memaccessperpacket.txt")
echo "Leak check passed: $packets packets classified, no leak, no invalid access"
