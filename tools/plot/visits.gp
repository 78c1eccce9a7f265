# Node visits per packet: every packet a faint point, a trailing moving
# average as a line; on a trace so long that the points would merge into a
# solid band (DENSE), the trailing median and 99th percentile as a band
# with the moving average.
# ARG1 data (packet, visits, moving average; DENSE: packet, moving average,
# median, 99th percentile)  ARG2 numbers (N, W, DENSE, XTICS the packet
# ticks as gnuplot tic labels)  ARG3 output PNG  ARG4 run name
load ARG0[1:strlen(ARG0)-strlen("visits.gp")] . "common.gp"
load ARG2
set output ARG3
set title sprintf("Node visits per packet - %s (%d packets)", ARG4, N)
set xlabel "packet (position in the trace)"
set ylabel "node visits of the packet's five lookups (count)"
set rmargin 5
if (N == 0) {
  set label 1 "the trace holds no packet" at graph 0.5, 0.5 center
  set xrange [0:1]
  set yrange [0:1]
  plot NaN notitle
} else {
  set xrange [0:N + 1]
  set yrange [0:*]
  eval "set xtics (" . XTICS . ")"
  if (DENSE) {
    set style fill transparent solid 0.3 noborder
    plot ARG1 using 1:3:4 with filledcurves lc rgb "#1F77B4" title sprintf("median to 99th percentile over %d packets", W), \
         ARG1 using 1:2 with lines lw 3 lc rgb "#D62728" title sprintf("moving average over %d packets", W), \
         ARG1 using 1:3 with lines lw 2 lc rgb "#17415F" title "median (p50)", \
         ARG1 using 1:4 with lines lw 2 dt 2 lc rgb "#17415F" title "99th percentile (p99)"
  } else {
    plot ARG1 using 1:2 with points pt 7 ps 0.7 lc rgb "#A01F77B4" title "one packet", \
         ARG1 using 1:3 with lines lw 3 lc rgb "#D62728" title sprintf("moving average over %d packets", W)
  }
}
