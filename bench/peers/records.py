#!/usr/bin/env python3
"""The peer comparison's records (one JSON object a line) and what is made of them.

  records.py merge ARG...     merge JSON objects and key=value pairs into one JSON line
                              (a value is taken as JSON when it parses as JSON)
  records.py report RAW       print the Markdown report of a run
  records.py chart-data RAW   print one line per system for the chart: name, median
                              req/s and median proxy CPU µs per request of (a)
  records.py list ARG...      print the arguments as a JSON list
  records.py text KEY=VALUE...  print a JSON object of the pairs, every value a string
  records.py cpu-per-request WRK EXTRA
                              add cpu_us_per_req to EXTRA (has cpu_ticks) from WRK's requests
  records.py wrk-summary WRK  one line of a wrk result for the log
  records.py bulk "CODE SIZE SECONDS"   a bulk fetch's record (MiB/s of a whole 256 MiB)
  records.py sequential FILE  a sequential fetch loop's record from curl's lines
                              "CODE SIZE SECONDS"
"""
import json
import os
import statistics
import sys

MIB = 1024 * 1024
BULK_BYTES = 256 * MIB

def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(x, nd=0):
    if x is None:
        return "n/a"
    if nd == 0:
        return "{:,}".format(int(round(x)))
    return ("{:,.%df}" % nd).format(x)


def rng(xs, nd=0):
    xs = [x for x in xs if x is not None]
    if not xs:
        return "n/a"
    if len(xs) == 1:
        return fmt(xs[0], nd)
    return "%s [%s–%s]" % (fmt(med(xs), nd), fmt(min(xs), nd), fmt(max(xs), nd))


def load(raw):
    with open(raw) as f:
        return [json.loads(line) for line in f if line.strip()]


# A round that starts while something else loads the machine measures the contention, not
# the proxy: the report says so at its top, and such a run is not published.
QUIET_LOAD = 1.5


def quiet_verdict(recs):
    loads = []
    for r in recs:
        try:
            loads.append((float(r["loadavg"]), r.get("system"), r.get("kind"), r.get("round")))
        except (KeyError, TypeError, ValueError):
            pass
    if not loads:
        return "**Quiet: unknown** (no round recorded its starting load)."
    waits = [r.get("waited_s") for r in recs if r.get("kind") == "quiet_wait"]
    waited = (" The harness waited %s s in all for the load to fall before rounds." % waits[-1]
              if waits else "")
    noisy = [x for x in loads if x[0] > QUIET_LOAD]
    if not noisy:
        return ("**Quiet**: every one of the %d rounds started at a 1-minute load of at most %.1f "
                "(highest %.2f).%s" % (len(loads), QUIET_LOAD, max(x[0] for x in loads), waited))
    worst = max(noisy)
    return ("**NOT QUIET — not a result, do not publish**: %d of %d rounds started at a 1-minute "
            "load above %.1f (highest %.2f, %s %s round %s).%s" %
            (len(noisy), len(loads), QUIET_LOAD, worst[0], worst[1], worst[2], worst[3], waited))


