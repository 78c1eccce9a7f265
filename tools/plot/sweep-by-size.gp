# One figure of a sweep against the rule count: a line per family of sets
# through the mean of its runs of each size, the smallest and the largest of
# those runs as the error bar.
# ARG1 data (one block per family, two blank lines apart: the family's name,
#      then rules, mean, min, max; tab-separated)  ARG2 output PNG  ARG3 title
# ARG4 y-axis label  ARG5 numbers (F families, LOGY 0 or 1, XMIN, XMAX, and
#      XTICS, the rule counts as gnuplot tic labels, or "" for the default;
#      PAIR = 1 when each row goes on with a second figure's mean, min and
#      max, drawn dashed in the family's colour beside the first)
load ARG0[1:strlen(ARG0)-strlen("sweep-by-size.gp")] . "common.gp"
load ARG5
set output ARG2
set datafile separator "\t"
set title ARG3
set xlabel "rules (log scale)"
set ylabel ARG4
set logscale x
set xrange [XMIN:XMAX]
set format x "%.0f"
if (strlen(XTICS) > 0) { eval "set xtics (" . XTICS . ")" }
set grid xtics ytics lc rgb "#DDDDDD" lw 1
if (LOGY) { set logscale y; set ylabel ARG4 . " (log scale)" } else { set yrange [0:*] }
if (exists("PAIR") && PAIR) {
  plot for [i=0:F-1] ARG1 index i using 1:2:3:4 with yerrorlines lc i + 1 pt 7 ps 1.3 title columnheader(1), \
       for [i=0:F-1] ARG1 index i using 1:5:6:7 with yerrorlines lc i + 1 dt 2 pt 6 ps 1.3 title columnheader(5)
} else {
  plot for [i=0:F-1] ARG1 index i using 1:2:3:4 with yerrorlines pt 7 ps 1.3 title columnheader(1)
}
