# Visits and ns per packet (p50, p99) of every --compare policy against the
# locality levels: one row of four panels per rule count, the median over the
# seeds with a bar from the smallest to the largest.
# ARG1 the table of splaying-pay-table.py  ARG2 output PNG
# The table is read by its column names, through the script that wrote it.
table = "python3 '" . ARG0[1:strlen(ARG0)-strlen("does-splaying-pay.gp")] . "splaying-pay-table.py'"
set datafile separator "\t"
rule_counts = system(table . " --rules '" . ARG1 . "'") . " "
rows = words(rule_counts)
set terminal pngcairo size 1600,(460 * rows + 80) noenhanced font "DejaVu Sans,12" linewidth 1.5
set output ARG2
set multiplot layout rows,4 title "Does splaying pay? Median over seeds, bars from the smallest to the largest"
set grid ytics lc rgb "#DDDDDD" lw 1
set key below horizontal font ",11"
set logscale y
# The levels in their order.
levels = system(table . " --levels '" . ARG1 . "'") . " "
set xrange [-0.4:words(levels) - 0.6]
set xtics () rotate by -30 left
do for [i = 1:words(levels)] { set xtics add (word(levels, i) i - 1) }
set xlabel "locality of the trace, none to high"
policies = "splay frozen balanced linear"
colours = "#D62728 #1F77B4 #2CA02C #7F7F7F"
figures = "visits.p50 visits.p99 ns_per_packet.p50 ns_per_packet.p99"
do for [r = 1:rows] {
  R = word(rule_counts, r) + 0
  do for [f = 1:4] {
    F = word(figures, f)
    set title sprintf("%d rules: %s", R, F)
    set ylabel (f <= 2 ? "node visits (linear: rules examined)" : "ns")
    if (f <= 2) { set yrange [5:*] } else { set yrange [*:*] }
    # Each policy's three points, picked out of the table so its line is whole.
    plot for [p = 1:4] sprintf("< %s --pick '%s' %d %s %s", table, ARG1, R, word(policies, p), F) \
      using ($1 + (p - 2.5) * 0.06):2:3:4 with yerrorlines lc rgb word(colours, p) pt 7 ps 0.8 \
      title word(policies, p)
  }
}
unset multiplot
