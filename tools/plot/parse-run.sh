#!/usr/bin/env bash
# Reads the figures of one finished splaycls run from the files it left in its
# working directory, by their fixed labels, and prints them as CSV: a header
# line and one line of values.
#
#   tools/plot/parse-run.sh RUN_DIR     header and values
#   tools/plot/parse-run.sh --header    the header line only
#
# Values are copied exactly as the run printed them, except these, which no
# report holds as such:
#   rules          rules in MyFilters.txt: its white-space-separated tokens
#                  taken ten to a rule, a short last group counting as a rule.
#                  A run made with --out has its inputs elsewhere: then the
#                  "rules" of RUN_DIR/summary.json, and without one the value
#                  is left empty (no report holds the rule count)
#   packets        lines of memaccessperpacket.txt
#   nodes_<tree>   the tree's memory charge in memorry.txt divided by 80, the
#                  fixed charge per node
#   visits_*       sum, mean, minimum and maximum of the per-packet node visits
#                  of memaccessperpacket.txt (all 0 when the trace was empty)
#   matched, not_matched   "finallPacket" lines of displayFile.txt
#
# A file that cannot be read, a label that is missing, or a label followed by
# anything but a number is an error naming the file and the label; nothing is
# printed then and the exit status is 1.
set -euo pipefail
export LC_ALL=C

trees=(src des sp dp pro)

# Labels read from the summary files: column, file, label (exactly as the
# program writes it, leading spaces included), and which occurrence of the
# label holds the value (the heights after the search reuse two labels for
# five trees).
label_table=(
  "height_build_src|searchFile.txt| hieght src(1) creat:|1"
  "height_build_des|searchFile.txt| hieght des(1) creat :|1"
  "height_build_sp|searchFile.txt| hieght src(1) crate:|1"
  "height_build_dp|searchFile.txt| hieght des(1)crate :|1"
  "height_build_pro|searchFile.txt| hieght pro(1) create :|1"
  "height_search_src|searchFile.txt| hieght src bad az search:|1"
  "height_search_des|searchFile.txt| hieght des bad az search:|1"
  "height_search_sp|searchFile.txt| hieght src bad az search:|2"
  "height_search_dp|searchFile.txt| hieght des bad az search:|2"
  "height_search_pro|searchFile.txt| hieght src bad az search:|3"
  "classify_access_sum|searchFile.txt|sume access cllassifay: |1"
  "classify_access_avg|searchFile.txt|Average access cllassifay: |1"
  "classify_access_min|searchFile.txt|Min access cllasifay: |1"
  "classify_access_max|searchFile.txt|Max access classifay: |1"
  "splay_access_sum|searchFile.txt|sum access splay:|1"
  "splay_access_avg|searchFile.txt|average access splay:|1"
  "splay_access_min|searchFile.txt|min access splay:|1"
  "splay_access_max|searchFile.txt|max access splay:|1"
  "total_access_sum|searchFile.txt|sum access classify+rotation:|1"
  "total_access_avg|searchFile.txt|average access classifiy+rotation:|1"
  "total_access_min|searchFile.txt|Min access classifiy+rotation: |1"
  "total_access_max|searchFile.txt|Max access classifiy+rotation: |1"
  "rotations|searchFile.txt|rotat: |1"
  "nodes_total|memorry.txt| totall node: |1"
  "memory_src|memorry.txt| memorry space src:|1"
  "memory_des|memorry.txt|  memorry space des:|1"
  "memory_sp|memorry.txt|  memorry space sp:|1"
  "memory_dp|memorry.txt|  memorry space dp:|1"
  "memory_pro|memorry.txt|  memorry space pro:|1"
  "memory_total|memorry.txt| total memorry space:|1"
  "build_time_sum|timeFile.txt|total time creat tree(preprosse) : |1"
  "build_time_avg|timeFile.txt|avg time creat tree(preprosse) : |1"
  "splay_time_sum|timeFile.txt|sum time  tree allsplay: |1"
  "splay_time_avg|timeFile.txt|average time  tree allsplay: |1"
  "splay_time_min|timeFile.txt|min time  tree splay: |1"
  "splay_time_max|timeFile.txt|max time  tree splay: |1"
  "classify_time_sum|timeFile.txt|total time cllasifiy : |1"
  "classify_time_avg|timeFile.txt|Average time cllasifiy: |1"
  "classify_time_min|timeFile.txt|min time classifay: |1"
  "classify_time_max|timeFile.txt|max time cllasiy: |1"
  "total_time_sum|timeFile.txt|total time cllasifiy+splay : |1"
  "total_time_avg|timeFile.txt|Average time cllasifiy+ splay: |1"
)

