#!/usr/bin/python3
"""Idle cost of panelmon on the splash screen and in the main menu, against a bare loop that only
sleeps the daemon's 100 ms poll period, all of them running at the same time.

Usage: bench/panelmon_idle.py [--daemon PANELMON_BIN[:NULL_PORT_BIN]]... [--floor FLOOR_BIN]
                              [--seconds N] [--runs N] [--max-ratio R]
(default: build/default/panelmon/panelmon with build/default/bench/panelmon_null_port, the floor
build/default/bench/panelmon_sleep_floor, 10 s a phase, one run, ratio 1.2). Runs with Debian's
python3 (it reuses the end-to-end test helpers). Give --daemon more than once to measure two builds
side by side in the same run. Exit status 1 when a daemon costs more than R times the floor (the
median of the runs).

In each phase (splash, then menu) every daemon is started afresh, on the emulated panel (walked
there by DIR/buttons, without its trace) and, when its null-port binary is given, on a port that
does nothing (bench/panelmon_null_port, walked there by its scripted presses); the floor runs
beside them, and all are measured over the same interval:
  cpu       the run time from /proc/PID/schedstat (nanoseconds) as a percentage of one core
  wakeups   voluntary context switches per second, from /proc/PID/status
  memory    VmRSS from /proc/PID/status and Pss from /proc/PID/smaps_rollup, at the end
  ratio     cpu over the floor's cpu
With the emulator every status read looks at the emulator's folder (one poll() of its watch) and,
when the folder changed, at DIR/buttons; on the hardware a status read is one port instruction.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from contextlib import ExitStack
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from panel_daemon import PanelDaemon, wait_for  # noqa: E402
from process_sample import memory, sample, usage  # noqa: E402

SPLASH = (" Morvane GX-710 ", "  System Ready  ")
MAIN_MENU_TOP = ("Version Menu    ", "Network Info    ")
# The null port's counters (see bench/panelmon_null_port.cpp): presses still to come.
PRESSES_LEFT = 6
# After the null port's last press: its screen has opened.
SETTLE = 1.5
PHASES = (("splash", ""), ("menu", "enter"))


def null_port_counts(path):
    data = path.read_bytes() if path.exists() else b""
    return [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data), 8)] \
        if len(data) == 64 else None


def start_emulated(stack, binary, presses):
    os.environ["PANELMON_BIN"] = binary
    daemon = stack.enter_context(PanelDaemon(stack.enter_context(tempfile.TemporaryDirectory()),
                                             trace=False))
    daemon.panel.wait_for_rows(*SPLASH)
    if presses:
        # Without a trace the press holds the button long enough for the 100 ms polling.
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows(*MAIN_MENU_TOP)
    return daemon.pid


def start_null_port(stack, binary, presses):
    os.environ["PANELMON_BIN"] = binary
    tmp = Path(stack.enter_context(tempfile.TemporaryDirectory()))
    counts = tmp / "counts"
    daemon = stack.enter_context(PanelDaemon(tmp, emulator=False, env={
        "PANELMON_PRESSES": presses, "PANELMON_COUNTS": str(counts)}))
    wait_for(lambda: (null_port_counts(counts) or [1] * 8)[PRESSES_LEFT] == 0,
             "the null port's presses")
    return daemon.pid


def measure_phase(daemons, floor, presses, seconds):
    """{name: (cpu %, wakeups a second, VmRSS, Pss)} of every process over one interval."""
    with ExitStack() as stack:
        pids = {}
        for label, binary, null_binary in daemons:
            pids[label + " emulator"] = start_emulated(stack, binary, presses)
            if null_binary:
                pids[label + " null port"] = start_null_port(stack, null_binary, presses)
        floor_process = subprocess.Popen([floor])
        stack.callback(floor_process.wait)
        stack.callback(floor_process.kill)
        pids["floor"] = floor_process.pid
        time.sleep(SETTLE)
        before = {name: sample(pid) for name, pid in pids.items()}
        time.sleep(seconds)
        after = {name: sample(pid) for name, pid in pids.items()}
        figures = {}
        for name, pid in pids.items():
            _, _, cpu, wakeups = usage(before[name], after[name])
            rss, pss = memory(pid)
            figures[name] = (cpu, wakeups, int(rss), int(pss))
        return figures


def parse_daemon(text, index):
    binary, _, null_binary = text.partition(":")
    return ("build %d" % index if index else "build", os.path.abspath(binary),
            os.path.abspath(null_binary) if null_binary else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", action="append",
                        help="PANELMON_BIN[:NULL_PORT_BIN], once per build to compare")
    parser.add_argument("--floor", default="build/default/bench/panelmon_sleep_floor")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--max-ratio", type=float, default=1.2)
    args = parser.parse_args()
    specs = args.daemon or ["build/default/panelmon/panelmon:build/default/bench/panelmon_null_port"]
    daemons = [parse_daemon(spec, i if len(specs) > 1 else 0) for i, spec in enumerate(specs, 1)]
    for label, binary, null_binary in daemons:
        print("%s: %s%s" % (label, binary, (" and " + null_binary) if null_binary else ""))
    floor = os.path.abspath(args.floor)
    over = []
    for phase, presses in PHASES:
        runs = [measure_phase(daemons, floor, presses, args.seconds) for _ in range(args.runs)]
        print("%s (%d run%s of %.0f s, median)" % (phase, args.runs, "s" * (args.runs > 1),
                                                   args.seconds))
        print("  %-22s %9s %10s %6s %10s %8s" % ("", "cpu", "wakeups/s", "ratio", "VmRSS kB",
                                                 "Pss kB"))
        floor_cpu = statistics.median(run["floor"][0] for run in runs)
        for name in runs[0]:
            cpu = statistics.median(run[name][0] for run in runs)
            wakeups = statistics.median(run[name][1] for run in runs)
            rss = statistics.median(run[name][2] for run in runs)
            pss = statistics.median(run[name][3] for run in runs)
            ratio = cpu / floor_cpu if floor_cpu > 0 else float("inf")
            print("  %-22s %7.4f %% %10.1f %6.2f %10.0f %8.0f" % (name, cpu, wakeups, ratio, rss,
                                                                   pss), flush=True)
            if name != "floor" and ratio > args.max_ratio:
                over.append("%s %s" % (phase, name))
    if over:
        print("more than %.2f times the floor: %s" % (args.max_ratio, ", ".join(over)))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
