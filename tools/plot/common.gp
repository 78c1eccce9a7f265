# Shared look of every chart: 1200 x 800 PNG, plain text labels (no markup,
# so underscores in run names print as they are). With SVG defined
# (gnuplot -e SVG=1 -c SCRIPT ...) the same chart is drawn as SVG, whose
# texts can be read back: a vector copy for a paper, and what the tests read.
if (exists("SVG")) {
  set terminal svg size 1200,800 noenhanced font "DejaVu Sans,13" linewidth 1.5 background "white"
} else {
  set terminal pngcairo size 1200,800 noenhanced font "DejaVu Sans,13" linewidth 1.5
}
set border lw 1
set grid ytics lc rgb "#DDDDDD" lw 1
# Above the plot, outside it, so that no legend covers a point.
set key outside top center horizontal box
