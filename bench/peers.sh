#!/usr/bin/env bash
# Starts an optimised calmpage on 8088 in a temp folder (standard configuration) and runs
# the peer harness against it. Usage: bench/peers.sh PATH/TO/calmpage PATH/TO/peers.sh [args]
set -uo pipefail
BIN=$(readlink -f "$1"); PEERS=$2; shift 2
WORK=$(mktemp -d /tmp/calmpage-peers.XXXXXX)
mkdir -p /tmp/calmpage-bench
ulimit -n 65536 2>/dev/null || true
(cd "$WORK" && exec "$BIN") &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null' EXIT
sleep 1
"$PEERS" --ours 127.0.0.1:8088 --ours-pid "$PID" --out /tmp/calmpage-bench/report.md "$@"
rc=$?

# Chart: median req/s (a) and proxy CPU µs per request by system.
RAW=/tmp/calmpage-bench/report.jsonl
CHART=${CHART:-/tmp/calmpage-bench/peers.png}
[ -s "$RAW" ] || exit $rc
"$(dirname "$0")/../scripts/setup.sh" gnuplot-nox >/dev/null || exit $rc
python3 - "$RAW" > /tmp/calmpage-bench/peers.dat <<'PY'
import json, statistics, sys
recs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
systems = next((r for r in recs if r.get("kind") == "meta"), {}).get("systems", [])
for s in systems:
    rps = [r["rps"] for r in recs if r.get("system") == s and r.get("kind") == "wrk_c50" and r.get("rps")]
    cpu = [r["cpu_us_per_req"] for r in recs if r.get("system") == s and r.get("kind") == "wrk_c50" and r.get("cpu_us_per_req")]
    print('"%s" %.0f %.1f' % (s, statistics.median(rps) if rps else 0, statistics.median(cpu) if cpu else 0))
PY
gnuplot <<GP
set terminal pngcairo size 1000,420 font ",10"
set output "$CHART"
set multiplot layout 1,2 title "Keep-alive 1 KiB page through each proxy, wrk -c50 (medians; 2 shared cores)"
set style data histograms; set style fill solid 0.8 border -1; set boxwidth 0.7
set grid ytics; set yrange [0:*]; set xtics rotate by -20
set title "requests per second (higher is better)"
plot "/tmp/calmpage-bench/peers.dat" using 2:xtic(1) notitle lc rgb "#3573b9"
set title "proxy CPU µs per request (lower is better)"
plot "/tmp/calmpage-bench/peers.dat" using 3:xtic(1) notitle lc rgb "#c0504d"
unset multiplot
GP
echo "chart: $CHART"
exit $rc
