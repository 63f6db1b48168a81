#!/usr/bin/env python3
"""CPU time and memory of a proxy's process tree, read from /proc.

  proc_stats.py cpu PID                     utime+stime (clock ticks) of PID and its descendants
  proc_stats.py rss-sample PID SECONDS OUT  sample their summed RSS every 0.2 s, write JSON to OUT
"""
import json
import os
import sys
import time

def _children_map():
    ch = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                s = f.read()
            ppid = int(s[s.rindex(")") + 2:].split()[1])
            ch.setdefault(ppid, []).append(int(p))
        except (OSError, ValueError):
            pass
    return ch


def tree(pid):
    pid = int(pid)
    ch = _children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(ch.get(p, []))
    return out


def status_kb(pid, field):
    """Sum of one /proc/PID/status field (VmRSS, VmHWM, in kB) over the process tree."""
    tot = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        tot += int(line.split()[1])
        except OSError:
            pass
    return tot


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def cpu_ticks(pid):
    tot = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                s = f.read()
            fields = s[s.rindex(")") + 2:].split()
            tot += int(fields[11]) + int(fields[12])  # utime, stime (all threads)
        except (OSError, ValueError):
            pass
    return tot


def rss_sample(pid, seconds, out):
    end = time.monotonic() + float(seconds)
    mx, n, last = 0, 0, 0
    while time.monotonic() < end:
        last = rss_kb(pid)
        mx = max(mx, last)
        n += 1
        time.sleep(0.2)
    with open(out, "w") as f:
        json.dump({"rss_max_kb": mx, "rss_last_kb": last, "samples": n,
                   "hwm_kb": status_kb(pid, "VmHWM")}, f)


def main():
    a = sys.argv[1:]
    if len(a) == 2 and a[0] == "cpu":
        print(cpu_ticks(a[1]))
    elif len(a) == 4 and a[0] == "rss-sample":
        rss_sample(a[1], a[2], a[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
