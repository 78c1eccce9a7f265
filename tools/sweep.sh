#!/usr/bin/env bash
# Runs splaycls over many inputs and gathers one CSV row per run, either all
# on this machine or one entry at a time under a cluster engine (a Slurm job
# array, GNU parallel) on any host that sees the same file system.
#
#   tools/sweep.sh [-j N] [RESULTS] OUT.csv INPUT_DIR...    one run per input folder
#   tools/sweep.sh [-j N] [RESULTS] --manifest FILE OUT.csv one run per manifest entry
#   tools/sweep.sh --manifest FILE --index I --results DIR [--force] [--keep] [--keep-display]
#   tools/sweep.sh --manifest FILE --results DIR --prepare
#   tools/sweep.sh --merge DIR OUT.csv
#
# RESULTS is --results DIR [--force] [--keep] [--keep-display]; -j N runs N
# entries at a time (default: the number of cores).
#
# The manifest is a CSV file: the header "name,filters,trace,options" (or
# "name,filters,trace,options,program") and one entry per line. filters and
# trace name the input files, program the executable (empty: the default
# program below); relative paths are taken from the manifest's folder. options
# are split at blanks and given to the program after the sweep's own, so they
# may change the display or the console but not the inputs, the output folder
# or the JSON summary, which the sweep sets. Empty lines are skipped; entries
# are numbered from 0. An INPUT_DIR, which must exist, holds a MyFilters.txt
# and a MyFilters_trace.txt and makes an entry named after the folder.
#
# An entry runs with stdin from /dev/null, in an empty scratch folder of its
# own under $TMPDIR, as
#   PROGRAM --filters FILTERS --trace TRACE --out RUN --no-pause
#           --summary-json RUN/summary.json --display none OPTIONS
# (--keep-display leaves out "--display none"), and its row is built from that
# JSON summary. Its result goes into the results folder:
#   manifest.csv    the manifest with every path made absolute, written once;
#                   a results folder belongs to one manifest
#   I.csv           the header and the row of entry I; it is written under a
#                   temporary name and renamed, so it is whole or absent
#   I.json          the JSON summary of entry I's run, when it wrote one;
#                   written the same way, before I.csv
#   I.run/          with --keep, the entry's run folder, console.txt and
#                   stderr.txt included
#   I.unfinished    why entry I has no row (stopped by a signal, no program)
# An entry that has a row is not run again unless --force is given.
#
# --index runs entry I alone; it exits 0 when the run succeeded, 1 when it
# failed (its row says why) or left no row. --prepare checks the manifest,
# records it in DIR and prints the number of entries. --merge writes OUT.csv:
# the header and the rows in manifest order; it names every failed or missing
# entry on stderr and exits 1 when any entry is missing. A local sweep runs
# every entry (in a temporary results folder without --results), printing a
# line as each one ends, then merges; a failed run keeps its row with its exit
# status, empty figures and the reason in the error column, and the sweep
# exits 0 (1 only when an entry is left without a row, as when the sweep is
# interrupted).
#
# A row holds the entry (name, filters, trace, options and program, paths
# absolute), the figures in the columns of tools/plot/parse-run.sh, the
# capacity (MAX_RULES), the program's version, the host, the UTC start, the
# wall time in seconds, the exit status and an error text. The figures, the
# capacity, the version, the host and the start come from the run's JSON
# summary, formatted as the report files print them; the wall time is the
# sweep's own measurement of the whole process. A run without a JSON summary
# has empty figures and the sweep's own host and start.
#
# Next to OUT.csv the merge draws two bar charts of the runs that succeeded:
# OUT-visits.png (average node visits per packet) and OUT-rotations.png
# (rotations during classification).
#
# The default program is build/splaycls next to this script's folder, or
# $SPLAYCLS_EXE.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
plot_dir=$here/plot
host=$(uname -n)

usage() {
  cat >&2 <<EOF
usage: $0 [-j N] [--results DIR [--force] [--keep] [--keep-display]] OUT.csv INPUT_DIR...
       $0 [-j N] [--results DIR [--force] [--keep] [--keep-display]] --manifest FILE OUT.csv
       $0 --manifest FILE --index I --results DIR [--force] [--keep] [--keep-display]
       $0 --manifest FILE --results DIR --prepare
       $0 --merge DIR OUT.csv
EOF
  exit 2
}

