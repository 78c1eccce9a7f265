# shellcheck shell=bash
# Shared by the cluster tests: the manifest they run and the checks of a
# merged sweep. Sourced; expects $root (the checkout) and $tmp.

# shellcheck source=../support/checks.sh
. "$root/tests/support/checks.sh"

sweep=$root/tools/sweep.sh

# Writes $tmp/study/manifest.csv: six entries on inputs cut from the sample,
# with absolute and relative paths, a path with "..", names that need quoting,
# and entry 4 with no trace file. With a program ($1), the manifest names it
# in a fifth column, relative.
make_manifest() { # [program]
  local dir=$tmp/study sample=$root/examples/sample
  mkdir -p "$dir/inputs"
  head -n 100 "$sample/MyFilters.txt" >"$dir/inputs/f100.txt"
  head -n 200 "$sample/MyFilters.txt" >"$dir/inputs/f200.txt"
  head -n 300 "$sample/MyFilters.txt" >"$dir/inputs/f300.txt"
  head -n 1000 "$sample/MyFilters_trace.txt" >"$dir/inputs/t1000.txt"
  head -n 2000 "$sample/MyFilters_trace.txt" >"$dir/inputs/t2000.txt"
  tail -n 300 "$sample/MyFilters_trace.txt" >"$dir/inputs/t300.txt"
  {
    printf 'name,filters,trace,options%s\n' "${1:+,program}"
    printf '%s%s\n' \
      "tiny,$root/examples/tiny/MyFilters.txt,$root/examples/tiny/MyFilters_trace.txt," "${1:+,$1}" \
      "sample,$sample/MyFilters.txt,$sample/MyFilters_trace.txt," "${1:+,$1}" \
      '"cut, 100",inputs/f100.txt,inputs/t1000.txt,' "${1:+,$1}" \
      'cut-200,inputs/f200.txt,./inputs/../inputs/t2000.txt,' "${1:+,$1}" \
      'no trace,inputs/f100.txt,inputs/absent.txt,' "${1:+,$1}" \
      '"cut ""300""",inputs/f300.txt,inputs/t300.txt,' "${1:+,$1}"
  } >"$dir/manifest.csv"
}
entry_names=(tiny sample "cut, 100" cut-200 "no trace" 'cut "300"')

# Fields of CSV file $1, one row per line, fields separated by tabs.
csv_rows() { csv_fields $'\t' <"$1"; }

# The values of the column named $2 of CSV file $1, a row to a line.
column_values() { # csv name
  csv_rows "$1" | awk -F'\t' -v name="$2" '
    NR == 1 { for (k = 1; k <= NF; k++) if ($k == name) c = k; if (!c) exit 1; next }
    { print $c }'
}

# The columns two runs of the same entry share: all but where and when it
# ran, the machine's load then, and the times the program measures (the
# reports' "_time_" columns and the measured "_ns_" ones).
comparable() { # csv
  csv_rows "$1" | awk -F'\t' 'NR == 1 { for (k = 1; k <= NF; k++) skip[k] = $k ~ /^(host|start_utc|wall_s|load_start|load_end)$|_time_|_ns_/ }
    { out = ""; for (k = 1; k <= NF; k++) if (!skip[k]) out = out $k "\t"; print out }'
}

# A merged sweep of the manifest: rows in manifest order with their inputs,
# entry 4 failed for its missing trace and named so in the merge report
# ($2), the others done; and the same columns as the local sweep $3.
check_merged() { # merged csv, merge report, local csv
  local merged=$1 report=$2 local_csv=$3 i
  local -a rows names status error capacity
  [ -f "$merged" ] || { bad "no merged CSV $merged"; return; }
  mapfile -t rows < <(csv_rows "$merged" | tail -n +2)
  mapfile -t names < <(printf '%s\n' "${rows[@]}" | cut -f1)
  expect "merged rows in manifest order: $(printf '[%s] ' "${names[@]}")" \
    [ "$(printf '%s|' "${names[@]}")" = "$(printf '%s|' "${entry_names[@]}")" ]
  mapfile -t status < <(column_values "$merged" exit_status)
  mapfile -t error < <(column_values "$merged" error)
  for i in 0 1 2 3 5; do
    expect "entry $i done: exit status ${status[$i]:-}, error \"${error[$i]:-}\"" [ "${status[$i]:-}|${error[$i]-x}" = "0|" ]
  done
  mapfile -t capacity < <(column_values "$merged" capacity)
  for i in 0 1 2 3 5; do
    expect "entry $i: its JSON summary beside its row, its capacity from there: ${capacity[$i]:-}" \
      [ "${capacity[$i]:-}" = "$(jq .program.max_rules "$(dirname "$merged")/$i.json" 2>/dev/null)" ]
  done
  expect "entry 4: no capacity, no JSON summary" [ "${capacity[4]:-}$(ls -d -- "$(dirname "$merged")/4.json" 2>/dev/null)" = "" ]
  expect "entry 4 failed for its trace: \"${error[4]:-}\"" grep -qF "cannot read the trace file $tmp/study/inputs/absent.txt" <<<"${error[4]:-}"
  expect "merged trace paths are absolute and plain: $(printf '%s\n' "${rows[3]:-}" | cut -f3)" \
    [ "$(printf '%s\n' "${rows[3]:-}" | cut -f3)" = "$tmp/study/inputs/t2000.txt" ]
  expect "the merge report names entry 4 as failed, with its status and reason" \
    grep -qF 'entry 4 (no trace): failed, exit status 1: cannot read the trace file' "$report"
  expect "the merge report names no other entry" \
    [ "$(grep -Ec '^entry [0-9]+ \(.*\): (failed, exit status|missing:)' "$report")" -eq 1 ]
  expect "the merge report counts the entries" grep -qxF '6 entries: 5 succeeded, 1 failed, 0 missing' "$report"
  if diff <(comparable "$merged") <(comparable "$local_csv") >"$tmp/diff"; then
    ok
  else
    bad "merged CSV and local sweep differ beyond host, start, wall and measured times:"
    cat "$tmp/diff"
  fi
}
