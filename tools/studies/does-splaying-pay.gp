# Node visits and time per packet (p50, p99) of every --compare policy
# against the trace's temporal complexity, for the sets of one family: a row
# of panels per rule count, each time panel followed by the ratio of the
# splay trees' time to the balanced trees'. A point is the median over the
# seeds of one level, with a bar from the smallest to the largest; its shape
# names the level, its colour the policy, in the one legend below. A time
# measured at a load above the CPU count (of any of its seeds) has a grey
# ring around it: it may hold another process's time slices.
# ARG1 the table of splaying-pay-table.py  ARG2 the family  ARG3 output PNG
# The table is read by its column names, through the script that wrote it.
table = "python3 '" . ARG0[1:strlen(ARG0)-strlen("does-splaying-pay.gp")] . "splaying-pay-table.py'"
sets = ARG1[1:strlen(ARG1)-4] . "-sets.csv"
family = ARG2
set datafile separator "\t"
rule_counts = system(sprintf("%s --rules '%s' '%s'", table, ARG1, family))
# The family's levels, each with its index in the whole study, which picks
# its shape: a level has the same shape on every chart.
levels = system(sprintf("%s --levels '%s' '%s'", table, ARG1, family))
policies = system(sprintf("%s --policies '%s'", table, ARG1))
panels = system(table . " --panels")
load = system(sprintf("%s --load '%s'", table, sets))
# The temporal axis of the map, so that every chart of the study reads alike.
ranges = system(sprintf("%s --map-ranges '%s'", table, sets))
# The family's rows, read once; each plot picks its own by the first three
# columns (rules, policy, figure).
set print $rows
print system(sprintf("%s --chart-data '%s' '%s'", table, ARG1, family))
unset print
rows = words(rule_counts)
columns = words(panels) / 4
if (rows == 0) { print "does-splaying-pay.gp: no set of family " . family; exit status 1 }

# The layout in pixels: a panel, the title above and the legend below.
panel_w = 340; panel_h = 310; title_h = 70; key_h = 80
width = panel_w * columns + 20
height = panel_h * rows + title_h + key_h
set terminal pngcairo size width,height noenhanced font "DejaVu Sans,11" linewidth 1.5
set output ARG3

colour(p) = p eq "splay" ? "#D62728" : p eq "frozen" ? "#1F77B4" : p eq "balanced" ? "#2CA02C" : \
            p eq "linear" ? "#7F7F7F" : p eq "list" ? "#FF7F0E" : p eq "tss" ? "#9467BD" : "#000000"
Q = "splay/balanced"
ring = "#999999"
# The rows measured at a load above the CPU count: the median, else NaN.
above(R, P, F, dx) = (of(R, P, F, 9, 0) > 0) ? of(R, P, F, 5, 0) : NaN
shapes = "7 5 9 11 13 2 3 1 6 4 8 10"
shape(level) = word(shapes, int(level) % words(shapes) + 1) + 0
thousands(n) = n >= 1000 ? sprintf("%d,%03d", n / 1000, n % 1000) : sprintf("%d", n)
policy_count = words(policies)
# Each policy's points a little apart, so that equal figures stay visible.
shift(p) = (p - (policy_count + 1) / 2.0) * 0.012
# Column C of a row of rule count R, policy P and figure F (its x moved by
# DX); NaN, no point and no part of the axes' range, for the other rows.
of(R, P, F, C, dx) = (int($1) == R && strcol(2) eq P && strcol(3) eq F) ? column(C) + dx : NaN

set multiplot title sprintf("Does splaying pay? %s sets: the median over the seeds, bars from the smallest to the largest\n%s", family, load) font ",13"

# The one legend: the policies by colour, the levels by shape.
set origin 0, 0
set size 1, key_h * 1.0 / height
unset border; unset tics; unset grid; unset title; unset xlabel; unset ylabel
set lmargin 0; set rmargin 0; set tmargin 0; set bmargin 0
set xrange [0:1]; set yrange [0:1]
set key center center horizontal samplen 1 width 1 font ",11"
plot for [p = 1:policy_count] "+" using (-1):(-1) with points pt 7 ps 1.2 lc rgb colour(word(policies, p)) title word(policies, p), \
     for [l = 1:words(levels) / 2] "+" using (-1):(-1) with points pt shape(word(levels, 2 * l)) ps 1.2 lc rgb "black" \
       title "level " . word(levels, 2 * l - 1), \
     "+" using (-1):(-1) with points pt 6 ps 2.2 lc rgb ring title "time at a load above the CPU count"

set border; set xtics nomirror out; set ytics nomirror out; set grid ytics lc rgb "#DDDDDD" lw 1
unset key
set lmargin -1; set rmargin -1; set tmargin -1; set bmargin -1
set xrange [word(ranges, 1) + 0:word(ranges, 2) + 0]
set xtics 0.2
set xlabel "temporal complexity (1: order adds nothing)" font ",10"
set style textbox opaque noborder
do for [r = 1:rows] {
  R = word(rule_counts, r) + 0
  do for [c = 1:columns] {
    F = word(panels, 4 * c - 3)
    ratio = word(panels, 4 * c - 2) + 0
    # Visits are counted, not timed: the load does not touch them.
    timed = strstrt(F, "ns_per_packet") > 0
    set origin (10 + (c - 1) * panel_w) * 1.0 / width, (key_h + (rows - r) * panel_h) * 1.0 / height
    set size panel_w * 1.0 / width, panel_h * 1.0 / height
    set title sprintf("%s rules\n%s", thousands(R), word(panels, 4 * c - 1)) font ",10"
    set ylabel word(panels, 4 * c) font ",10"
    # Short tick labels on the log axes (1k, 10M), so that no panel's
    # labels run into its neighbour's.
    if (ratio) { set format y "%g" } else { set format y "%.0s%c" }
    if (ratio) {
      unset logscale y
      # The line of equal times stays inside the panel, off its edges.
      set yrange [*<0.95:1.05<*]
      plot 1 with lines dt 2 lc rgb "#555555", \
           $rows using (of(R, Q, F, 4, 0)):(of(R, Q, F, 5, 0)):(of(R, Q, F, 6, 0)):(of(R, Q, F, 7, 0)) \
             with yerrorbars ps 0 lc rgb "black", \
           $rows using (of(R, Q, F, 4, 0)):(of(R, Q, F, 5, 0)):(shape($8)) \
             with points pt variable ps 1.2 lc rgb "black", \
           $rows using (of(R, Q, F, 4, 0)):(above(R, Q, F, 0)) with points pt 6 ps 2.2 lc rgb ring
    } else {
      set logscale y
      set yrange [*:*]
      plot for [p = 1:policy_count] $rows \
             using (of(R, word(policies, p), F, 4, shift(p))):(of(R, word(policies, p), F, 5, 0)): \
                   (of(R, word(policies, p), F, 6, 0)):(of(R, word(policies, p), F, 7, 0)) \
             with yerrorbars ps 0 lc rgb colour(word(policies, p)), \
           for [p = 1:policy_count] $rows \
             using (of(R, word(policies, p), F, 4, shift(p))):(of(R, word(policies, p), F, 5, 0)):(shape($8)) \
             with points pt variable ps 1.1 lc rgb colour(word(policies, p)), \
           for [p = 1:policy_count] $rows \
             using (of(R, word(policies, p), F, 4, shift(p))):(timed ? above(R, word(policies, p), F, 0) : NaN) \
             with points pt 6 ps 2.2 lc rgb ring
    }
  }
}
unset multiplot
