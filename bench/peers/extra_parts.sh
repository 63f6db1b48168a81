# The parts after (e), run in place by bench/peers.sh when --calmpage is given: compressed
# pages, bytes on the wire, then (f), (g) and (h) over inspected HTTPS tunnels. calmpage listens
# on a fixed port, so each of its settings gets a phase of its own, restarted in between;
# the peers' rounds are rotated within each phase.

budget_left() { [ $((SECONDS - WAITED)) -le "$BUDGET" ] || { log "budget of $BUDGET s reached; skipping $1"; return 1; }; }

# ---- compressed (e) page, standard settings (forward_accept_encoding off)
ENC_SYS=(calmpage)
for s in "${OK_FILTER[@]}"; do [ "$s" = privoxy ] && ENC_SYS+=(privoxy); done
for s in "${ENC_SYS[@]}"; do
  run_encoding_check "$s" /big-gzip.html gzip
  run_encoding_check "$s" /big-br.html br
done
for (( r=1; r<=ROUNDS; r++ )); do
  budget_left "compressed round $r" || break
  CUR_ROUND=$r
  mapfile -t order < <(rotate "$r" "${ENC_SYS[@]}")
  for s in "${order[@]}"; do
    run_wrk "$s" wrk_enc "$r" 4 2 "$FDUR" /big-gzip.html gzip "$UA_IE" 0
    run_wrk "$s" wrk_enc "$r" 4 2 "$FDUR" /big-br.html br "$UA_IE" 0
  done
done
CUR_ROUND=1
if [ -n "$DOC_ROOT" ]; then
  run_wire_bytes direct other "$UA_OTHER"
  run_wire_bytes calmpage other "$UA_OTHER"
  [ "$WIRE_FULL" = 1 ] && run_wire_bytes calmpage ie "$UA_IE"
else
  log "no HTML documentation tree (python3-doc) found; skipping the bytes on the wire"
fi

# ---- forward_accept_encoding on
if restart_calmpage calmpage-fae forward_accept_encoding=1; then
  run_encoding_check calmpage-fae /big-gzip.html gzip
  run_encoding_check calmpage-fae /big-br.html br
  run_encoding_check calmpage-fae /big-negotiated.html negotiated
  for (( r=1; r<=ROUNDS; r++ )); do
    budget_left "forward_accept_encoding round $r" || break
    CUR_ROUND=$r
    for v in gzip br negotiated; do
      case $v in gzip) path=/big-gzip.html;; br) path=/big-br.html;; negotiated) path=/big-negotiated.html;; esac
      run_wrk calmpage-fae wrk_enc "$r" 4 2 "$FDUR" "$path" "$v" "$UA_IE" 0
    done
  done
  CUR_ROUND=1
  if [ -n "$DOC_ROOT" ]; then
    run_wire_bytes calmpage-fae other "$UA_OTHER"
    [ "$WIRE_FULL" = 1 ] && run_wire_bytes calmpage-fae ie "$UA_IE"
  fi
fi

# ---- (f) and (g): HTTPS inspected
if restart_calmpage calmpage-https https_filtering=1 "upstream_trusted_cas=$WORK/tls/ca.pem"; then
  TLS_SYS=(direct calmpage-https "${OK_HTTPS[@]}")
  for s in "${TLS_SYS[@]}"; do run_tls_check "$s"; done
  for (( r=1; r<=ROUNDS; r++ )); do
    budget_left "HTTPS round $r" || break
    CUR_ROUND=$r
    mapfile -t order < <(rotate "$r" "${TLS_SYS[@]}")
    for s in "${order[@]}"; do
      run_tls_load "$s" tls_pages "$r"
      run_tls_load "$s" tls_connects "$r"
    done
  done
  # (h) the 256 MiB file through each inspected tunnel (direct: straight to the origin)
  for (( r=1; r<=BULK_N; r++ )); do
    budget_left "inspected bulk round $r" || break
    CUR_ROUND=$r
    mapfile -t order < <(rotate "$r" "${TLS_SYS[@]}")
    for s in "${order[@]}"; do run_bulk "$s" "$r" bulk_inspected; done
  done
  CUR_ROUND=1
fi
