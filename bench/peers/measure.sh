# The checks and measurements of one system, each writing its records.
# Sourced by bench/peers.sh, which defines rec, cmdrec, log, curlx, proxy_url and the
# settings these read (WORK, PID, PORT, ORIGIN_PORT, TLS_PORT, STARTUP, SEQ_N, ...).

ORIGIN="http://127.0.0.1:$ORIGIN_PORT"

header_names() { tr -d '\r' | awk -F: 'NF>1 && !/^HTTP\//{print tolower($1)}' | sort -u; }
header_value() { tr -d '\r' < "$2" | awk -F': ' -v n="$1" 'tolower($1)==n{v=$2} END{print v}'; }

# What a system does to a request before any load: absolute-form GET, client keep-alive,
# headers it adds, CONNECT, and the widget page with each User-Agent, by length and chunked.
run_checks() {  # system
  local s=$1 absform keepalive reuse added tunnel variant path ua status
  local direct_headers
  direct_headers=$(curl --noproxy '*' -s -D - -o /dev/null "$ORIGIN/small.html" | header_names)
  absform=$(curlx "$s" -s -o /dev/null -w '%{http_code}' --max-time 10 -A "$UA_OTHER" "$ORIGIN/small.html")
  keepalive=$(curlx "$s" -s -o /dev/null -o /dev/null -w '%{num_connects},' --max-time 10 -A "$UA_OTHER" \
              "$ORIGIN/small.html" "$ORIGIN/small.html")
  case "$keepalive" in 1,0,) reuse="yes (connects 1,0)";; *) reuse="no (connects ${keepalive%,})";; esac
  added=$(comm -13 <(echo "$direct_headers") <(curlx "$s" -s -D - -o /dev/null --max-time 10 -A "$UA_OTHER" \
          "$ORIGIN/small.html" | header_names) | paste -sd' ' -)
  tunnel=$(curlx "$s" -s -k -o /dev/null -w 'connect=%{http_connect} final=%{http_code}' --max-time 10 \
           "https://127.0.0.1:$TLS_PORT/small.html")
  rec "$("${RECORDS[@]}" merge kind=checks system="$s" "startup_s=${STARTUP[$s]:-n/a}" absform_status="$absform" \
        "keepalive=$reuse" "added_headers=${added:-none}" "connect_status=$tunnel")"
  for variant in static chunked static_other chunked_other; do
    case $variant in
      static) path=/big.html; ua=$UA_IE;;
      chunked) path=/big-chunked.html; ua=$UA_IE;;
      static_other) path=/big.html; ua=$UA_OTHER;;
      chunked_other) path=/big-chunked.html; ua=$UA_OTHER;;
    esac
    curlx "$s" -s --max-time 30 -A "$ua" -D "$WORK/tmp/h" -o "$WORK/tmp/b" "$ORIGIN$path"
    status=$(tr -d '\r' < "$WORK/tmp/h" | awk '/^HTTP\//{v=$2} END{print v}')
    cp "$WORK/tmp/h" "$WORK/logs/filtercheck-$s-$variant.headers"
    rec "$("${RECORDS[@]}" merge kind=filtercheck system="$s" variant="$variant" status="$status" \
          "content_length=$(header_value content-length "$WORK/tmp/h")" \
          "transfer_encoding=$(header_value transfer-encoding "$WORK/tmp/h")" \
          "$("${PAGES[@]}" widgets "$WORK/tmp/b")")"
  done
  log "checks $s: absform=$absform keepalive=$reuse connect[$tunnel] added=[$added]"
}

