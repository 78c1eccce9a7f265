# shellcheck shell=bash
# For the shell tests: a tally of checks, and CSV lines split into fields.
# Sourced.

checks=0
failures=0
ok() { checks=$((checks + 1)); }
bad() { checks=$((checks + 1)); failures=$((failures + 1)); printf 'FAIL: %s\n' "$*"; }
expect() { # description, command...
  local what=$1
  shift
  if "$@"; then ok; else bad "$what"; fi
}
# Prints the tally and exits 0 when every check passed, 1 otherwise.
finish() { # what was tested
  if [ "$failures" -eq 0 ]; then
    echo "PASS: $1, $checks checks"
    exit 0
  fi
  echo "FAIL: $1, $failures of $checks checks failed"
  exit 1
}

# Splits each CSV record of stdin (quoted fields allowed) into its fields,
# printed with the separator $1 between them: a line end or a tab.
csv_fields() {
  python3 -c '
import csv, sys
for stream in (sys.stdin, sys.stdout):
    stream.reconfigure(encoding="utf-8", errors="surrogateescape", newline="")
for record in csv.reader(sys.stdin):
    print(sys.argv[1].join(record))' "$1"
}
