#!/usr/bin/env bash
# Charts of one finished splaycls run.
#
#   tools/plot-run.sh RUN_DIR
#
# Reads the files the run left in RUN_DIR and writes four 1200 x 800 PNG
# charts into RUN_DIR/plots/ (nothing else in RUN_DIR is touched):
#   visits.png    node visits per packet (memaccessperpacket.txt), each packet
#                 a faint point, with a moving average
#   repeats.png   nodes holding each rule, one panel per tree, with the
#                 minimum, average and maximum of each report
#                 (numberOfRepeatRuleFile*.txt)
#   heights.png   the five tree heights after the build and after the search
#                 (searchFile.txt)
#   matches.png   packets that matched a rule and that matched none
#                 (displayFile.txt)
# When RUN_DIR holds summary.json (a run made with --summary-json
# RUN_DIR/summary.json), the packet count, the heights and the matches come
# from it instead, so a run with --display none can be charted too. No chart
# needs the run's inputs, so a run made with --out, whose inputs stay where
# they were, is charted from its reports alone.
# A file or label that is missing stops the script with a message naming both.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
plot_dir=$here/plot

if [ "$#" -ne 1 ]; then
  echo "usage: $0 RUN_DIR" >&2
  exit 2
fi
run_dir=$1
[ -d "$run_dir" ] || { printf '%s: not a directory\n' "$run_dir" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "gnuplot is missing: install the Debian package gnuplot-nox (tools/ensure-deps.sh gnuplot-nox)" >&2; exit 1; }

run_name=$(basename "$(cd -- "$run_dir" && pwd)")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Summary figures (heights, packets, matches): from the JSON summary when the
# run has one, else from the report files by their labels.
declare -A fig=()
summary=$run_dir/summary.json
if [ -f "$summary" ]; then
  command -v jq >/dev/null || { echo "jq is missing: install the Debian package jq (tools/ensure-deps.sh jq)" >&2; exit 1; }
  if ! jq -r '
      def whole: if type == "number" and . >= 0 and . == floor then tostring
                 else error("\(.) is not a count") end;
      "packets=\(.packets | whole)", "matched=\(.matched | whole)",
      "not_matched=\(.not_matched | whole)",
      (.trees | to_entries[] |
        "height_build_\(.key)=\(.value.height_after_build | whole)",
        "height_search_\(.key)=\(.value.height_after_search | whole)")' \
      "$summary" > "$work/figures.txt" 2> "$work/jq.err"; then
    printf '%s: not a summary of splaycls: %s\n' "$summary" "$(head -1 "$work/jq.err")" >&2
    exit 1
  fi
  while IFS='=' read -r name value; do fig[$name]=$value; done < "$work/figures.txt"
  for t in src des sp dp pro; do
    [ -n "${fig[height_build_$t]:-}" ] || { printf '%s: no tree "%s"\n' "$summary" "$t" >&2; exit 1; }
  done
else
  "$plot_dir/parse-run.sh" "$run_dir" > "$work/figures.csv"
  IFS=, read -r -a names < <(sed -n 1p "$work/figures.csv")
  IFS=, read -r -a values < <(sed -n 2p "$work/figures.csv")
  for i in "${!names[@]}"; do fig[${names[$i]}]=${values[$i]}; done
fi
packets=${fig[packets]}

# Node visits per packet, with a trailing moving average over W packets
# (a fiftieth of the trace, at least one packet).
w=$(( packets / 50 ))
[ "$w" -ge 1 ] || w=1
awk -v w="$w" '
  { v[NR] = substr($0, 6) + 0; sum += v[NR]; if (NR > w) sum -= v[NR - w]
    printf "%d %d %.6g\n", NR, v[NR], sum / (NR < w ? NR : w) }' \
  < "$run_dir/memaccessperpacket.txt" > "$work/visits.dat"
printf 'N = %d\nW = %d\n' "$packets" "$w" > "$work/visits.vars"

# Repeat reports: the rule lines and the minimum, average and maximum lines,
# whose labels differ from tree to tree.
report_files=(numberOfRepeatRuleFileSrc.txt numberOfRepeatRuleFiledes.txt
              numberOfRepeatRuleFilesp.txt numberOfRepeatRuleFiledp.txt
              numberOfRepeatRuleFilepro.txt)
min_labels=(
  "The Min of Number Of Repeat Rule in Source AVL Tree Nodes is     : "
  "The Min of Number Of Repeat Rule in des  Tree Nodes is     : "
  "The Min of Number Of Repeat Rule in sp Tree Nodes is     : "
  "The Min of Number Of Repeat Rule in dp  Tree Nodes is     : "
  "The Min of Number Of Repeat Rule inprotocol  Tree Nodes is     : ")
