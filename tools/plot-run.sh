#!/usr/bin/env bash
# Charts of one finished splaycls run.
#
#   tools/plot-run.sh RUN_DIR
#
# Reads the files the run left in RUN_DIR and writes four 1200 x 800 PNG
# charts into RUN_DIR/plots/ (nothing else in RUN_DIR is touched):
#   visits.png    node visits per packet (memaccessperpacket.txt), each packet
#                 a faint point, with a moving average; above 10,000 packets,
#                 where points merge into a solid band, the moving median and
#                 99th percentile with the moving average instead
#   repeats.png   nodes holding each rule, one panel per tree, with the
#                 fewest, mean and most of each report as labelled lines
#                 (numberOfRepeatRuleFile*.txt)
#   heights.png   the five tree heights after the build and after the search
#                 (searchFile.txt)
#   matches.png   packets that matched a rule and that matched none
#                 (displayFile.txt)
# When RUN_DIR holds summary.json (a run made with --summary-json
# RUN_DIR/summary.json), the packet count, the heights and the matches come
# from it instead, so a run with --display none can be charted too. No chart
# needs the run's inputs, so a run made with --out, whose inputs stay where
# they were, is charted from its reports alone. A run with --display none and
# no summary holds no matches: the other three charts are drawn, and the
# script says which option gives the missing one.
#
# Exit status: 0 every chart drawn; 1 a file or label that is missing or
# unreadable (the message names both; no chart is drawn) or gnuplot failed;
# 2 bad arguments; 3 some charts drawn, the others named on stderr with the
# option that would give them.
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

# The charts' data: the summary figures (heights, packets, matches) from the
# JSON summary when the run has one, else from the report files by their
# labels; the visits and the repetition reports from their files.
python3 "$plot_dir/run_charts.py" "$run_dir" "$work"

# An absolute output path: gnuplot would take a name starting with "|" for a
# pipe.
out=$(cd -- "$run_dir" && pwd)/plots
mkdir -p "$out"
gnuplot -c "$plot_dir/visits.gp" "$work/visits.dat" "$work/visits.vars" "$out/visits.png" "$run_name"
gnuplot -c "$plot_dir/repeats.gp" "$work/repeats.dat" "$work/repeats.vars" "$out/repeats.png" "$run_name"
gnuplot -c "$plot_dir/heights.gp" "$work/heights.dat" "$out/heights.png" "$run_name"
printf '%s\n' "$out/visits.png" "$out/repeats.png" "$out/heights.png"
# A chart the run cannot give is not drawn, and one left from an earlier
# charting of the folder is removed so that it is not taken for this run's.
if [ -e "$work/missing" ]; then
  while IFS=$'\t' read -r chart why; do
    rm -f "$out/$chart.png"
    printf '%s: %s.png not drawn: %s\n' "$0" "$chart" "$why" >&2
  done <"$work/missing"
  exit 3
fi
gnuplot -c "$plot_dir/matches.gp" "$work/matches.dat" "$work/matches.vars" "$out/matches.png" "$run_name"
printf '%s\n' "$out/matches.png"
