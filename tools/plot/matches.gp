# Share of the trace's packets that matched a rule and that matched none.
# ARG1 data (label, count, percent)  ARG2 numbers (N)  ARG3 output PNG
# ARG4 run name
load ARG0[1:strlen(ARG0)-strlen("matches.gp")] . "common.gp"
load ARG2
set output ARG3
set datafile separator "\t"
set title sprintf("Packets matched - %s (%d packets)", ARG4, N)
set xlabel "classification result"
set ylabel "share of the packets (%)"
set yrange [0:110]
set xrange [-0.6:1.6]
set style fill solid 0.85 border -1
set boxwidth 0.6
unset key
plot ARG1 using 0:3:($0 == 0 ? 0x2CA02C : 0xD62728):xtic(1) with boxes lc rgb variable, \
     '' using 0:3:(sprintf("%d packets (%.1f %%)", $2, $3)) with labels offset 0,1
