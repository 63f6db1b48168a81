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
