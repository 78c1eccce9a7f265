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

# Splits each CSV line of stdin (quoted fields allowed) into its fields,
# printed with the separator $1 between them: a line end or a tab.
csv_fields() {
  awk -v sep="$1" '{
    s = $0; out = ""; between = ""
    while (1) {
      if (substr(s, 1, 1) == "\"") {
        f = ""; s = substr(s, 2)
        while (1) {
          q = index(s, "\"")
          if (substr(s, q + 1, 1) == "\"") { f = f substr(s, 1, q); s = substr(s, q + 2) }
          else { f = f substr(s, 1, q - 1); s = substr(s, q + 1); break }
        }
      } else {
        c = index(s, ","); if (c == 0) c = length(s) + 1
        f = substr(s, 1, c - 1); s = substr(s, c)
      }
      out = out between f; between = sep
      if (s == "") break
      s = substr(s, 2)
      if (s == "") { out = out sep; break }
    }
    print out
  }'
}