def report(raw):
    recs = load(raw)
    meta = next((r for r in recs if r.get("kind") == "meta"), {})
    systems = meta.get("systems", [])
    by = {}
    for r in recs:
        by.setdefault((r.get("system"), r.get("kind")), []).append(r)

    def vals(sysname, kind, key, filt=None):
        return [r.get(key) for r in by.get((sysname, kind), []) if (filt is None or filt(r))]

    out = []
    w = out.append
    w("# Proxy peer benchmark — run %s\n" % meta.get("started", "?"))
    w("Machine: %s; %s cores; load generator, origin and proxy share these cores." %
      (meta.get("cpu", "?"), meta.get("nproc", "?")))
    w("Rounds: %s (systems rotated each round); wrk durations: %ss (a, c), %ss (e).\n" %
      (meta.get("rounds"), meta.get("dur"), meta.get("fdur")))
    w("Cells are `median [min–max]` over rounds; ratios are median-of-rounds ÷ direct median.\n")
    w(quiet_verdict(recs) + "\n")

    w("## Versions\n")
    for k, v in meta.get("versions", {}).items():
        w("- %s: %s" % (k, v))
    w("")

    # ---- main table
    direct_rps = med(vals("direct", "wrk_c50", "rps"))
    direct_bulk = med(vals("direct", "bulk_http", "mibps"))
    direct_tls = med(vals("direct", "bulk_connect", "mibps"))
    w("## Relay figures (keep-alive small page, latency, bulk, memory)\n")
    w("Ratios divide by direct's medians: (a) %s req/s, (b) %s MiB/s, CONNECT/TLS %s MiB/s.\n" %
      (fmt(direct_rps), fmt(direct_bulk), fmt(direct_tls)))
    w("| system | (a) req/s c50 | ÷direct | (c) p50 ms c10 | (c) p99 ms c10 | (c) req/s c10 | "
      "(b) bulk HTTP MiB/s | ÷direct | CONNECT/TLS MiB/s | ÷direct | proxy CPU µs/req (a) | "
      "(d) peak RSS MiB during (a) | RSS MiB idle | RSS MiB w/ 1000 idle conns | 1000 conns: accepted by proxy / silent-open after hold / opened | "
      "wrk non-2xx/socket errors (a); (c) |")
    w("|" + "---|" * 16)
    for s in systems:
        rps = vals(s, "wrk_c50", "rps")
        p50 = [x / 1000.0 if x is not None else None for x in vals(s, "wrk_c10", "lat_p50_us")]
        p99 = [x / 1000.0 if x is not None else None for x in vals(s, "wrk_c10", "lat_p99_us")]
        rps10 = vals(s, "wrk_c10", "rps")
        bulk = vals(s, "bulk_http", "mibps")
        tls = vals(s, "bulk_connect", "mibps")
        cpu = vals(s, "wrk_c50", "cpu_us_per_req")
        peak = [x / 1024.0 if x else None for x in vals(s, "wrk_c50", "rss_max_kb")]
        idle = by.get((s, "idle1000"), [{}])[-1]
        def errs(kind):
            rs = by.get((s, kind), [])
            st = sum((r.get("err_status") or 0) for r in rs)
            so = sum(((r.get("err_connect") or 0) + (r.get("err_read") or 0) + (r.get("err_write") or 0) +
                      (r.get("err_timeout") or 0)) for r in rs)
            return "%d/%d" % (st, so)

        def ratio(x, d):
            return "%.2f" % (x / d) if (x is not None and d) else "n/a"
        w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s; %s |" % (
            s, rng(rps), ratio(med(rps), direct_rps), rng(p50, 2), rng(p99, 2), rng(rps10),
            rng(bulk), ratio(med(bulk), direct_bulk), rng(tls), ratio(med(tls), direct_tls),
            rng(cpu, 1), rng(peak, 1),
            fmt(idle.get("rss_before_kb") / 1024.0, 1) if idle.get("rss_before_kb") else "n/a",
            fmt(idle.get("rss_held_kb") / 1024.0, 1) if idle.get("rss_held_kb") else "n/a",
            ("%s / %s of %s" % (idle.get("accepted_by_proxy", "?"), idle.get("still_open_after_hold"), idle.get("opened"))) if idle.get("opened") is not None else "n/a",
            errs("wrk_c50"), errs("wrk_c10")))
    w("")

    # ---- filtering table
    w("## (e) 1 MiB page with widgets: IE User-Agent (filtering UA) vs other User-Agent\n")
    w("| system | req/s c4, other UA | req/s c4, IE UA | IE÷other | seq fetch ms, other UA | "
      "seq fetch ms, IE UA | IE−other ms | live FB iframes/scripts after proxy (IE UA) | "
      "plain iframes/scripts kept | bytes out (IE UA) | static: CL / TE (IE UA) | "
      "chunked origin: CL / TE, live widgets (IE UA) | chunked origin, other UA: CL / TE | live FB (other UA) |")
    w("|" + "---|" * 14)
    for s in meta.get("filter_systems", systems):
        r_o = vals(s, "wrk_big", "rps", lambda r: r.get("ua") == "other")
        r_i = vals(s, "wrk_big", "rps", lambda r: r.get("ua") == "ie")
        q_o = vals(s, "seq_big", "median_ms", lambda r: r.get("ua") == "other")
        q_i = vals(s, "seq_big", "median_ms", lambda r: r.get("ua") == "ie")
        chk = {r.get("variant"): r for r in by.get((s, "filtercheck"), [])}
        st = chk.get("static", {})
        ch = chk.get("chunked", {})
        cho = chk.get("chunked_other", {})
        sto = chk.get("static_other", {})
        ratio = ("%.2f" % (med(r_i) / med(r_o))) if (med(r_i) and med(r_o)) else "n/a"
        delta = ("%.2f" % (med(q_i) - med(q_o))) if (med(q_i) is not None and med(q_o) is not None) else "n/a"
        w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            s, rng(r_o, 1), rng(r_i, 1), ratio, rng(q_o, 2), rng(q_i, 2), delta,
            "%s/%s of %s/%s" % (st.get("fb_iframes_live"), st.get("fb_scripts_live"),
                                 meta.get("manifest", {}).get("big.html", {}).get("fb_iframes"),
                                 meta.get("manifest", {}).get("big.html", {}).get("fb_scripts")) if st else "n/a",
            "%s/%s" % (st.get("plain_iframes_live"), st.get("plain_scripts_live")) if st else "n/a",
            fmt(st.get("bytes")) if st else "n/a",
            "%s / %s" % (st.get("content_length") or "-", st.get("transfer_encoding") or "-") if st else "n/a",
            "%s / %s, %s/%s" % (ch.get("content_length") or "-", ch.get("transfer_encoding") or "-",
                                 ch.get("fb_iframes_live"), ch.get("fb_scripts_live")) if ch else "n/a",
            "%s / %s" % (cho.get("content_length") or "-", cho.get("transfer_encoding") or "-") if cho else "n/a",
            "%s/%s" % (sto.get("fb_iframes_live"), sto.get("fb_scripts_live")) if sto else "n/a"))
    w("")

    extra_sections(w, by, meta)

    # ---- checks
    w("## Behaviour checks\n")
    w("| system | start-up s | absolute-form GET status | client keep-alive reused (curl, 2nd request new connects) | "
      "Via / added headers | CONNECT to :18443 status |")
    w("|---|---|---|---|---|---|")
    for s in meta.get("check_systems", systems):
        c = by.get((s, "checks"), [{}])[-1]
        w("| %s | %s | %s | %s | %s | %s |" % (
            s, c.get("startup_s", "n/a"), c.get("absform_status", "n/a"),
            c.get("keepalive", "n/a"), c.get("added_headers", "n/a"), c.get("connect_status", "n/a")))
    w("")

    # ---- idle connection details
    w("## (d) 1000 idle client connections, details\n")
    w("| system | opened (handshake done) | connect failed | time to open s | accepted by proxy process | silent & open after hold | got unasked reply | closed by proxy | RSS MiB before | RSS MiB held | hold s |")
    w("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in recs:
        if r.get("kind") == "idle1000":
            w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                r.get("system"), r.get("opened"), r.get("connect_failed"), r.get("open_time_s"),
                r.get("accepted_by_proxy", "n/a"), r.get("still_open_after_hold"),
                ("%s (%s)" % (r.get("replied_unasked"), r.get("first_reply"))) if r.get("replied_unasked") else 0,
                r.get("closed_by_peer"),
                fmt((r.get("rss_before_kb") or 0) / 1024.0, 1), fmt((r.get("rss_held_kb") or 0) / 1024.0, 1),
                r.get("hold_s")))
    w("")

    # ---- per-round raw
    w("## Per-round raw values\n")
    w("| system | test | UA | round | req/s | p50 ms | p99 ms | MiB/s | loadavg(1m) at start | extra |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    for r in recs:
        if r.get("kind") in ("wrk_c50", "wrk_c10", "wrk_big", "wrk_enc", "bulk_http", "bulk_connect", "bulk_inspected", "seq_big",
                             "tls_pages", "tls_connects"):
            extra = ""
            if r.get("kind") == "wrk_c50" and r.get("rss_max_kb") is not None:
                extra = "rss_max %s kB, cpu %s µs/req" % (r.get("rss_max_kb"), r.get("cpu_us_per_req"))
            if r.get("kind") in ("tls_pages", "tls_connects"):
                extra = "cpu %s µs/req, %s tunnels, %s failures" % (r.get("cpu_us_per_req"), r.get("connections"),
                                                                   r.get("failures"))
            if r.get("kind") in ("wrk_c50", "wrk_c10", "wrk_big", "wrk_enc"):
                so = sum((r.get(k) or 0) for k in ("err_connect", "err_read", "err_write", "err_timeout"))
                if so or r.get("err_status"):
                    extra += ("; " if extra else "") + "non-2xx %s, socket errs %s" % (r.get("err_status"), so)
            if r.get("kind") == "seq_big":
                extra = "n=%s ok=%s" % (r.get("n"), r.get("ok"))
            if r.get("kind", "").startswith("bulk"):
                extra = "http %s, %s bytes" % (r.get("http_code"), r.get("size"))
            w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                r.get("system"), r.get("kind"), r.get("ua", ""), r.get("round", ""),
                fmt(r.get("rps"), 1) if r.get("rps") is not None else "",
                fmt(r["lat_p50_us"] / 1000.0, 2) if r.get("lat_p50_us") is not None else
                (fmt(r.get("median_ms"), 2) if r.get("median_ms") is not None else ""),
                fmt(r["lat_p99_us"] / 1000.0, 2) if r.get("lat_p99_us") is not None else "",
                fmt(r.get("mibps"), 1) if r.get("mibps") is not None else "", r.get("loadavg", ""), extra))
    w("")
    w("## Commands (as executed, first round)\n")
    w("```")
    seen = set()
    for r in recs:
        if r.get("kind") == "cmd" and r.get("cmd") not in seen:
            seen.add(r.get("cmd"))
            w(r.get("cmd"))
    w("```")
    print("\n".join(out))


