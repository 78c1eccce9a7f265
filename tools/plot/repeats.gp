# Repeat counts per rule, one panel per tree, with each tree's minimum,
# average and maximum from its report drawn as horizontal lines.
# ARG1 data (five blocks: rule, count)  ARG2 numbers (min_i, avg_i, max_i, R)
# ARG3 output PNG  ARG4 run name
load ARG0[1:strlen(ARG0)-strlen("repeats.gp")] . "common.gp"
load ARG2
set output ARG3
unset key
set multiplot layout 3,2 title sprintf("Nodes holding each rule, per tree - %s   (dashed: min green, average orange, max red)", ARG4) font ",14"
names = "src des sp dp pro"
longnames = "source-address destination-address source-port destination-port protocol"
set xrange [0:R + 1]
set xlabel "rule number" offset 0,0.5
set ylabel "nodes (count)" offset 1,0
do for [t = 1:5] {
  mn = value(sprintf("min%d", t)); av = value(sprintf("avg%d", t)); mx = value(sprintf("max%d", t))
  set title sprintf("%s tree (%s): min %g, average %g, max %g", word(names, t), word(longnames, t), mn, av, mx) font ",12"
  set yrange [0:(mx > 0 ? mx * 1.15 : 1)]
  plot ARG1 index (t - 1) using 1:2 with impulses lw 2 lc rgb "#1F77B4", \
       mn with lines dt 2 lw 2 lc rgb "#2CA02C", \
       av with lines dt 2 lw 2 lc rgb "#FF7F0E", \
       mx with lines dt 2 lw 2 lc rgb "#D62728"
}
unset multiplot
