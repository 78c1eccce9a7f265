# One bar per input of a sweep.
# ARG1 data (input, value; tab-separated)  ARG2 output PNG  ARG3 title
# ARG4 y-axis label  ARG5 numbers (N inputs)
load ARG0[1:strlen(ARG0)-strlen("sweep-bars.gp")] . "common.gp"
load ARG5
set output ARG2
set datafile separator "\t"
set title ARG3
set xlabel "input"
set ylabel ARG4
set style fill solid 0.85 border -1
set boxwidth 0.7
set yrange [0:*]
set offsets 0, 0, graph 0.1, 0
set xrange [-0.6:N - 0.4]
if (N > 8) { set xtics rotate by -40 left }
unset key
plot ARG1 using 0:2:xtic(1) with boxes lc rgb "#1F77B4", \
     '' using 0:2:(sprintf("%g", $2)) with labels offset 0,0.8 font ",10"