def extra_sections(w, by, meta):
    """The tunnel comparison and, when run, compressed pages, bytes on the wire, (f), (g)."""
    def vals(sysname, kind, key, filt=None):
        return [r.get(key) for r in by.get((sysname, kind), []) if (filt is None or filt(r))]

    def ms(xs):
        return [x / 1000.0 if x is not None else None for x in xs]

    direct_tls = med(vals("direct", "bulk_connect", "mibps"))
    w("## Tunnel: the (b) CONNECT/TLS transfer through each relay\n")
    w("Ratios divide by direct's median, %s MiB/s.\n" % fmt(direct_tls))
    w("| system | MiB/s (256 MiB, curl to nginx's TLS) | ÷direct | per transfer |")
    w("|---|---|---|---|")
    for s in meta.get("tunnel_systems", []):
        t = vals(s, "bulk_connect", "mibps")
        w("| %s | %s | %s | %s |" % (s, rng(t), "%.2f" % (med(t) / direct_tls) if (med(t) and direct_tls) else "n/a",
                                     ", ".join(fmt(x) for x in t)))
    w("")
    if not meta.get("extra"):
        return

    ident = lambda r: r.get("ua") == "ie"
    w("## (e-enc) 1 MiB widget page sent compressed by the origin, IE User-Agent, wrk c4\n")
    w("| system | origin sends | req/s c4 | proxy CPU ms/page | out: Content-Encoding / Content-Length | "
      "live FB iframes/scripts | plain iframes/scripts kept |")
    w("|---|---|---|---|---|---|---|")
    for s in ("calmpage", "privoxy", "calmpage-fae"):
        chk = {r.get("variant"): r for r in by.get((s, "enccheck"), [])}
        rows = [("identity", vals(s, "wrk_big", "rps", ident), vals(s, "wrk_big", "cpu_us_per_req", ident), None)]
        for v in ("gzip", "br", "negotiated"):
            f = lambda r, v=v: r.get("ua") == v
            if by.get((s, "wrk_enc")) and any(f(r) for r in by[(s, "wrk_enc")]) or v in chk:
                rows.append((v, vals(s, "wrk_enc", "rps", f), vals(s, "wrk_enc", "cpu_us_per_req", f), chk.get(v, {})))
        for v, rps, cpu, c in rows:
            if not [x for x in rps if x is not None] and c is None:
                continue
            w("| %s | %s | %s | %s | %s | %s | %s |" % (
                s, v if v != "negotiated" else "gzip when asked (big-negotiated.html)", rng(rps, 1), rng(ms(cpu), 2),
                ("%s / %s" % (c.get("content_encoding") or "-", c.get("content_length") or "-")) if c else "(see e)",
                ("%s/%s" % (c.get("fb_iframes_live"), c.get("fb_scripts_live"))) if c else "(see e)",
                ("%s/%s" % (c.get("plain_iframes_live"), c.get("plain_scripts_live"))) if c else "(see e)"))
    w("")

    wires = [r for recs in by.values() for r in recs if r.get("kind") == "wire"]
    if wires:
        w("## (wire) bytes nginx sent for a documentation tree's pages, scripts and style sheets\n")
        w("Client sends `Accept-Encoding: gzip, deflate, br`; nginx gzips on the fly (level 6).\n")
        w("| through | User-Agent | files | non-200 | origin bytes sent | to client bytes | compressed to client | "
          "origin bytes ÷ setting off |")
        w("|---|---|---|---|---|---|---|---|")
        off = {r.get("ua"): r.get("origin_bytes") for r in wires if r.get("system") == "calmpage"}
        for r in wires:
            base = off.get(r.get("ua"))
            w("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                r.get("system"), r.get("ua"), r.get("requests"), r.get("non_200"), fmt(r.get("origin_bytes")),
                fmt(r.get("bytes")), r.get("encoded"),
                "%.2f" % (r["origin_bytes"] / base) if (base and r.get("origin_bytes") is not None) else "n/a"))
        w("")

    tls = [s for s in ("direct", "calmpage-https", "privoxy-https", "mitmproxy") if by.get((s, "tlscheck"))]
    if tls:
        w("## (f) 1 MiB widget page over HTTPS, inspected, IE User-Agent, %s kept-alive tunnels; "
          "(g) new CONNECT + TLS both sides per request, 1 KiB page\n" % meta.get("tls_conns"))
        direct_f = med(vals("direct", "tls_pages", "rps"))
        direct_g = med(vals("direct", "tls_connects", "conns_per_s"))
        w("Ratios divide by direct's medians: (f) %s pages/s, (g) %s connections/s.\n" %
          (fmt(direct_f, 1), fmt(direct_g, 1)))

        def ratio(xs, d):
            m = med(xs)
            return "%.2f" % (m / d) if (m is not None and d) else "n/a"
        w("| system | (f) pages/s | ÷direct | (f) proxy CPU ms/page | (f) tunnels opened / failures | "
          "live FB iframes/scripts, plain kept | (g) connections/s | ÷direct | (g) proxy CPU ms/connection | "
          "(g) failures |")
        w("|---|---|---|---|---|---|---|---|---|---|")
        for s in tls:
            c = by.get((s, "tlscheck"), [{}])[-1]
            w("| %s | %s | %s | %s | %s / %s | %s/%s, %s/%s | %s | %s | %s | %s |" % (
                s, rng(vals(s, "tls_pages", "rps"), 1), ratio(vals(s, "tls_pages", "rps"), direct_f),
                rng(ms(vals(s, "tls_pages", "cpu_us_per_req")), 2),
                sum(x or 0 for x in vals(s, "tls_pages", "connections")),
                sum(x or 0 for x in vals(s, "tls_pages", "failures")),
                c.get("fb_iframes_live"), c.get("fb_scripts_live"), c.get("plain_iframes_live"),
                c.get("plain_scripts_live"),
                rng(vals(s, "tls_connects", "conns_per_s"), 1), ratio(vals(s, "tls_connects", "conns_per_s"), direct_g),
                rng(ms(vals(s, "tls_connects", "cpu_us_per_req")), 2),
                sum(x or 0 for x in vals(s, "tls_connects", "failures"))))
        errs = [(s, k, r.get("errors")) for s in tls for k in ("tls_pages", "tls_connects", "tlscheck")
                for r in by.get((s, k), []) if r.get("errors")]
        for s, k, e in errs[:6]:
            w("- %s %s: %s" % (s, k, "; ".join(e)))
        w("")

    inspected = [s for s in ("direct", "calmpage-https", "privoxy-https", "mitmproxy") if by.get((s, "bulk_inspected"))]
    if inspected:
        direct_h = med(vals("direct", "bulk_inspected", "mibps"))
        w("## (h) the 256 MiB file over HTTPS through an inspected tunnel\n")
        w("Ratios divide by direct's median, %s MiB/s.\n" % fmt(direct_h))
        w("| system | MiB/s | ÷direct | per transfer |")
        w("|---|---|---|---|")
        for s in inspected:
            h = vals(s, "bulk_inspected", "mibps")
            w("| %s | %s | %s | %s |" % (s, rng(h), "%.2f" % (med(h) / direct_h) if (med(h) and direct_h) else "n/a",
                                         ", ".join(fmt(x) for x in h)))
        w("")