# The CSV columns, in order.
columns=(rules packets)
for t in "${trees[@]}"; do columns+=("nodes_$t"); done
columns+=(nodes_total)
for t in "${trees[@]}"; do columns+=("height_build_$t"); done
for t in "${trees[@]}"; do columns+=("height_search_$t"); done
columns+=(visits_sum visits_avg visits_min visits_max)
for k in classify splay total; do
  columns+=("${k}_access_sum" "${k}_access_avg" "${k}_access_min" "${k}_access_max")
done
columns+=(rotations matched not_matched memory_total)
columns+=(build_time_sum build_time_avg
          splay_time_sum splay_time_avg splay_time_min splay_time_max
          classify_time_sum classify_time_avg classify_time_min classify_time_max
          total_time_sum total_time_avg)

print_header() {
  local IFS=,
  printf '%s\n' "${columns[*]}"
}

if [ "$#" -eq 1 ] && [ "$1" = "--header" ]; then
  print_header
  exit 0
fi
if [ "$#" -ne 1 ]; then
  echo "usage: $0 RUN_DIR | --header" >&2
  exit 2
fi
run_dir=$1

fail() {
  printf '%s\n' "$*" >&2
  exit 1
}

need_file() {
  [ -f "$run_dir/$1" ] && [ -r "$run_dir/$1" ] || fail "$run_dir/$1: cannot read the file"
}

declare -A value=()

