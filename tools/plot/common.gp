# Shared look of every chart: 1200 x 800 PNG, plain text labels (no markup,
# so underscores in run names print as they are).
set terminal pngcairo size 1200,800 noenhanced font "DejaVu Sans,13" linewidth 1.5
set border lw 1
set grid ytics lc rgb "#DDDDDD" lw 1
set key top right box opaque
