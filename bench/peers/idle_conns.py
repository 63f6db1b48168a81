#!/usr/bin/env python3
"""Opens many idle client connections to a proxy and reports what it did with them.

  idle_conns.py HOST PORT N HOLD [PID]   open N connections, hold them HOLD s, print JSON
                                         (with PID: the proxy's RSS before and while held)

Only loopback addresses are contacted: any other host is refused.
"""
import json
import re
import socket
import subprocess
import sys
import time

from proc_stats import rss_kb, tree

def is_loopback(host):
    try:
        infos = socket.getaddrinfo(host, None)
    except socket.gaierror:
        return False
    for fam, _, _, _, sa in infos:
        a = sa[0]
        if fam == socket.AF_INET and not a.startswith("127."):
            return False
        if fam == socket.AF_INET6 and a != "::1":
            return False
    return True


def idle_conns(host, port, n, hold, pid=None):
    if not is_loopback(host):
        raise SystemExit("refusing non-loopback host %s" % host)
    port, n, hold = int(port), int(n), float(hold)
    n = min(n, 5000)
    hold = min(hold, 60.0)
    res = {"requested": n, "hold_s": hold}
    if pid:
        res["rss_before_kb"] = rss_kb(pid)
    socks, failed = [], 0
    t0 = time.monotonic()
    for _ in range(n):
        s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(2.0)
        try:
            s.connect((host, port))
            socks.append(s)
        except OSError:
            failed += 1
            s.close()
        if time.monotonic() - t0 > 30:
            break
    res["opened"] = len(socks)
    res["connect_failed"] = failed
    res["open_time_s"] = round(time.monotonic() - t0, 3)
    deadline = time.monotonic() + hold
    peak = 0
    while time.monotonic() < deadline:
        time.sleep(0.25)
        if pid:
            peak = max(peak, rss_kb(pid))
    if pid:
        res["rss_held_kb"] = rss_kb(pid)
        res["rss_held_peak_kb"] = peak
    # How many of the sockets the proxy itself accepted: sockets still in the
    # kernel's accept queue have no owning process in ss's output.
    if pid:
        try:
            out = subprocess.run(["ss", "-tnpH", "state", "established", "( sport = :%d )" % port],
                                 capture_output=True, text=True, timeout=20).stdout
            pids = set(str(p) for p in tree(pid))
            n_acc = 0
            for line in out.splitlines():
                owners = set(re.findall(r"pid=(\d+)", line))
                if owners & pids:
                    n_acc += 1
            res["accepted_by_proxy"] = n_acc
        except (OSError, subprocess.SubprocessError) as e:
            res["accepted_by_proxy_error"] = str(e)
    silent = replied = closed = 0
    first_reply = None
    for s in socks:
        s.setblocking(False)  # with a timeout set, Python would poll() before recv()
        try:
            d = s.recv(128, socket.MSG_PEEK)
            if d:
                replied += 1  # proxy answered without a request (e.g. a 503) — maybe closed too
                if first_reply is None:
                    first_reply = d.split(b"\r\n")[0].decode("latin-1")
            else:
                closed += 1
        except BlockingIOError:
            silent += 1
        except OSError:
            closed += 1
    res["still_open_after_hold"] = silent
    res["replied_unasked"] = replied
    res["closed_by_peer"] = closed
    if first_reply:
        res["first_reply"] = first_reply
    for s in socks:
        s.close()
    print(json.dumps(res))


def main():
    a = sys.argv[1:]
    if len(a) not in (4, 5):
        sys.exit(__doc__)
    idle_conns(a[0], a[1], a[2], a[3], a[4] if len(a) > 4 and a[4] else None)


if __name__ == "__main__":
    main()
