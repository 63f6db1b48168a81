# Compressed pages: the widget page served gzip and br, and the bytes an origin sends for a
# documentation tree with the browser's Accept-Encoding dropped or kept. Sourced by
# bench/peers.sh after https.sh (TLS_LOAD), with the origin's DOC_PORT, DOC_ROOT and WORK.

# Pre-compressed copies of the widget page for the origin's big-gzip.html and big-br.html.
compress_pages() {
  gzip -6 -k -f "$WORK/www/big.html"
  brotli -k -f -o "$WORK/www/big.html.br" "$WORK/www/big.html"
}

# Widgets left live in a compressed page fetched with the IE User-Agent; curl decodes what
# the proxy passed on still encoded, so an unfiltered page shows its widgets live.
run_encoding_check() {  # system path label
  local s=$1 path=$2 label=$3
  curlx "$s" -s --compressed --max-time 30 -A "$UA_IE" -D "$WORK/tmp/h" -o "$WORK/tmp/b" "$ORIGIN$path"
  rec "$("${RECORDS[@]}" merge kind=enccheck system="$s" variant="$label" \
        "status=$(tr -d '\r' < "$WORK/tmp/h" | awk '/^HTTP\//{v=$2} END{print v}')" \
        "content_encoding=$(header_value content-encoding "$WORK/tmp/h")" \
        "content_length=$(header_value content-length "$WORK/tmp/h")" \
        "$("${PAGES[@]}" widgets "$WORK/tmp/b")")"
}

# Files of the documentation tree a browser would load: pages, scripts and style sheets.
doc_list() {
  [ -s "$WORK/doc-files.txt" ] && return 0
  (cd "$DOC_ROOT" && find . ! -type d \( -name '*.html' -o -name '*.js' -o -name '*.css' \) | sed 's|^\.||' | sort) \
    > "$WORK/doc-files.txt"
}

# Every file of the tree through a system with a browser's Accept-Encoding; the bytes nginx
# sent for them are summed from its access log (lines written during this pass).
run_wire_bytes() {  # system ua_label ua
  local s=$1 ual=$2 ua=$3 before res sent port
  doc_list
  port=$(tls_proxy_port "$s")
  before=$(wc -l < "$WORK/logs/doc-access.log" 2>/dev/null || echo 0)
  cmdrec "python3 tls_load.py fetch-set $port http://127.0.0.1:$DOC_PORT doc-files.txt '$ua' 'gzip, deflate, br'"
  res=$(timeout 300 "${TLS_LOAD[@]}" fetch-set "$port" "http://127.0.0.1:$DOC_PORT" "$WORK/doc-files.txt" \
        "$ua" "gzip, deflate, br")
  sleep 0.5  # nginx writes its log line after the response
  sent=$(tail -n +$((before + 1)) "$WORK/logs/doc-access.log" | awk '{b+=$1; n++} END{printf "%d %d", b, n}')
  rec "$("${RECORDS[@]}" merge "${res:-"{}"}" kind=wire system="$s" ua="$ual" \
        "origin_bytes=${sent% *}" "origin_responses=${sent#* }" "files=$(wc -l < "$WORK/doc-files.txt")")"
  log "$s wire ua=$ual: $res origin sent ${sent% *} bytes in ${sent#* } responses"
}
