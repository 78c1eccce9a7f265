# Tree heights after the build and after the search, two bars per tree.
# ARG1 data (tree, after build, after search)  ARG2 output PNG  ARG3 run name
load ARG0[1:strlen(ARG0)-strlen("heights.gp")] . "common.gp"
set output ARG2
set title sprintf("Height of the five field trees - %s", ARG3)
set xlabel "field tree"
set ylabel "height (nodes on the longest root-to-leaf path)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set yrange [0:*]
set offsets 0, 0, graph 0.1, 0
plot ARG1 using 2:xtic(1) lc rgb "#1F77B4" title "after the build", \
     '' using 3 lc rgb "#FF7F0E" title "after the search", \
     '' using ($0 - 0.17):2:2 with labels offset 0,0.8 notitle, \
     '' using ($0 + 0.17):3:3 with labels offset 0,0.8 notitle
