# Nodes holding each rule, one panel per tree, with each tree's fewest, mean
# and most from its report drawn as lines labelled at the panel's right; the
# sixth place of the grid holds the legend.
# ARG1 data (five blocks: rule, count)  ARG2 numbers (min_i, avg_i, max_i, R,
# XTICS the rule ticks as gnuplot tic labels,
# and per panel its axis: LOG_i, YLO_i, YHI_i, YSTEP_i, NLABELS_i labels
# LABEL_i_k at LABELY_i_k)  ARG3 output PNG  ARG4 run name
load ARG0[1:strlen(ARG0)-strlen("repeats.gp")] . "common.gp"
load ARG2
set output ARG3
unset key
set multiplot layout 3,2 title sprintf("Nodes holding each rule, per tree - %s (%d rules)", ARG4, R) font ",14"
longnames = "source-address destination-address source-port destination-port protocol"
names = "src des sp dp pro"
set xrange [0:R + 1]
eval "set xtics (" . XTICS . ")"
set xlabel "rule number" offset 0,0.5
set ylabel "nodes (count)"
# Room at the right for the lines' labels and the last rule tick.
set lmargin 10
set rmargin 19
do for [t = 1:5] {
  set title sprintf("%s tree (%s)%s", word(names, t), word(longnames, t), \
                    value(sprintf("LOG%d", t)) ? ", log scale" : "") font ",12"
  if (value(sprintf("LOG%d", t))) {
    set logscale y
    set format y "%.0f"
    set ytics autofreq
  } else {
    unset logscale y
    set format y "%.0f"
    set ytics 0, value(sprintf("YSTEP%d", t))
  }
  set yrange [value(sprintf("YLO%d", t)):value(sprintf("YHI%d", t))]
  unset label
  do for [k = 1:value(sprintf("NLABELS%d", t))] {
    set label k value(sprintf("LABEL%d_%d", t, k)) at graph 1.02, first value(sprintf("LABELY%d_%d", t, k)) left font ",11"
  }
  plot ARG1 index (t - 1) using 1:2 with impulses lw 1 lc rgb "#8FB5DA", \
       value(sprintf("min%d", t)) with lines lw 2.5 lc rgb "#2CA02C", \
       value(sprintf("avg%d", t)) with lines dt 2 lw 2.5 lc rgb "#FF7F0E", \
       value(sprintf("max%d", t)) with lines lw 2.5 lc rgb "#D62728"
}
# The legend in the sixth place: the styles alone, no axes.
unset label
unset title
unset border
unset tics
unset xlabel
unset ylabel
unset logscale y
set xrange [0:1]
set yrange [0:1]
set key inside center center vertical box width 1 spacing 1.4
plot NaN with impulses lw 6 lc rgb "#8FB5DA" title "nodes holding the rule (a bar per rule)", \
     NaN with lines lw 2.5 lc rgb "#2CA02C" title "min: fewest nodes holding a rule", \
     NaN with lines dt 2 lw 2.5 lc rgb "#FF7F0E" title "mean: nodes holding a rule, on average", \
     NaN with lines lw 2.5 lc rgb "#D62728" title "max: most nodes holding a rule"
unset multiplot
