# Every set of the study on the locality map: a panel per family, a point
# per set at its trace's temporal and non-temporal complexity, coloured by
# its rule count (the one legend below), each group of a level's points
# labelled once with the level, the labels placed by the table script so
# that they meet no other label and no point.
# ARG1 the sets' table of splaying-pay-table.py  ARG2 output PNG
table = "python3 '" . ARG0[1:strlen(ARG0)-strlen("does-splaying-pay-map.gp")] . "splaying-pay-table.py'"
set datafile separator "\t"
families = system(sprintf("%s --families '%s'", table, ARG1))
rule_counts = system(sprintf("%s --map-rules '%s'", table, ARG1))
ranges = system(sprintf("%s --map-ranges '%s'", table, ARG1))
load = system(sprintf("%s --load '%s'", table, ARG1))
panels = words(families)

# The layout in pixels: a panel, its plot area inside it (the labels are
# placed for that area's size), the title above and the legend below.
panel_w = 520; panel_h = 470; title_h = 70; key_h = 45
left = 62; right = 14; bottom = 52; top = 30
area_w = panel_w - left - right; area_h = panel_h - bottom - top
width = panel_w * panels + 20
height = panel_h + title_h + key_h
set terminal pngcairo size width,height noenhanced font "DejaVu Sans,11" linewidth 1.5
set output ARG2

colours = "#1F77B4 #FF7F0E #2CA02C #D62728 #9467BD #8C564B #E377C2 #7F7F7F"
do for [k = 1:words(colours)] { set linetype k lc rgb word(colours, k) pt 7 }
thousands(n) = n >= 1000 ? sprintf("%d,%03d", n / 1000, n % 1000) : sprintf("%d", n)

set multiplot title sprintf("Each set on the locality map: its trace's temporal and non-temporal complexity (1: no structure of that kind)\n%s", load) font ",13"

set origin 0, 0
set size 1, key_h * 1.0 / height
unset border; unset tics; unset grid; unset title; unset xlabel; unset ylabel
set lmargin 0; set rmargin 0; set tmargin 0; set bmargin 0
set xrange [0:1]; set yrange [0:1]
set key center center horizontal samplen 1 width 1 font ",11"
plot for [k = 1:words(rule_counts)] "+" using (-1):(-1) with points lt k ps 1.3 \
     title thousands(word(rule_counts, k) + 0) . " rules"

unset key
set border; set xtics nomirror out; set ytics nomirror out; set grid lc rgb "#E5E5E5" lw 1
set xrange [word(ranges, 1) + 0:word(ranges, 2) + 0]
set yrange [word(ranges, 3) + 0:word(ranges, 4) + 0]
set xlabel "temporal complexity (lower: bursts, repeats)"
set style textbox opaque noborder margins 1, 1
set arrow 1 from 1, graph 0 to 1, graph 1 nohead dt 2 lc rgb "#888888"
set arrow 2 from graph 0, first 1 to graph 1, first 1 nohead dt 2 lc rgb "#888888"
do for [f = 1:panels] {
  F = word(families, f)
  x0 = 10 + (f - 1) * panel_w
  set lmargin at screen (x0 + left) * 1.0 / width
  set rmargin at screen (x0 + left + area_w) * 1.0 / width
  set bmargin at screen (key_h + bottom) * 1.0 / height
  set tmargin at screen (key_h + bottom + area_h) * 1.0 / height
  set title F . " sets" font ",12"
  # The panels share their axes: the first one names its y axis.
  if (f == 1) { set ylabel "non-temporal complexity (lower: a few popular headers)" } else { unset ylabel }
  labels = sprintf("< %s --map-labels '%s' '%s' %d %d", table, ARG1, F, area_w, area_h)
  plot labels using 3:4:($1 - $3):($2 - $4) with vectors nohead lc rgb "#999999", \
       labels using 1:2:5 with labels boxed font ",10", \
       sprintf("< %s --map-points '%s' '%s'", table, ARG1, F) using 1:2:($3 + 1) with points pt 7 ps 1 lc variable
}
unset multiplot
