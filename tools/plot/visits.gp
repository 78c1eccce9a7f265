# Node visits per packet: every packet a faint point, a trailing moving
# average as a line.
# ARG1 data (packet, visits, moving average)  ARG2 numbers (N, W)
# ARG3 output PNG  ARG4 run name
load ARG0[1:strlen(ARG0)-strlen("visits.gp")] . "common.gp"
load ARG2
set output ARG3
set title sprintf("Node visits per packet - %s (%d packets)", ARG4, N)
set xlabel "packet (position in the trace)"
set ylabel "node visits of the packet's five lookups (count)"
if (N == 0) {
  set label 1 "the trace holds no packet" at graph 0.5, 0.5 center
  set xrange [0:1]
  set yrange [0:1]
  plot NaN notitle
} else {
  set xrange [0:N + 1]
  set yrange [0:*]
  plot ARG1 using 1:2 with points pt 7 ps 0.7 lc rgb "#A01F77B4" title "one packet", \
       ARG1 using 1:3 with lines lw 3 lc rgb "#D62728" title sprintf("moving average over %d packets", W)
}
