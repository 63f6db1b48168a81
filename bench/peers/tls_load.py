#!/usr/bin/env python3
"""HTTPS load through a proxy's CONNECT tunnels, and a fetch of a set of pages through it.

  tls_load.py pages PROXY_PORT ORIGIN CAFILE THREADS SECONDS PATH UA SAVE
      each thread keeps one tunnel to ORIGIN ("host:port") open and fetches PATH over it
      again and again with User-Agent UA, trusting only CAFILE; the first body is saved
      to SAVE; PROXY_PORT 0 fetches straight from the origin
  tls_load.py connects PROXY_PORT ORIGIN CAFILE THREADS SECONDS PATH UA
      each thread opens a new tunnel and a new TLS session (no resumption) per request
  --chain-only after pages or connects: verify the certificate chain but not the name (for a
      proxy whose certificates name an IP address as a DNS name, which clients refuse)
  tls_load.py fetch-set PROXY_PORT BASE LIST UA ACCEPT_ENCODING
      fetch every path in the file LIST (one a line) from BASE ("http://host:port") through
      the proxy over one keep-alive connection, with Accept-Encoding ACCEPT_ENCODING
      (PROXY_PORT 0: straight from BASE)

Prints one JSON object: requests, failures, connections opened, kept-alive connections the
proxy closed unannounced (reopened, not failures), bytes, seconds and the rate (pages/s or
connections/s); fetch-set prints requests, non-200 answers and bytes.
A timeout on every socket; every loop ends at its deadline.
"""
import http.client
import json
import ssl
import sys
import threading
import time

TIMEOUT = 20


class Tunnel(http.client.HTTPSConnection):
    """An HTTPS connection through the proxy's CONNECT tunnel that counts its connects."""

    opened = 0
    lock = threading.Lock()

    def connect(self):
        super().connect()
        with Tunnel.lock:
            Tunnel.opened += 1


def client_context(cafile, name_check=True):
    ctx = ssl.create_default_context(cafile=cafile)
    ctx.check_hostname = name_check
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def tunnel(proxy_port, origin, ctx):
    """Through the proxy on proxy_port; straight to the origin when it is 0."""
    host, port = origin.rsplit(":", 1)
    if proxy_port == 0:
        return Tunnel(host, int(port), context=ctx, timeout=TIMEOUT)
    c = Tunnel("127.0.0.1", proxy_port, context=ctx, timeout=TIMEOUT)
    c.set_tunnel(host, int(port))
    return c


def load(mode, proxy_port, origin, cafile, threads, seconds, path, ua, save=None, name_check=True):
    ctx = client_context(cafile, name_check)
    stats = {"requests": 0, "failures": 0, "bytes": 0, "dropped_keepalive": 0, "errors": []}
    lock = threading.Lock()
    deadline = time.monotonic() + seconds
    saved = threading.Event()

    def worker():
        conn = None
        ok = failed = nbytes = dropped = 0
        served = 0  # requests answered on the current connection
        while time.monotonic() < deadline:
            try:
                if conn is None:
                    conn = tunnel(proxy_port, origin, ctx)
                    served = 0
                conn.request("GET", path, headers={"User-Agent": ua})
                resp = conn.getresponse()
                body = resp.read()
                if resp.status != 200:
                    raise RuntimeError("status %d" % resp.status)
                ok += 1
                served += 1
                nbytes += len(body)
                if save and not saved.is_set():
                    saved.set()
                    with open(save, "wb") as f:
                        f.write(body)
                if mode == "connects" or resp.will_close:
                    conn.close()
                    conn = None
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as e:
                # A kept-alive connection the proxy closed after its last answer without
                # saying so: open another one, as a browser does.
                conn.close()
                conn = None
                if served:
                    dropped += 1
                    continue
                failed += 1
                with lock:
                    if len(stats["errors"]) < 3:
                        stats["errors"].append(repr(e)[:200])
            except (OSError, http.client.HTTPException, RuntimeError) as e:
                failed += 1
                with lock:
                    if len(stats["errors"]) < 3:
                        stats["errors"].append(repr(e)[:200])
                if conn is not None:
                    conn.close()
                conn = None
                time.sleep(0.01)
        if conn is not None:
            conn.close()
        with lock:
            stats["requests"] += ok
            stats["failures"] += failed
            stats["bytes"] += nbytes
            stats["dropped_keepalive"] += dropped

    t0 = time.monotonic()
    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join(seconds + 2 * TIMEOUT)
    elapsed = time.monotonic() - t0
    stats["connections"] = Tunnel.opened
    stats["seconds"] = round(elapsed, 3)
    stats["rps"] = round(stats["requests"] / elapsed, 1) if elapsed > 0 else None
    stats["conns_per_s"] = round(Tunnel.opened / elapsed, 1) if elapsed > 0 else None
    print(json.dumps(stats))


def fetch_set(proxy_port, base, listfile, ua, accept_encoding):
    with open(listfile) as f:
        paths = [line.strip() for line in f if line.strip()]
    res = {"requests": 0, "non_200": 0, "bytes": 0, "encoded": 0}
    direct = proxy_port == 0
    if direct:
        host, port = base.split("//", 1)[1].rsplit(":", 1)
        conn = http.client.HTTPConnection(host, int(port), timeout=TIMEOUT)
    else:
        conn = http.client.HTTPConnection("127.0.0.1", proxy_port, timeout=TIMEOUT)
    for p in paths:
        for attempt in (1, 2):
            try:
                conn.request("GET", p if direct else base + p, headers={"User-Agent": ua,
                                                       "Accept-Encoding": accept_encoding})
                resp = conn.getresponse()
                body = resp.read()
                break
            except (OSError, http.client.HTTPException):
                conn.close()
                if attempt == 2:
                    raise
        res["requests"] += 1
        res["bytes"] += len(body)
        if resp.status != 200:
            res["non_200"] += 1
        if resp.getheader("Content-Encoding"):
            res["encoded"] += 1
    conn.close()
    print(json.dumps(res))


def main():
    a = sys.argv[1:]
    name_check = not (len(a) > 1 and a[1] == "--chain-only")
    if not name_check:
        del a[1]
    if len(a) in (8, 9) and a[0] in ("pages", "connects"):
        load(a[0], int(a[1]), a[2], a[3], int(a[4]), float(a[5]), a[6], a[7],
             a[8] if len(a) == 9 else None, name_check)
    elif len(a) == 6 and a[0] == "fetch-set":
        fetch_set(int(a[1]), a[2], a[3], a[4], a[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
