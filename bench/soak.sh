#!/usr/bin/env bash
# Starts the built proxy on 8088 in a temp folder (standard configuration) and drives
# it with the soak program. Usage: bench/soak.sh PATH/TO/calmpage PATH/TO/soak CLIENTS SECONDS
set -uo pipefail
BIN=$(readlink -f "$1"); SOAK=$(readlink -f "$2"); CLIENTS=${3:-200}; SECS=${4:-600}
WORK=$(mktemp -d /tmp/calmpage-soak.XXXXXX)
ulimit -n 65536 2>/dev/null || true
(cd "$WORK" && exec "$BIN") &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null' EXIT
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null && break; sleep 0.2; done
timeout $((SECS + 120)) "$SOAK" 8088 "$PID" "$CLIENTS" "$SECS"
rc=$?
kill -0 $PID 2>/dev/null || { echo "soak: the proxy died"; rc=1; }
n=$(grep -ci error "$WORK/log.txt" 2>/dev/null); echo "soak: error lines in the proxy log: ${n:-0} (log in $WORK)"
exit $rc
