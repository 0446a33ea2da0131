#!/usr/bin/python3
"""Idle cost of panelmon on the emulated panel: on the splash screen, then in the main menu.

Usage: bench/panelmon_idle.py [PANELMON_BIN] [--seconds N]   (default build/default/panelmon/panelmon,
10 s per phase). Runs with Debian's python3 (it reuses the end-to-end test helpers).

For each phase it reports, over the interval:
  cpu       utime+stime from /proc/PID/stat (clock ticks: 10 ms resolution) and the run time from
            /proc/PID/schedstat (nanoseconds), as a percentage of one core
  wakeups   voluntary context switches per second, from /proc/PID/status
  memory    VmRSS from /proc/PID/status and Pss from /proc/PID/smaps_rollup, at the end
With the emulator every status read opens and reads DIR/buttons and every port access appends a
line to DIR/trace when that exists; the trace is left out here, so the figures hold the emulator's
file reads but not its tracing. On the hardware a status read is one port instruction.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from panel_daemon import PanelDaemon  # noqa: E402

SPLASH = (" Morvane GX-710 ", "  System Ready  ")
MAIN_MENU_TOP = ("Version Menu    ", "Network Info    ")


def sample(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    with open("/proc/%d/schedstat" % pid) as f:
        run_ns = int(f.read().split()[0])
    status = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            status[name] = value.strip()
    return time.monotonic(), ticks, run_ns, int(status["voluntary_ctxt_switches"])


def memory(pid):
    rss = pss = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = line.split()[1]
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = line.split()[1]
    return rss, pss


def measure(name, pid, seconds):
    t0, ticks0, ns0, vol0 = sample(pid)
    time.sleep(seconds)
    t1, ticks1, ns1, vol1 = sample(pid)
    elapsed = t1 - t0
    tick = os.sysconf("SC_CLK_TCK")
    rss, pss = memory(pid)
    print("%-8s %5.1f s  cpu %.3f %% (ticks: %.2f %%)  wakeups %.1f/s  VmRSS %s kB  Pss %s kB" % (
        name, elapsed, 100.0 * (ns1 - ns0) / 1e9 / elapsed,
        100.0 * (ticks1 - ticks0) / tick / elapsed, (vol1 - vol0) / elapsed, rss, pss))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/default/panelmon/panelmon")
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    os.environ["PANELMON_BIN"] = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory() as tmp:
        with PanelDaemon(tmp, trace=False) as daemon:
            daemon.panel.wait_for_rows(*SPLASH)
            measure("splash", daemon.pid, args.seconds)
            # Without a trace the press holds the button long enough for the 100 ms polling.
            daemon.panel.press("enter")
            daemon.panel.wait_for_rows(*MAIN_MENU_TOP)
            measure("menu", daemon.pid, args.seconds)
            daemon.terminate()


if __name__ == "__main__":
    main()