fail() {
  printf '%s\n' "$*" >&2
  exit 1
}

jobs=$(nproc)
manifest="" index="" results="" merge_dir="" force=0 keep=0 keep_display=0 prepare=0
while [ "$#" -gt 0 ]; do
  case $1 in
    -j | --manifest | --index | --results | --merge)
      [ "$#" -ge 2 ] || usage
      case $1 in
        -j) jobs=$2 ;;
        --manifest) manifest=$2 ;;
        --index) index=$2 ;;
        --results) results=$2 ;;
        --merge) merge_dir=$2 ;;
      esac
      shift 2
      ;;
    -j?*) jobs=${1#-j}; shift ;;
    --force) force=1; shift ;;
    --keep) keep=1; shift ;;
    --keep-display) keep_display=1; shift ;;
    --prepare) prepare=1; shift ;;
    --) shift; break ;;
    -*) printf 'unknown option %s\n' "$1" >&2; usage ;;
    *) break ;;
  esac
done

figure_header=$("$plot_dir/parse-run.sh" --header)
row_header="name,filters,trace,options,program,$figure_header,capacity,version,host,start_utc,wall_s,exit_status,error"
IFS=, read -r -a figure_names <<<"$figure_header"
empty_figures=$(printf ',%.0s' "${figure_names[@]}")
empty_figures=${empty_figures#,}

# The key of the JSON summary that holds the figure of column $1.
summary_key() {
  local key
  case $1 in
    nodes_total) key=nodes ;;
    nodes_*) key=trees.${1#nodes_}.nodes ;;
    height_build_*) key=trees.${1#height_build_}.height_after_build ;;
    height_search_*) key=trees.${1#height_search_}.height_after_search ;;
    visits_*) key=visits.${1#visits_} ;;
    *_access_*) key=access.${1%%_access_*}.${1##*_} ;;
    *_time_*) key=times_ms.${1%%_time_*}.${1##*_} ;;
    memory_total) key=memory_bytes ;;
    *) key=$1 ;;
  esac
  printf '%s' "${key/%.avg/.average}"
}

# Each figure column's key and kind ("count", copied whole, or "real",
# printed with six significant digits as the report files print a double),
# and the column numbers of the reals.
summary_keys="" real_columns=""
for k in "${!figure_names[@]}"; do
  name=${figure_names[$k]}
  kind=count
  if [[ $name == visits_avg || $name == *_time_* ]]; then
    kind=real
    real_columns+=" $((k + 1))"
  fi
  summary_keys+=" $(summary_key "$name"):$kind"
