#!/usr/bin/python3
"""Idle cost of panelmon on the emulated panel: on the splash screen, then in the main menu.

Usage: bench/panelmon_idle.py [PANELMON_BIN] [--seconds N]   (default build/default/panelmon/panelmon,
10 s per phase). Runs with Debian's python3 (it reuses the end-to-end test helpers).

For each phase it reports, over the interval:
  cpu       utime+stime from /proc/PID/stat (clock ticks: 10 ms resolution) and the run time from
            /proc/PID/schedstat (nanoseconds), as a percentage of one core
  wakeups   voluntary context switches per second, from /proc/PID/status
  memory    VmRSS from /proc/PID/status and Pss from /proc/PID/smaps_rollup, at the end
With the emulator every status read looks at DIR/buttons (one fstat of a kept descriptor) and every
port access appends a line to DIR/trace when that exists; the trace is left out here, so the
figures hold the emulator's look at the buttons but not its tracing. On the hardware a status read
is one port instruction. bench/panelmon_screens_cpu.py measures the same screens on a port that
does nothing beside it.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from panel_daemon import PanelDaemon  # noqa: E402
from process_sample import memory, sample, usage  # noqa: E402

SPLASH = (" Morvane GX-710 ", "  System Ready  ")
MAIN_MENU_TOP = ("Version Menu    ", "Network Info    ")


def measure(name, pid, seconds):
    before = sample(pid)
    time.sleep(seconds)
    elapsed, by_ticks, by_sched, wakeups = usage(before, sample(pid))
    rss, pss = memory(pid)
    print("%-8s %5.1f s  cpu %.3f %% (ticks: %.2f %%)  wakeups %.1f/s  VmRSS %s kB  Pss %s kB" % (
        name, elapsed, by_sched, by_ticks, wakeups, rss, pss))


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