# One wrk run through a system (straight to the origin for direct), with the proxy's
# CPU time over the run and, when asked, its RSS sampled during it.
run_wrk() {  # system kind round conns threads seconds path ua_label ua sample(0/1)
  local s=$1 kind=$2 round=$3 c=$4 t=$5 d=$6 path=$7 ual=$8 ua=$9 sample=${10}
  local url target pid=${PID[$s]:-} cpu0 cpu1 res extra="{}" rss="$WORK/tmp/rss.json" sampler load
  if [ "$s" = direct ]; then url="$ORIGIN/"; target=$path
  else url="$(proxy_url "$s")/"; target="$ORIGIN$path"; fi
  rm -f "$rss"
  await_quiet; load=$ROUND_LOAD
  if [ "$s" != direct ] && [ -n "$pid" ]; then
    cpu0=$("${PROC_STATS[@]}" cpu "$pid")
    if [ "$sample" = 1 ]; then "${PROC_STATS[@]}" rss-sample "$pid" "$d.5" "$rss" & sampler=$!; fi
  fi
  cmdrec "BENCH_TARGET=$target BENCH_HOST=127.0.0.1:$ORIGIN_PORT BENCH_UA='$ua' wrk -t$t -c$c -d${d}s --timeout 10s --latency -s absolute_form.lua $url"
  res=$(BENCH_TARGET=$target BENCH_HOST=127.0.0.1:$ORIGIN_PORT BENCH_UA=$ua \
        timeout -k 5 $((d + 30)) wrk -t"$t" -c"$c" -d"${d}s" --timeout 10s --latency -s "$LUA" "$url" 2>&1 \
        | tee "$WORK/logs/wrk-$s-$kind-$ual-r$round.txt" | sed -n 's/^BENCHJSON //p')
  [ -n "$res" ] || res='{"rps":null,"failed":true}'
  if [ "$s" != direct ] && [ -n "$pid" ]; then
    cpu1=$("${PROC_STATS[@]}" cpu "$pid")
    if [ "$sample" = 1 ]; then wait "$sampler" 2>/dev/null; [ -f "$rss" ] && extra=$(cat "$rss"); fi
    extra=$("${RECORDS[@]}" merge "$extra" "cpu_ticks=$((cpu1 - cpu0))")
    extra=$("${RECORDS[@]}" cpu-per-request "$res" "$extra")
  fi
  rec "$("${RECORDS[@]}" merge "$res" "$extra" kind="$kind" system="$s" round="$round" ua="$ual" conns="$c" "loadavg=$load")"
  log "$s $kind ua=$ual r$round: $("${RECORDS[@]}" wrk-summary "$res")"
}

# SEQ_N fetches of the 1 MiB widget page one after another over one connection.
run_sequential() {  # system round ua_label ua
  local s=$1 round=$2 ual=$3 ua=$4 urls=() i load res
  await_quiet; load=$ROUND_LOAD
  for i in $(seq "$SEQ_N"); do urls+=("$ORIGIN/big.html"); done
  cmdrec "curl -s $( [ "$s" = direct ] && echo "--noproxy '*'" || echo "-x $(proxy_url "$s")") -A '$ua' -w '%{stderr}%{http_code} %{size_download} %{time_total}\n' $ORIGIN/big.html x$SEQ_N >/dev/null"
  curlx "$s" -s --max-time 120 -A "$ua" -w '%{stderr}%{http_code} %{size_download} %{time_total}\n' "${urls[@]}" \
    > /dev/null 2> "$WORK/tmp/seq.txt"
  res=$("${RECORDS[@]}" sequential "$WORK/tmp/seq.txt")
  rec "$("${RECORDS[@]}" merge "${res:-"{}"}" kind=seq_big system="$s" round="$round" ua="$ual" "loadavg=$load")"
  log "$s seq_big ua=$ual r$round: $res"
}

# The 256 MiB file through a system: plain HTTP, or HTTPS through a CONNECT tunnel (an
# inspected one for the systems that terminate TLS: bulk_inspected).
run_bulk() {  # system round kind(bulk_http|bulk_connect|bulk_inspected)
  local s=$1 round=$2 kind=$3 url out load
  await_quiet; load=$ROUND_LOAD
  if [ "$kind" = bulk_http ]; then url="$ORIGIN/blob.bin"; else url="https://127.0.0.1:$TLS_PORT/blob.bin"; fi
  cmdrec "curl -s -k -o /dev/null --max-time 120 $( [ "$s" = direct ] && echo "--noproxy '*'" || echo "-x $(proxy_url "$s")") -w '%{http_code} %{size_download} %{time_total}' $url"
  out=$(curlx "$s" -s -k -o /dev/null --max-time 120 -w '%{http_code} %{size_download} %{time_total}' "$url")
  rec "$("${RECORDS[@]}" merge "$("${RECORDS[@]}" bulk "$out")" kind="$kind" system="$s" round="$round" "loadavg=$load")"
  log "$s $kind r$round: $out"
}

# IDLE_N client connections held open IDLE_HOLD seconds, and the proxy's RSS meanwhile.
run_idle() {  # system
  local s=$1 res
  cmdrec "python3 idle_conns.py 127.0.0.1 ${PORT[$s]} $IDLE_N $IDLE_HOLD ${PID[$s]:-}"
  res=$(timeout 90 "${IDLE_CONNS[@]}" 127.0.0.1 "${PORT[$s]}" "$IDLE_N" "$IDLE_HOLD" "${PID[$s]:-}")
  [ -n "$res" ] || res='{"failed":true}'
  rec "$("${RECORDS[@]}" merge "$res" kind=idle1000 system="$s")"
  log "$s idle: $res"
}