# key=value lines from the awk readers below go into the value table.
take() {
  local line
  while IFS= read -r line; do
    value[${line%%=*}]=${line#*=}
  done
}

# Summary labels, one awk pass per file.
for file in searchFile.txt memorry.txt timeFile.txt; do
  need_file "$file"
  wanted=$(for row in "${label_table[@]}"; do
           IFS='|' read -r key f label occ <<<"$row"
           if [ "$f" = "$file" ]; then printf '%s\t%s\t%s\n' "$key" "$label" "$occ"; fi
         done)
  out=$(WANTED="$wanted" P="$run_dir/$file" awk '
    function ordinal(n) { return n == 1 ? "" : " (occurrence " n ")" }
    BEGIN {
      path = ENVIRON["P"]
      rows = split(ENVIRON["WANTED"], line, "\n")
      for (r = 1; r <= rows; r++) {
        if (line[r] == "") continue
        split(line[r], f, "\t"); n++; key[n] = f[1]; label[n] = f[2]; occ[n] = f[3]
      }
    }
    {
      split("", hit)
      for (i = 1; i <= n; i++)
        if (!(label[i] in hit) && index($0, label[i]) == 1) { hit[label[i]] = 1; count[label[i]]++ }
      for (i = 1; i <= n; i++)
        if ((label[i] in hit) && count[label[i]] == occ[i]) { val[i] = substr($0, length(label[i]) + 1); found[i] = 1 }
    }
    END {
      for (i = 1; i <= n; i++) {
        if (!(i in found)) {
          printf "%s: label \"%s\"%s not found\n", path, label[i], ordinal(occ[i]) > "/dev/stderr"
          bad = 1; continue
        }
        if (val[i] !~ /^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/ && val[i] !~ /^-?(inf|nan)$/) {
          printf "%s: label \"%s\"%s is followed by \"%s\", not a number\n", path, label[i], ordinal(occ[i]), val[i] > "/dev/stderr"
          bad = 1; continue
        }
        printf "%s=%s\n", key[i], val[i]
      }
      exit bad
    }' < "$run_dir/$file") || exit 1
  take <<<"$out"
done

# Node counts of the five trees: 80 bytes are charged per node.
for t in "${trees[@]}"; do
  value[nodes_$t]=$(awk -v m="${value[memory_$t]}" 'BEGIN { printf "%.15g", m / 80 }')
done

# Rules: white-space-separated tokens of the filter file, ten to a rule, or
# the summary's count when the filter file was read from elsewhere.
if [ -e "$run_dir/MyFilters.txt" ]; then
  need_file MyFilters.txt
  value[rules]=$(awk '{ n += NF } END { printf "%d", int((n + 9) / 10) }' < "$run_dir/MyFilters.txt")
elif [ -e "$run_dir/summary.json" ]; then
  need_file summary.json
  command -v jq >/dev/null || fail "jq is missing: install the Debian package jq (tools/ensure-deps.sh jq)"
  value[rules]=$(jq -r 'if (.rules | type) == "number" and .rules >= 0 and .rules == (.rules | floor) then .rules
                        else error("rules is \(.rules | tojson), not a count") end' "$run_dir/summary.json" 2>&1) ||
    fail "$run_dir/summary.json: not a summary of splaycls: ${value[rules]}"
else
  value[rules]=""
fi

# Per-packet node visits: one "\tMA: N" line per packet.
need_file memaccessperpacket.txt
out=$(P="$run_dir/memaccessperpacket.txt" awk '
  BEGIN { path = ENVIRON["P"] }
  {
    if (index($0, "\tMA: ") != 1 || substr($0, 6) !~ /^[0-9]+$/) {
      printf "%s: line %d does not read \"\\tMA: \" and a count: \"%s\"\n", path, FNR, $0 > "/dev/stderr"
      exit 1
    }
    v = substr($0, 6) + 0
    sum += v
    if (NR == 1 || v < min) min = v
    if (NR == 1 || v > max) max = v
  }
  END {
    if (NR == 0) { min = 0; max = 0 }
    printf "packets=%d\nvisits_sum=%d\nvisits_avg=%.6g\nvisits_min=%d\nvisits_max=%d\n", NR, sum, NR ? sum / NR : 0, min, max
  }' < "$run_dir/memaccessperpacket.txt") || exit 1
take <<<"$out"

# Matches: each packet of the display ends with a "finallPacket N: " line
# naming its rule ("R" and the rule's position) or "not maching".
need_file displayFile.txt
out=$(P="$run_dir/displayFile.txt" awk '
  BEGIN { path = ENVIRON["P"] }
  index($0, "finallPacket ") == 1 {
    if ($0 ~ /^finallPacket [0-9]+: R[0-9]+$/) matched++
    else if ($0 ~ /^finallPacket [0-9]+: not maching$/) unmatched++
    else {
      printf "%s: line %d: label \"finallPacket \" is followed by neither \"R\" and a rule nor \"not maching\": \"%s\"\n", path, FNR, $0 > "/dev/stderr"
      exit 1
    }
  }
  END { printf "matched=%d\nnot_matched=%d\n", matched, unmatched }' < "$run_dir/displayFile.txt") || exit 1
take <<<"$out"
if [ $(( value[matched] + value[not_matched] )) -ne "${value[packets]}" ]; then
  fail "$run_dir/displayFile.txt: $(( value[matched] + value[not_matched] )) lines with label \"finallPacket \" for ${value[packets]} packets in memaccessperpacket.txt"
fi

print_header
row=()
for c in "${columns[@]}"; do row+=("${value[$c]}"); done
(IFS=,; printf '%s\n' "${row[*]}")
