# One bar per input of a sweep: upright bars for a few inputs, horizontal
# bars (an input a line, first at the top) for more, so that every input's
# name and value keep a line of their own; the values are left out when
# there are too many inputs for a line each.
# ARG1 data (input, value; tab-separated)  ARG2 output PNG  ARG3 title
# ARG4 value axis label  ARG5 numbers (N inputs)
load ARG0[1:strlen(ARG0)-strlen("sweep-bars.gp")] . "common.gp"
load ARG5
set output ARG2
set datafile separator "\t"
set title ARG3
set style fill solid 0.85 border -1
unset key
if (N <= 8) {
  set xlabel "input"
  set ylabel ARG4
  set boxwidth 0.7
  set yrange [0:*]
  set offsets 0, 0, graph 0.1, 0
  set xrange [-0.6:N - 0.4]
  plot ARG1 using 0:2:xtic(1) with boxes lc rgb "#1F77B4", \
       '' using 0:2:(sprintf("%g", $2)) with labels offset 0,0.8 font ",10"
} else {
  set grid noytics xtics
  set xlabel ARG4
  set ylabel "input"
  set xrange [0:*]
  set offsets 0, graph 0.12, 0, 0
  set yrange [N - 0.4:-0.6]
  if (N > 30) { set ytics font ",9" } else { set ytics font ",11" }
  # Past about 60 inputs a name every K inputs, as more would overlap.
  K = int(ceil(N / 60.0))
  if (N <= 45) {
    plot ARG1 using (0):0:(0):2:($0 - 0.35):($0 + 0.35):ytic(1) with boxxyerror lc rgb "#1F77B4", \
         '' using 2:0:(sprintf(" %g", $2)) with labels left font ",9"
  } else {
    plot ARG1 using (0):0:(0):2:($0 - 0.35):($0 + 0.35):ytic(int($0) % K == 0 ? stringcolumn(1) : "") \
         with boxxyerror lc rgb "#1F77B4"
  }
}
