# The chart of a peer comparison: median req/s and proxy CPU µs per request of (a).
# gnuplot -e "data='peers.dat'; output='peers.png'; cores=2" bench/peers/chart.gp
# (peers.dat: records.py chart-data, one line per system: "name" req/s µs)
set terminal pngcairo size 1000,420 font ",10"
set output output
set multiplot layout 1,2 title sprintf("Keep-alive 1 KiB page through each proxy, wrk -c50 (medians; %d shared cores)", cores)
set style data histograms; set style fill solid 0.8 border -1; set boxwidth 0.7
set grid ytics; set yrange [0:*]; set xtics rotate by -20
set title "requests per second (higher is better)"
plot data using 2:xtic(1) notitle lc rgb "#3573b9"
set title "proxy CPU µs per request (lower is better)"
plot data using 3:xtic(1) notitle lc rgb "#c0504d"
unset multiplot
