#!/usr/bin/env bash
# Load of calmpage alone on loopback: an nginx origin, the built proxy on 8088 with
# the standard configuration (started in a temp folder), and wrk through it.
# Usage: bench/load.sh PATH/TO/calmpage   (LOAD_SECONDS per wrk run, default 10)
# Measures keep-alive req/s at 10, 100 and 1000 connections, latency p50/p99 at 10,
# the filtered 1 MiB widget page with the filtering User-Agent, and RSS with 1000
# idle connections. Every step is bounded in time; only 127.0.0.1 is used.
set -uo pipefail

BIN=$(readlink -f "${1:?usage: bench/load.sh PATH/TO/calmpage}")
SECS=${LOAD_SECONDS:-10}
PROXY=127.0.0.1:8088
ORIGIN_PORT=${ORIGIN_PORT:-18090}
UA_IE='Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko'
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d /tmp/calmpage-load.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as another user
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

"$HERE/../scripts/setup.sh" wrk nginx curl >/dev/null || exit 1

# Pages: 1 KiB ordinary markup, 1 MiB with ~1000 widget iframes and ~500 SDK scripts.
mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/proxy"
python3 - "$WORK/www" <<'PY'
import sys, os
d = sys.argv[1]
lorem = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. "
head = '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>bench</title></head><body>\n'
tail = '</body></html>\n'
ifr = ('<iframe src="https://www.facebook.com/plugins/like.php?href=https%3A%2F%2Fexample.com%2Fpost%2F{i}'
       '&amp;layout=standard" width="450" height="35" scrolling="no" frameborder="0"></iframe>')
scr = ('<script>(function(d, s, id) {{ var js, fjs = d.getElementsByTagName(s)[0]; js = d.createElement(s); '
       'js.id = id; js.src = "//connect.facebook.net/en_US/sdk.js#xfbml=1&version=v2.5&appId={i}"; '
       'fjs.parentNode.insertBefore(js, fjs); }}(document, \'script\', \'facebook-jssdk\'));</script>')
def pad(body, size):
    need = size - len(head) - len(body) - len(tail) - 8
    return head + body + "<p>" + (lorem * (need // len(lorem) + 1))[:need] + "</p>\n" + tail
open(os.path.join(d, "small.html"), "w").write(pad("<p>small page</p>\n", 1024)[:1024])
body, i = [], 0
while sum(map(len, body)) < 1000 * 1000:
    b = ['<div class="post"><h2>Post %d</h2><p>%s</p>' % (i, lorem * 2), ifr.format(i=i)]
    if i % 2 == 0: b.append(scr.format(i=i))
    if i % 3 == 0: b.append('<script>var post%d = %d;</script>' % (i, i))
    if i % 5 == 0: b.append('<iframe src="/embed/map-%d.html" width="300"></iframe>' % i)
    b.append("</div>\n"); body.append("".join(b)); i += 1
    if i >= 1000: break
open(os.path.join(d, "widgets.html"), "w").write(pad("".join(body), 1 << 20)[: 1 << 20])
PY

source "$HERE/peers/configs.sh"
write_origin_config
nginx -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
# No config.xml in the folder: the proxy writes and uses the standard one.
(cd "$WORK/proxy" && exec "$BIN") &
PROXY_PID=$!; PIDS+=($PROXY_PID)
for _ in $(seq 50); do
  curl -s -o /dev/null -m 2 -x "http://$PROXY" "http://127.0.0.1:$ORIGIN_PORT/small.html" && break
  sleep 0.2
done

cat > "$WORK/absform.lua" <<'LUA'
wrk.method = "GET"
wrk.path = os.getenv("BENCH_TARGET")
wrk.headers["Host"] = os.getenv("BENCH_HOST")
wrk.headers["User-Agent"] = os.getenv("BENCH_UA") or "wrk"
function done(s, lat, req)
  local e = s.errors
  io.write(string.format("RESULT rps=%.0f p50_us=%d p99_us=%d errors=%d\n",
    s.requests / (s.duration / 1e6), lat:percentile(50), lat:percentile(99),
    e.connect + e.read + e.write + e.status + e.timeout))
end
LUA

run_wrk() { # name connections page [ua]
  local name=$1 c=$2 page=$3 ua=${4:-wrk} t=2 line
  [ "$c" -lt 2 ] && t=1
  line=$(BENCH_TARGET="http://127.0.0.1:$ORIGIN_PORT/$page" BENCH_HOST="127.0.0.1:$ORIGIN_PORT" BENCH_UA="$ua" \
    timeout $((SECS + 30)) wrk -t$t -c"$c" -d"${SECS}s" --timeout 5s -s "$WORK/absform.lua" "http://$PROXY" 2>&1 | grep '^RESULT')
  printf '| %s | %s |\n' "$name" "${line#RESULT }"
}

echo "calmpage load, $(date -u '+%F %H:%M UTC'), ${SECS}s per run, $(nproc) cores"
echo "| run | result |"
echo "|---|---|"
run_wrk "small page, c10 (latency)" 10 small.html
run_wrk "small page, c100" 100 small.html
run_wrk "small page, c1000" 1000 small.html
run_wrk "1 MiB widget page, filtering UA, c4" 4 widgets.html "$UA_IE"

# Filtered output check: every widget commented out.
curl -s -m 10 -A "$UA_IE" -x "http://$PROXY" "http://127.0.0.1:$ORIGIN_PORT/widgets.html" -o "$WORK/filtered.html"
live=$(python3 -c 'import re,sys; t=open(sys.argv[1]).read(); t=re.sub(r"<!--.*?-->","",t,flags=re.S); print(len(re.findall(r"<iframe[^>]*facebook\.com/plugins",t)))' "$WORK/filtered.html")
size=$(stat -c %s "$WORK/filtered.html" 2>/dev/null || echo 0)
echo "| widget page through the proxy: bytes, live widget iframes left | $size, $live |"

# RSS with 1000 idle connections (opened, held 5 s, closed).
python3 - "$PROXY_PID" <<'PY'
import socket, sys, time
pid = sys.argv[1]
def rss():
    for l in open("/proc/%s/status" % pid):
        if l.startswith("VmRSS"): return int(l.split()[1]) / 1024
before = rss(); socks = []
for _ in range(1000):
    s = socket.socket(); s.settimeout(2)
    try: s.connect(("127.0.0.1", 8088)); socks.append(s)
    except OSError: s.close()
time.sleep(5); held = rss()
for s in socks: s.close()
time.sleep(7)  # past the proxy's next 5-second memory check
print("| RSS before / with %d idle conns / after close | %.1f / %.1f / %.1f MiB |" % (len(socks), before, held, rss()))
PY
