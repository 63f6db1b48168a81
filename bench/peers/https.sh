# HTTPS workloads: the peers that terminate TLS (Privoxy with https-inspection, mitmproxy
# relaying only; it streams bodies over 2 MiB, as it would otherwise hold (h)'s whole file
# and miss curl's time limit), HAProxy as a plain TCP relay for the tunnel comparison, and calmpage
# restarted with other settings. Sourced by bench/peers.sh, which defines rec, cmdrec,
# log, start_bg and the settings these read (WORK, PID, PORT, TLS_PORT, UA_IE, FDUR...).

TLS_LOAD=(python3 "$HERE/peers/tls_load.py")
TLS_ORIGIN="127.0.0.1:$TLS_PORT"

write_https_peer_configs() {
  local p="$WORK/privoxy-https"
  mkdir -p "$p/ca" "$p/certs" "$WORK/mitmproxy" "$WORK/haproxy"
  # Privoxy: the bench configuration, its own port, its own authority, and the test
  # authority of the origin as the one it trusts upstream; every request is inspected.
  sed -e "s|^confdir .*|confdir $p|" -e "s|^listen-address .*|listen-address 127.0.0.1:${PORT[privoxy-https]}|" \
    "$WORK/privoxy/config" > "$p/config"
  cat >> "$p/config" <<EOF
ca-directory $p/ca
ca-cert-file cacert.crt
ca-key-file cakey.pem
certificate-directory $p/certs
trusted-cas-file trustedCAs.pem
EOF
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=privoxy bench authority" \
    -keyout "$p/ca/cakey.pem" -out "$p/ca/cacert.crt" >/dev/null 2>&1
  cp "$WORK/tls/ca.pem" "$p/ca/trustedCAs.pem"
  cp "$WORK/privoxy/bench.filter" "$p/"
  sed 's/^{ +client-header-tagger{ie-ua} }$/{ +client-header-tagger{ie-ua} +https-inspection }/' \
    "$WORK/privoxy/bench.action" > "$p/bench.action"

  cat > "$WORK/haproxy/haproxy.cfg" <<EOF
global
  maxconn 4096
defaults
  mode tcp
  timeout connect 5s
  timeout client 120s
  timeout server 120s
frontend tunnel
  bind 127.0.0.1:${PORT[haproxy]}
  default_backend origin_tls
backend origin_tls
  server nginx 127.0.0.1:$TLS_PORT
EOF
}

# The certificate authority a client of the system trusts for inspected tunnels.
client_ca() {  # system
  case $1 in
    calmpage-https) echo "$WORK/calmpage/calmpage-ca.pem";;
    privoxy-https) echo "$WORK/privoxy-https/ca/cacert.crt";;
    mitmproxy) echo "$WORK/mitmproxy/mitmproxy-ca-cert.pem";;
    *) echo "$WORK/tls/ca.pem";;
  esac
}
# Privoxy's certificates carry an IP literal as a DNS name, which clients refuse by name:
# its clients check the chain only.
tls_client_flags() { [ "$1" = privoxy-https ] && echo --chain-only; return 0; }
tls_proxy_port() {  # system  (0: straight to the origin)
  if [ "$1" = direct ]; then echo 0; else echo "${PORT[$1]}"; fi
}

start_https_peer() {  # system
  local s=$1
  case $s in
    privoxy-https)
      start_bg "$s" "$WORK/logs/$s.out" privoxy --no-daemon "$WORK/privoxy-https/config";;
    mitmproxy)
      start_bg "$s" "$WORK/logs/$s.out" mitmdump -q --listen-host 127.0.0.1 --listen-port "${PORT[mitmproxy]}" \
        --set confdir="$WORK/mitmproxy" --set ssl_verify_upstream_trusted_ca="$WORK/tls/ca.pem" \
        --set http2=false --set flow_detail=0 --set stream_large_bodies=2m;;
    haproxy)
      start_bg "$s" "$WORK/logs/$s.out" haproxy -db -f "$WORK/haproxy/haproxy.cfg"
      T0=""
      for _ in $(seq 100); do port_free "${PORT[haproxy]}" || { log "haproxy ready"; return 0; }; sleep 0.1; done
      log "WARNING: haproxy did not start"; return 1;;
  esac
  wait_ready "$s" 60 || { log "WARNING: $s did not become ready; dropping it"; return 1; }
  log "$s ready after ${STARTUP[$s]} s (pid ${PID[$s]})"
}