avg_labels=(
  "The Average of Number Of Repeat Rule in Source AVL Tree Nodes is : "
  "The Average of Number Of Repeat Rule in des  Tree Nodes is : "
  "The Average of Number Of Repeat Rule in sp Tree Nodes is : "
  "The Average of Number Of Repeat Rule in dp Tree Nodes is : "
  "The Average of Number Of Repeat Rule in protocol Tree Nodes is : ")
max_labels=(
  "The Max of Number Of Repeat Rule in Source AVL Tree Nodes is     : "
  "The Max of Number Of Repeat Rule in des  Tree Nodes is     : "
  "The Max of Number Of Repeat Rule in sp Tree Nodes is     : "
  "The Max of Number Of Repeat Rule in dpTree Nodes is     : "
  "The Max of Number Of Repeat Rule in protocol Tree Nodes is     : ")

: > "$work/repeats.dat"
: > "$work/repeats.vars"
slots=0
for t in 0 1 2 3 4; do
  file=$run_dir/${report_files[$t]}
  [ -f "$file" ] && [ -r "$file" ] || { printf '%s: cannot read the file\n' "$file" >&2; exit 1; }
  [ "$t" -eq 0 ] || printf '\n\n' >> "$work/repeats.dat"
  P="$file" V="$work/repeats.vars" awk -v t="$((t + 1))" \
      -v minl="${min_labels[$t]}" -v avgl="${avg_labels[$t]}" -v maxl="${max_labels[$t]}" '
    # The number right after a label, up to the separator "     ,".
    BEGIN { path = ENVIRON["P"]; vars = ENVIRON["V"] }
    function after(label,   rest) {
      rest = substr($0, length(label) + 1)
      sub(/     ,.*$/, "", rest)
      return rest
    }
    index($0, "Rule ") == 1 {
      if ($0 !~ /^Rule [0-9]+ : [0-9]+     ,      [0-9]+ %$/) {
        printf "%s: line %d: label \"Rule \" is not followed by \"i : count     ,      p %%\": \"%s\"\n", path, FNR, $0 > "/dev/stderr"
        exit 1
      }
      print $2, $4
      rules++
      next
    }
    index($0, minl) == 1 && !("min" in v) { v["min"] = after(minl) }
    index($0, avgl) == 1 && !("avg" in v) { v["avg"] = after(avgl) }
    index($0, maxl) == 1 && !("max" in v) { v["max"] = after(maxl) }
    END {
      if (!rules) { printf "%s: no line with label \"Rule \"\n", path > "/dev/stderr"; exit 1 }
      split("min avg max", k, " ")
      split(minl "\n" avgl "\n" maxl, l, "\n")
      for (i = 1; i <= 3; i++) {
        if (!(k[i] in v)) { printf "%s: label \"%s\" not found\n", path, l[i] > "/dev/stderr"; exit 1 }
        if (v[k[i]] !~ /^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/) {
          printf "%s: label \"%s\" is followed by \"%s\", not a number\n", path, l[i], v[k[i]] > "/dev/stderr"; exit 1
        }
        printf "%s%d = %s\n", k[i], t, v[k[i]] >> vars
      }
      printf "slots%d = %d\n", t, rules >> vars
    }' < "$file" >> "$work/repeats.dat"
  n=$(awk -F' = ' -v k="slots$((t + 1))" '$1 == k { print $2 }' < "$work/repeats.vars")
  [ "$n" -le "$slots" ] || slots=$n
done
printf 'R = %d\n' "$slots" >> "$work/repeats.vars"

# Heights after the build and after the search.
for t in src des sp dp pro; do
  printf '%s %s %s\n' "$t" "${fig[height_build_$t]}" "${fig[height_search_$t]}"
done > "$work/heights.dat"

# Matched and unmatched packets, in percent of the trace.
awk -v m="${fig[matched]}" -v u="${fig[not_matched]}" 'BEGIN {
  n = m + u
  printf "matched a rule\t%d\t%.6g\n", m, n ? m * 100 / n : 0
  printf "matched no rule\t%d\t%.6g\n", u, n ? u * 100 / n : 0 }' > "$work/matches.dat"
printf 'N = %d\n' "$packets" > "$work/matches.vars"

# An absolute output path: gnuplot would take a name starting with "|" for a
# pipe.
out=$(cd -- "$run_dir" && pwd)/plots
mkdir -p "$out"
gnuplot -c "$plot_dir/visits.gp" "$work/visits.dat" "$work/visits.vars" "$out/visits.png" "$run_name"
gnuplot -c "$plot_dir/repeats.gp" "$work/repeats.dat" "$work/repeats.vars" "$out/repeats.png" "$run_name"
gnuplot -c "$plot_dir/heights.gp" "$work/heights.dat" "$out/heights.png" "$run_name"
gnuplot -c "$plot_dir/matches.gp" "$work/matches.dat" "$work/matches.vars" "$out/matches.png" "$run_name"
printf '%s\n' "$out/visits.png" "$out/repeats.png" "$out/heights.png" "$out/matches.png"