done
summary_keys=${summary_keys# }

# CSV fields for awk: csv_split(line, f) fills f[1..n] and returns n, or -1
# for a quote out of place; csv_field(s) quotes s when it needs it.
awk_csv='
function csv_split(s, f,   n, c, q, v) {
  n = 0
  while (1) {
    n++
    if (substr(s, 1, 1) == "\"") {
      v = ""
      s = substr(s, 2)
      while (1) {
        q = index(s, "\"")
        if (q == 0) return -1
        v = v substr(s, 1, q - 1)
        s = substr(s, q + 1)
        if (substr(s, 1, 1) != "\"") break
        v = v "\""
        s = substr(s, 2)
      }
      f[n] = v
      if (s == "") return n
      if (substr(s, 1, 1) != ",") return -1
      s = substr(s, 2)
    } else {
      c = index(s, ",")
      v = c ? substr(s, 1, c - 1) : s
      if (index(v, "\"")) return -1
      f[n] = v
      if (!c) return n
      s = substr(s, c + 1)
    }
  }
}
function csv_field(s) {
  if (s !~ /[,"\r\n]/) return s
  gsub(/"/, "\"\"", s)
  return "\"" s "\""
}
'

# One CSV field: quoted when it holds a comma, a quote or a line end.
csv_field() {
  local s=$1
  if [[ $s == *[,\"$'\n\r']* ]]; then
    s=${s//\"/\"\"}
    s="\"$s\""
  fi
  printf '%s' "$s"
}

absolute() { if [[ $1 == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$PWD" "$1"; fi; }

# A temporary name beside the path $1, of this process on this host.
temporary_name() { printf '%s/.%s.%s.%s' "$(dirname -- "$1")" "$(basename -- "$1")" "$host" "$BASHPID"; }

# Writes the lines given after the path to a temporary file beside it, then
# renames it into place: a reader sees the old file, the whole new one, or none.
write_atomically() {
  local path=$1 tmp
  shift
  tmp=$(temporary_name "$path")
  printf '%s\n' "$@" >"$tmp"
  mv -f -- "$tmp" "$path"
}

# Copies file $1 to $2 the same way.
copy_atomically() {
  local tmp
  tmp=$(temporary_name "$2")
  cp -- "$1" "$tmp"
  mv -f -- "$tmp" "$2"
}

scratch=""
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/splaycls-sweep.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# The manifest $1 as it is recorded: the five-column header, then each entry
# with its paths absolute and free of "." and ".." steps, its program filled in.
normalize_manifest() {
  local file=$1 default_program
  [ -f "$file" ] && [ -r "$file" ] || fail "$file: cannot read the manifest"
  default_program=$(absolute "${SPLAYCLS_EXE:-$here/../build/splaycls}")
  MANIFEST=$file BASE=$(cd -- "$(dirname -- "$file")" && pwd) PROGRAM=$default_program awk "$awk_csv"'
    function err(msg) { printf "%s: line %d: %s\n", ENVIRON["MANIFEST"], NR, msg > "/dev/stderr"; bad = 1; exit 1 }
    function path(p,   n, part, k, i, out) {
      if (substr(p, 1, 1) != "/") p = ENVIRON["BASE"] "/" p
      n = split(p, part, "/")
      k = 0
      for (i = 1; i <= n; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] == "..") { if (k > 0) k--; continue }
        kept[++k] = part[i]
      }
      out = ""
      for (i = 1; i <= k; i++) out = out "/" kept[i]
      return out == "" ? "/" : out
    }
    { sub(/\r$/, "") }
    NR == 1 {
      if ($0 == "name,filters,trace,options") columns = 4
      else if ($0 == "name,filters,trace,options,program") columns = 5
      else err("the header reads \"" $0 "\", not name,filters,trace,options (with an optional ,program)")
      print "name,filters,trace,options,program"
      next
    }
    $0 == "" { next }
    {
      n = csv_split($0, f)
      if (n < 0) err("a quote out of place (a quoted field must be quoted whole, with \"\" for a quote)")
      if (n != columns) err(n " fields, expected " columns)
      if (f[1] == "") err("the name is empty")
      if (f[2] == "") err("the filters path is empty")
      if (f[3] == "") err("the trace path is empty")
      n = split(f[4], option, /[ \t]+/)
      for (k = 1; k <= n; k++)
        if (option[k] ~ /^(-C|-h$|--(filters|trace|out|summary-json|help|version)(=|$))/)
          err("the options give " option[k] ", which the sweep sets itself or which makes no run")
      program = columns == 5 && f[5] != "" ? f[5] : ENVIRON["PROGRAM"]
      print csv_field(f[1]) "," csv_field(path(f[2])) "," csv_field(path(f[3])) "," csv_field(f[4]) "," csv_field(path(program))
      entries++
    }
    END {
      if (bad) exit 1
      if (NR == 0) { printf "%s: empty; the first line must be the header name,filters,trace,options\n", ENVIRON["MANIFEST"] > "/dev/stderr"; exit 1 }
      if (!entries) { printf "%s: no entries below the header\n", ENVIRON["MANIFEST"] > "/dev/stderr"; exit 1 }
    }' <"$file"
}

# Records the normalized manifest $2 in the results folder $1, or fails when
# the folder already holds another one.
record_manifest() {
  local dir=$1 new=$2
  mkdir -p -- "$dir" || fail "$dir: cannot create the results folder"
  if [ -f "$dir/manifest.csv" ]; then
    local differ line
    if ! differ=$(cmp -- "$dir/manifest.csv" "$new" 2>&1); then
      line=$(sed -n 's/.*line \([0-9]*\).*/\1/p' <<<"$differ")
      if [[ $differ == *EOF* ]]; then line=$((line + 1)); fi
      fail "$dir holds the results of another manifest: $dir/manifest.csv reads at line $line" \
        "\"$(sed -n "${line}p" "$dir/manifest.csv")\", this manifest \"$(sed -n "${line}p" "$new")\"; use a new results folder"
    fi
  else
    copy_atomically "$new" "$dir/manifest.csv"
  fi
}

entry_count() { echo $(($(wc -l <"$results/manifest.csv") - 1)); }

# The recorded line of entry $1, then its five fields, one to a line.
entry_of() {
  awk -v want=$(($1 + 2)) "$awk_csv"'
    NR == want { print; n = csv_split($0, f); for (k = 1; k <= n; k++) print f[k]; exit }' \
    <"$results/manifest.csv"
}

# Succeeds when entry $1, recorded as $2, has its row in the results folder.
has_row() {
  local file=$results/$1.csv head row
  [ -f "$file" ] || return 1
  { IFS= read -r head && IFS= read -r row; } <"$file" || return 1
  [ "$head" = "$row_header" ] && [[ $row == "$2,"* ]]
}

# Succeeds when the row of entry $1 has an empty error column.
row_succeeded() {
  awk "$awk_csv"'NR == 2 { n = csv_split($0, f); exit (f[n] != "") }' <"$results/$1.csv"
}

# The fields of a row that the JSON summary $1 gives, one to a line: the
# figures as CSV, then the capacity, the version, the host and the UTC start.
# Fails with a message naming the file when it is not a summary of splaycls.
summary_fields() {
  local file=$1 out
  if ! out=$(jq -r --arg keys "$summary_keys" '
      . as $summary
      | def value($key): $summary | getpath($key | split("."));
      def number($key): value($key) as $v
        | if ($v | type) == "number" then $v else error("\($key) is \($v | tojson), not a number") end;
      def count($key): number($key) as $v
        | if $v == ($v | floor) then $v | tostring else error("\($key) is \($v), not a whole number") end;
      def text($key): value($key) as $v
        | if ($v | type) == "string" then $v | gsub("[\r\n]"; " ") else error("\($key) is \($v | tojson), not a text") end;
      ($keys | split(" ") | map(split(":") as [$key, $kind]
        | if $kind == "count" then count($key) else number($key) | tostring end) | join(",")),
      count("program.max_rules"),
      text("program.version") + (text("program.git_describe") | if . == "" then "" else " (git \(.))" end),
      text("run.host"),
      text("run.start_utc")' "$file" 2>&1); then
    printf '%s: not a summary of splaycls: %s\n' "$file" "${out%%$'\n'*}" >&2
    return 1
  fi
  awk -F, -v OFS=, -v reals="$real_columns" '
    NR == 1 { n = split(reals, r, " "); for (k = 1; k <= n; k++) $r[k] = sprintf("%.6g", $r[k]) }
    { print }' <<<"$out"
}

# "the filters file F" (or trace, $2) when input $1 cannot be read, added to
# the run's $missing.
check_input() {
  if ! [ -f "$1" ] || ! [ -r "$1" ]; then
    missing+="${missing:+, }the $2 file $1"
  fi
}

unfinished() { write_atomically "$results/$1.unfinished" "$2"; }

# Runs entry $1 of the recorded manifest and leaves its row and JSON summary
# in the results folder (and its run folder, with --keep). This is the one
# place that runs the program and reads its figures. Fails when the run
# failed.
run_entry() {
  local i=$1 key name filters trace options program
  local -a entry opts args
  mapfile -t entry < <(entry_of "$i")
  key=${entry[0]} name=${entry[1]} filters=${entry[2]} trace=${entry[3]} options=${entry[4]} program=${entry[5]}
  if [ "$force" = 0 ] && has_row "$i" "$key"; then
    echo "entry $i ($name): already done ($results/$i.csv; --force runs it again)"
    if row_succeeded "$i"; then return 0; fi
    return 1
  fi
  if ! [ -f "$program" ] || ! [ -x "$program" ]; then
    unfinished "$i" "no executable program $program on $host"
    printf 'entry %d (%s): %s is not an executable program\n' "$i" "$name" "$program" >&2
    return 1
  fi

  # The program runs in an empty folder and writes into the run folder: a
  # build that ignores --out leaves its files where it runs.
  local run=$scratch/run-$i work=$scratch/work-$i prog_pid="" status=0 error="" missing=""
  local figures=$empty_figures capacity="" version="" run_host=$host start_utc start end wall
  trap 'entry_stopped "$i" TERM 15' TERM
  trap 'entry_stopped "$i" INT 2' INT
  trap 'entry_stopped "$i" HUP 1' HUP
  rm -rf -- "$run" "$work"
  mkdir -p -- "$run" "$work"
  check_input "$filters" filters
  check_input "$trace" trace
  args=(--filters "$filters" --trace "$trace" --out "$run" --no-pause --summary-json "$run/summary.json")
  if [ "$keep_display" = 0 ]; then args+=(--display none); fi
  read -r -a opts <<<"$options"

  start_utc=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  start=$(date +%s%N)
  (cd -- "$work" && exec "$program" "${args[@]}" "${opts[@]}" </dev/null >"$run/console.txt" 2>"$run/stderr.txt") &
  prog_pid=$!
  wait "$prog_pid" || status=$?
  prog_pid=""
  end=$(date +%s%N)
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')

  if [ -n "$(ls -A -- "$work")" ]; then
    error="the program wrote its files where it ran, not into --out: it does not take the options the sweep gives (a build older than them?)"
  elif [ "$status" -ne 0 ]; then
    error="the program exited with status $status"
  elif ! [ -f "$run/summary.json" ]; then
    error="the program wrote no JSON summary"
  else
    local fields
    local -a part
    if fields=$(summary_fields "$run/summary.json" 2>&1); then
      mapfile -t part <<<"$fields"
      figures=${part[0]} capacity=${part[1]} version=${part[2]} run_host=${part[3]} start_utc=${part[4]}
    else
      error=${fields//"$run/"/}
    fi
  fi
  if [ -n "$error" ]; then
    figures=$empty_figures capacity="" version=""
    if [ -n "$missing" ]; then error="cannot read $missing; $error"; fi
    if [ -s "$run/stderr.txt" ]; then
      error="$error; the program wrote: $(head -c 200 "$run/stderr.txt" | tr '\n' ' ' | sed 's/ *$//')"
    fi
  fi
  local row
  row="$key,$figures,$capacity,$(csv_field "$version"),$(csv_field "$run_host"),$(csv_field "$start_utc"),$wall,$status,$(csv_field "$error")"
  if [ "$keep" = 1 ]; then keep_run "$i" "$run"; fi
  if [ -f "$run/summary.json" ]; then
    copy_atomically "$run/summary.json" "$results/$i.json"
  else
    rm -f -- "$results/$i.json"
  fi
  write_atomically "$results/$i.csv" "$row_header" "$row"
  rm -f -- "$results/$i.unfinished"
  rm -rf -- "$run" "$work"
  trap - TERM INT HUP
  if [ -n "$error" ]; then
    printf 'entry %d (%s): failed: %s\n' "$i" "$name" "$error"
    return 1
  fi
  printf 'entry %d (%s): done in %s s\n' "$i" "$name" "$wall"
}

# The run folder of entry $1 goes to I.run in the results folder, copied under
# a temporary name first.
keep_run() {
  local i=$1 run=$2 tmp
  tmp=$(temporary_name "$results/$i.run")
  rm -rf -- "$tmp"
  cp -R -- "$run" "$tmp"
  rm -rf -- "$results/$i.run"
  mv -- "$tmp" "$results/$i.run"
}

# A signal while entry $1 runs: stop the program, say why the entry has no
# row, and leave the way the signal would.
entry_stopped() {
  local i=$1 name=$2 number=$3
  trap '' TERM INT HUP
  if [ -n "$prog_pid" ]; then
    kill -TERM "$prog_pid" 2>/dev/null || true
    wait "$prog_pid" 2>/dev/null || true
  fi
  unfinished "$i" "stopped by SIG$name on $host at $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  rm -rf -- "$scratch/run-$i" "$scratch/work-$i"
  printf 'entry %d: stopped by SIG%s\n' "$i" "$name" >&2
  exit $((128 + number))
}

# Bar charts of the runs of $1 that succeeded: name and value, tab-separated.
draw_charts() {
  local csv=$1 chart_base=${1%.csv} ok
  command -v gnuplot >/dev/null || fail "gnuplot is missing, so no charts were drawn: install the Debian package gnuplot-nox (tools/ensure-deps.sh gnuplot-nox)"
  VISITS=$scratch/visits.dat ROTATIONS=$scratch/rotations.dat awk "$awk_csv"'
    NR == 1 { n = csv_split($0, h); for (k = 1; k <= n; k++) col[h[k]] = k; next }
    {
      csv_split($0, f)
      if (f[col["error"]] != "" || f[col["exit_status"]] != "0") next
      name = f[col["name"]]
      gsub(/[\t\r\n]/, " ", name)
      print name "\t" f[col["visits_avg"]] > ENVIRON["VISITS"]
      print name "\t" f[col["rotations"]] > ENVIRON["ROTATIONS"]
    }' <"$csv"
  ok=0
  if [ -f "$scratch/visits.dat" ]; then ok=$(wc -l <"$scratch/visits.dat"); fi
  if [ "$ok" -eq 0 ]; then
    echo "no run succeeded: no charts" >&2
    return 0
  fi
  printf 'N = %d\n' "$ok" >"$scratch/bars.vars"
  gnuplot -c "$plot_dir/sweep-bars.gp" "$scratch/visits.dat" "$chart_base-visits.png" \
    "Average node visits per packet" "node visits per packet (count, mean over the trace)" "$scratch/bars.vars"
  gnuplot -c "$plot_dir/sweep-bars.gp" "$scratch/rotations.dat" "$chart_base-rotations.png" \
    "Rotations during classification" "rotations (count, whole trace)" "$scratch/bars.vars"
  printf '%s\n' "$chart_base-visits.png" "$chart_base-rotations.png"
}

# An absolute path for OUT.csv, whose folder must exist. Absolute, because
# gnuplot would take an output name starting with "|" for a pipe.
csv_path() {
  local dir
  dir=$(dirname -- "$1")
  [ -d "$dir" ] || fail "$dir: no such directory for the CSV file"
  printf '%s/%s' "$(cd -- "$dir" && pwd)" "$(basename -- "$1")"
}

# Joins the rows of results folder $1 into $2 in manifest order, then draws
# the charts. Fails when an entry has no row.
merge() {
  local dir=$1 out status=0
  out=$(csv_path "$2")
  [ -f "$dir/manifest.csv" ] || fail "$dir/manifest.csv: no such file: $dir is not a results folder of a sweep"
  [ -n "$scratch" ] || make_scratch
  DIR=$dir HEADER=$row_header OUT=$scratch/merged.csv awk "$awk_csv"'
    function reason(i,   file, text) {
      file = ENVIRON["DIR"] "/" i ".unfinished"
      if ((getline text < file) > 0) { close(file); return text }
      return "no result yet (not run, or still running)"
    }
    BEGIN { out = ENVIRON["OUT"]; header = ENVIRON["HEADER"]; print header > out }
    NR == 1 { next }
    {
      i = NR - 2
      csv_split($0, entry)
      file = ENVIRON["DIR"] "/" i ".csv"
      why = ""
      if ((getline head < file) <= 0) why = reason(i)
      else if (head != header) why = file " has another header (written by another version of the sweep)"
      else if ((getline row < file) <= 0) why = file " holds no row"
      else if (index(row, $0 ",") != 1) why = file " is the row of another entry"
      close(file)
      if (why != "") {
        missing++
        printf "entry %d (%s): missing: %s\n", i, entry[1], why > "/dev/stderr"
        next
      }
      print row > out
      n = csv_split(row, f)
      if (f[n] != "") {
        failed++
        printf "entry %d (%s): failed, exit status %s: %s\n", i, entry[1], f[n - 1], f[n] > "/dev/stderr"
      }
      rows++
    }
    END {
      printf "%d entries: %d succeeded, %d failed, %d missing\n", NR - 1, rows - failed, failed, missing
      exit (missing > 0)
    }' <"$dir/manifest.csv" || status=$?
  [ "$status" -le 1 ] || fail "$dir: the merge failed"
  mv -f -- "$scratch/merged.csv" "$out"
  echo "$out"
  draw_charts "$out"
  return "$status"
}

# The rows are read from the runs' JSON summaries with jq.
need_jq() {
  command -v jq >/dev/null || fail "jq is missing: install the Debian package jq (tools/ensure-deps.sh jq)"
}

# Runs every entry of the manifest recorded in $scratch/manifest.csv, $jobs
# at a time, then merges into $1.
sweep_locally() {
  local out_csv=$1 n i running=0 program
  [[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "$0: -j takes a positive number, not \"$jobs\""
  command -v gnuplot >/dev/null || fail "gnuplot is missing: install the Debian package gnuplot-nox (tools/ensure-deps.sh gnuplot-nox)"
  need_jq
  out_csv=$(csv_path "$out_csv")
  if [ "$keep" = 1 ] && [ -z "$results" ]; then fail "--keep keeps the run folders in the --results folder: give one"; fi
  results=${results:-$scratch/results}
  while IFS= read -r program; do
    [ -f "$program" ] && [ -x "$program" ] ||
      fail "$program: no executable splaycls; build it first (cmake --build build --target splaycls) or set SPLAYCLS_EXE"
  done < <(awk "$awk_csv"'NR > 1 { csv_split($0, f); if (!seen[f[5]]++) print f[5] }' <"$scratch/manifest.csv")
  record_manifest "$results" "$scratch/manifest.csv"
  results=$(cd -- "$results" && pwd)
  n=$(entry_count)
  trap 'kill -TERM $(jobs -p) 2>/dev/null; wait; exit 143' TERM
  trap 'kill -TERM $(jobs -p) 2>/dev/null; wait; exit 130' INT
  for ((i = 0; i < n; i++)); do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    run_entry "$i" &
    running=$((running + 1))
  done
  wait
  trap - TERM INT
  merge "$results" "$out_csv"
}

# The manifest of a sweep over input folders.
folder_manifest() {
  local input dir
  echo "name,filters,trace,options"
  for input in "$@"; do
    dir=$(absolute "$input")
    printf '%s,%s,%s,\n' "$(csv_field "$(basename -- "$input")")" \
      "$(csv_field "$dir/MyFilters.txt")" "$(csv_field "$dir/MyFilters_trace.txt")"
  done
}

if [ -n "$merge_dir" ]; then
  [ "$#" -eq 1 ] && [ -z "$manifest$index$results" ] && [ "$prepare$force$keep$keep_display" = 0000 ] || usage
  merge "$merge_dir" "$1"
elif [ -n "$index" ] || [ "$prepare" = 1 ]; then
  [ "$#" -eq 0 ] && [ -n "$manifest" ] && [ -n "$results" ] || usage
  [ -z "$index" ] || [ "$prepare" = 0 ] || usage
  make_scratch
  normalize_manifest "$manifest" >"$scratch/manifest.csv"
  record_manifest "$results" "$scratch/manifest.csv"
  results=$(cd -- "$results" && pwd)
  n=$(entry_count)
  if [ "$prepare" = 1 ]; then
    echo "$n"
    exit 0
  fi
  [[ $index =~ ^(0|[1-9][0-9]*)$ ]] && [ "$index" -lt "$n" ] ||
    fail "--index takes an entry number from 0 to $((n - 1)), not \"$index\""
  need_jq
  run_entry "$index"
elif [ -n "$manifest" ]; then
  [ "$#" -eq 1 ] || usage
  make_scratch
  normalize_manifest "$manifest" >"$scratch/manifest.csv"
  sweep_locally "$1"
else
  [ "$#" -ge 2 ] || usage
  out_csv=$1
  shift
  absent=0
  for input in "$@"; do
    if ! [ -d "$input" ]; then
      printf '%s: no such input folder\n' "$input" >&2
      absent=1
    fi
  done
  [ "$absent" = 0 ] || fail "nothing was run"
  make_scratch
  folder_manifest "$@" >"$scratch/folders.csv"
  normalize_manifest "$scratch/folders.csv" >"$scratch/manifest.csv"
  sweep_locally "$out_csv"
fi