def merge(args):
    d = {}
    for x in args:
        if x.startswith("{"):
            try:
                d.update(json.loads(x))
            except ValueError:
                d.setdefault("unparsed", []).append(x)
        elif "=" in x:
            k, v = x.split("=", 1)
            try:
                d[k] = json.loads(v)
            except ValueError:
                d[k] = v
    print(json.dumps(d))


def chart_data(raw):
    recs = load(raw)
    systems = next((r for r in recs if r.get("kind") == "meta"), {}).get("systems", [])
    for s in systems:
        runs = [r for r in recs if r.get("system") == s and r.get("kind") == "wrk_c50"]
        rps = med([r.get("rps") for r in runs])
        cpu = med([r.get("cpu_us_per_req") for r in runs])
        print('"%s" %.0f %.1f' % (s, rps or 0, cpu or 0))


def cpu_per_request(wrk, extra):
    requests = json.loads(wrk).get("requests") or 0
    e = json.loads(extra)
    seconds = e["cpu_ticks"] / os.sysconf("SC_CLK_TCK")
    e["cpu_us_per_req"] = round(seconds * 1e6 / requests, 1) if requests else None
    print(json.dumps(e))


def wrk_summary(wrk):
    r = json.loads(wrk)
    errors = sum(r.get(k, 0) or 0 for k in ("err_connect", "err_read", "err_write", "err_status",
                                              "err_timeout"))
    print("rps=%s p50=%sus p99=%sus errs=%s" % (r.get("rps"), r.get("lat_p50_us"),
                                                 r.get("lat_p99_us"), errors))