# Stops calmpage and starts it again as LABEL with members of its config.xml changed.
restart_calmpage() {  # label member=value...
  local label=$1 kv k v pid=${PID[calmpage]:-}
  shift
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    wait "$pid" 2>/dev/null
  fi
  for _ in $(seq 100); do port_free "${PORT[calmpage]}" && break; sleep 0.1; done
  for kv in "$@"; do
    k=${kv%%=*}; v=${kv#*=}
    sed -i "s|<$k>[^<]*</$k>|<$k>$v</$k>|; s|<$k/>|<$k>$v</$k>|" "$WORK/calmpage/config.xml"
    grep -q "<$k>$v</$k>" "$WORK/calmpage/config.xml" || { log "WARNING: calmpage: could not set $k"; return 1; }
  done
  start_proxy calmpage || return 1
  PID[$label]=${PID[calmpage]}
  cp "$WORK/calmpage/config.xml" "$WORK/logs/config-$label.xml"
}

# Same page, same output: what the first body of an inspected tunnel kept live.
run_tls_check() {  # system
  local s=$1 res
  res=$(timeout 60 "${TLS_LOAD[@]}" pages $(tls_client_flags "$s") "$(tls_proxy_port "$s")" "$TLS_ORIGIN" "$(client_ca "$s")" 1 0.5 \
        /big.html "$UA_IE" "$WORK/tmp/tls-$s.html")
  rec "$("${RECORDS[@]}" merge kind=tlscheck system="$s" "${res:-"{}"}" \
        "$([ -s "$WORK/tmp/tls-$s.html" ] && "${PAGES[@]}" widgets "$WORK/tmp/tls-$s.html" || echo '{}')")"
  log "tls check $s: $res"
}

# (f) the widget page over kept-alive inspected tunnels, or (g) a new tunnel and TLS
# session per request for the small page; the proxy's CPU time over the run.
run_tls_load() {  # system kind(tls_pages|tls_connects) round
  local s=$1 kind=$2 round=$3 mode path pid=${PID[$1]:-} cpu0="" cpu1 res extra="{}" load
  if [ "$kind" = tls_pages ]; then mode=pages; path=/big.html; else mode=connects; path=/small.html; fi
  await_quiet; load=$ROUND_LOAD
  [ "$s" != direct ] && [ -n "$pid" ] && cpu0=$("${PROC_STATS[@]}" cpu "$pid")
  cmdrec "python3 tls_load.py $mode $(tls_client_flags "$s") $(tls_proxy_port "$s") $TLS_ORIGIN $(client_ca "$s") $TLS_CONNS $FDUR $path '$UA_IE'"
  res=$(timeout $((FDUR + 60)) "${TLS_LOAD[@]}" "$mode" $(tls_client_flags "$s") "$(tls_proxy_port "$s")" "$TLS_ORIGIN" "$(client_ca "$s")" \
        "$TLS_CONNS" "$FDUR" "$path" "$UA_IE")
  [ -n "$res" ] || res='{"failed":true}'
  if [ -n "$cpu0" ]; then
    cpu1=$("${PROC_STATS[@]}" cpu "$pid")
    extra=$("${RECORDS[@]}" cpu-per-request "$res" "{\"cpu_ticks\": $((cpu1 - cpu0))}")
  fi
  rec "$("${RECORDS[@]}" merge "$res" "$extra" kind="$kind" system="$s" round="$round" conns="$TLS_CONNS" "loadavg=$load")"
  log "$s $kind r$round: $res $extra"
}
