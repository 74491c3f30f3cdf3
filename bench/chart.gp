# Round-trip time against payload size: our SendData and GetData beside the raw socketpair round
# trip of the same bytes, GetData's one-copy limit and the package's floor (measured at the peer
# table's sizes only), and Cap'n Proto RPC and sd-bus serving the same GetData (a peer whose
# package was absent has no points). Called by bench/run.sh:
#   gnuplot -e "data='chart.dat'; output='docs/performance.png'" bench/chart.gp
set terminal pngcairo size 1000,620 font "sans,11"
set output output
set title "Cross-process round trip against payload size"
set xlabel "payload bytes (0 drawn at 1)"
set ylabel "round trip, µs"
set logscale xy
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left
set format x "10^{%L}"
set datafile missing "NaN"
x(b) = b < 1 ? 1 : b
plot data using (x($1)):2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "SendData (ours)", \
     data using (x($1)):3 with linespoints lw 2 pt 6 dt 2 lc rgb "#1f77b4" title "raw, SendData's bytes", \
     data using (x($1)):4 with linespoints lw 2 pt 5 lc rgb "#d62728" title "GetData (ours)", \
     data using (x($1)):5 with linespoints lw 2 pt 4 dt 2 lc rgb "#d62728" title "raw, GetData's bytes", \
     data using (x($1)):6 with linespoints lw 2 pt 3 dt 3 lc rgb "#2ca02c" title "one-copy limit, GetData's bytes", \
     data using (x($1)):7 with linespoints lw 2 pt 9 lc rgb "#9467bd" title "Cap'n Proto RPC, GetData", \
     data using (x($1)):8 with linespoints lw 2 pt 11 lc rgb "#8c564b" title "sd-bus peer to peer, GetData", \
     data using (x($1)):9 with linespoints lw 2 pt 13 dt 3 lc rgb "#ff7f0e" title "package floor, GetData's bytes"