def bulk(curl_line):
    try:
        code, size, seconds = curl_line.split()
        size, seconds = int(float(size)), float(seconds)
    except ValueError:
        code, size, seconds = "?", 0, 0.0
    whole = code == "200" and size == BULK_BYTES and seconds > 0
    print(json.dumps({"http_code": code, "size": size, "time_s": seconds,
                      "mibps": size / seconds / MIB if whole else None}))


def sequential(path):
    with open(path) as f:
        rows = [line.split() for line in f if line.strip()]
    ok = [r for r in rows if len(r) == 3 and r[0] == "200"]
    t = [float(r[2]) * 1000 for r in ok]
    print(json.dumps({"n": len(rows), "ok": len(ok), "median_ms": med(t),
                      "min_ms": min(t) if t else None, "bytes_each": int(ok[0][1]) if ok else None}))


def main():
    a = sys.argv[1:]
    if a and a[0] == "merge":
        merge(a[1:])
    elif len(a) == 2 and a[0] == "report":
        report(a[1])
    elif len(a) == 2 and a[0] == "chart-data":
        chart_data(a[1])
    elif a and a[0] == "list":
        print(json.dumps(a[1:]))
    elif a and a[0] == "text":
        print(json.dumps(dict(x.split("=", 1) for x in a[1:])))
    elif len(a) == 3 and a[0] == "cpu-per-request":
        cpu_per_request(a[1], a[2])
    elif len(a) == 2 and a[0] == "wrk-summary":
        wrk_summary(a[1])
    elif len(a) == 2 and a[0] == "bulk":
        bulk(a[1])
    elif len(a) == 2 and a[0] == "sequential":
        sequential(a[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
