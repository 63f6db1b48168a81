# Configuration files of the origin and the peers, written into the scratch folder.
# Sourced by bench/peers.sh and bench/load.sh, which set WORK, ORIGIN_PORT and the
# others these read (TLS_PORT, PORT).

# nginx serves $WORK/www on ORIGIN_PORT (big.html again, chunked, as big-chunked.html; the
# compressed copies as big-gzip.html and big-br.html, always with their Content-Encoding, as
# a server that compresses whatever the request says; big-negotiated.html with the gzip copy
# only when the request accepts gzip) and, when TLS_PORT is set, on TLS_PORT with a certificate for
# 127.0.0.1 from a throw-away test authority ($WORK/tls/ca.pem, for proxies that verify).
# When DOC_PORT and DOC_ROOT are set, DOC_ROOT is served on DOC_PORT compressed on the fly as
# a real site would, and the bytes of every response logged to $WORK/logs/doc-access.log.
write_origin_config() {
  local tls="" doc=""
  mkdir -p "$WORK/nginx/tmp"
  if [ -n "${TLS_PORT:-}" ]; then
    write_test_authority
    tls="server {
    listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $WORK/tls/cert.pem; ssl_certificate_key $WORK/tls/key.pem;
    root $WORK/www;
  }"
  fi
  if [ -n "${DOC_PORT:-}" ] && [ -n "${DOC_ROOT:-}" ]; then
    doc="log_format sent '\$bytes_sent \$status \$request_uri';
  server {
    listen 127.0.0.1:$DOC_PORT;
    root $DOC_ROOT;
    access_log $WORK/logs/doc-access.log sent;
    gzip on; gzip_comp_level 6; gzip_min_length 256;
    gzip_types text/css application/javascript text/javascript application/json text/plain image/svg+xml;
  }"
  fi
  cat > "$WORK/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 8192; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_timeout 65; keepalive_requests 10000000;
  client_body_temp_path $WORK/nginx/tmp/body; proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fcgi; uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$ORIGIN_PORT;
    root $WORK/www;
    # the same page, but SSI strips Content-Length, so HTTP/1.1 responses are chunked
    location = /big-chunked.html { alias $WORK/www/big.html; ssi on; }
    location = /big-gzip.html { alias $WORK/www/big.html.gz; types {} default_type text/html;
                                add_header Content-Encoding gzip; }
    location = /big-br.html { alias $WORK/www/big.html.br; types {} default_type text/html;
                              add_header Content-Encoding br; }
    location = /big-negotiated.html { alias $WORK/www/big.html; gzip_static on; }
  }
  $tls
  $doc
}
EOF
}

# A P-256 authority and a certificate for 127.0.0.1 signed by it (named as an IP address and,
# for Privoxy, whose TLS library matches DNS names only, as a DNS name).
write_test_authority() {
  local t="$WORK/tls" ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  mkdir -p "$t"
  openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=calmpage bench test authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$t/ca-key.pem" -out "$t/ca.pem" >/dev/null 2>&1
  openssl req "${ec[@]}" -subj "/CN=127.0.0.1" -keyout "$t/key.pem" -out "$t/req.pem" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$t/ext.cnf"
  openssl x509 -req -in "$t/req.pem" -CA "$t/ca.pem" -CAkey "$t/ca-key.pem" -days 2 \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$t/ext.cnf" -out "$t/cert.pem" >/dev/null 2>&1
  chmod 644 "$t/ca.pem" "$t/cert.pem"
}

# Each peer logs nothing it need not, listens on loopback only and admits loopback only.
write_peer_configs() {
  mkdir -p "$WORK/tinyproxy" "$WORK/privoxy" "$WORK/privoxy-debian" "$WORK/squid"
  chmod 777 "$WORK/tinyproxy"
  cat > "$WORK/tinyproxy/tinyproxy.conf" <<EOF
User nobody
Group nogroup
Port ${PORT[tinyproxy]}
Listen 127.0.0.1
Timeout 600
MaxClients 2048
LogFile "$WORK/tinyproxy/tinyproxy.log"
LogLevel Critical
Allow 127.0.0.1
EOF

  # Privoxy: no logging, no stock actions; one client-header tagger marks requests whose
  # User-Agent matches the IE pattern, and only those get the fb-widgets content filter.
  cat > "$WORK/privoxy/config" <<EOF
confdir $WORK/privoxy
templdir /etc/privoxy/templates
actionsfile bench.action
filterfile bench.filter
listen-address 127.0.0.1:${PORT[privoxy]}
toggle 1
enable-remote-toggle 0
enable-remote-http-toggle 0
enable-edit-actions 0
enforce-blocks 0
buffer-limit 4096
forwarded-connect-retries 0
accept-intercepted-requests 0
allow-cgi-request-crunching 0
split-large-forms 0
keep-alive-timeout 5
tolerate-pipelining 1
socket-timeout 300
max-client-connections 2048
EOF
  cat > "$WORK/privoxy/bench.action" <<'EOF'
{ +client-header-tagger{ie-ua} }
/

{ +filter{fb-widgets} }
TAG:^IE-UA$
EOF
  cat > "$WORK/privoxy/bench.filter" <<'EOF'
CLIENT-HEADER-TAGGER: ie-ua Tag requests from browsers matching the IE User-Agent pattern
s@^User-Agent:\s*(?:.*MSIE(?!(?:.*(?:Avant|AOL|TOB))).*|.*Trident.*rv.*)$@IE-UA@i

FILTER: fb-widgets Turn Facebook like-button iframes and SDK scripts into HTML comments
s@<iframe\b[^>]*facebook\.com/plugins/[^>]*>.*?</iframe>@<!--$&-->@isg
s@<script\b[^>]*>(?:(?!</script>).)*?connect\.facebook\.net(?:(?!</script>).)*</script>@<!--$&-->@isg
EOF

  # Privoxy with Debian's stock actions and filters (only the listen address changed and
  # the log file dropped) — to show what a default install does to the same pages.
  grep -vE '^\s*(logfile|listen-address)\b' /etc/privoxy/config > "$WORK/privoxy-debian/config"
  echo "listen-address 127.0.0.1:${PORT[privoxy-debian]}" >> "$WORK/privoxy-debian/config"

  chown proxy:proxy "$WORK/squid" 2>/dev/null
  cat > "$WORK/squid/squid.conf" <<EOF
http_port 127.0.0.1:${PORT[squid]}
acl bench_clients src 127.0.0.0/8
http_access allow bench_clients
http_access deny all
cache deny all
access_log none
cache_store_log none
cache_log $WORK/squid/cache.log
pid_filename $WORK/squid/squid.pid
coredump_dir $WORK/squid
netdb_filename none
pinger_enable off
dns_nameservers 127.0.0.1
icp_port 0
htcp_port 0
visible_hostname bench-squid
shutdown_lifetime 0 seconds
max_filedescriptors 65536
cache_effective_user proxy
logfile_rotate 0
EOF
}
