#!/usr/bin/python3
"""Processor time of panelmon in every screen, on the emulated panel with a staged root whose /proc
files are this machine's own: the splash, the main menu, the version submenu and the firmware
version, the scrolling support text, the reboot question, the utilization screen and the three
network views.

Usage: bench/panelmon_screens_cpu.py [PANELMON_BIN] [--seconds N] [--limit PERCENT]
(default build/default/panelmon/panelmon, 10 s per screen, limit 0.5 % of one core). Runs with
Debian's python3 (it reuses the end-to-end test helpers). Exit status 1 when a screen is over the
limit.

For each screen a fresh daemon is walked there with the buttons, then measured over the interval:
utime+stime from /proc/PID/stat (clock ticks) and the run time from /proc/PID/schedstat
(nanoseconds), each as a percentage of one core, and voluntary context switches per second. The
emulator's trace is left out, so the figures hold the emulator's read of DIR/buttons at every
status read but not its tracing; on the hardware a status read is one port instruction.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from panel_daemon import PanelDaemon  # noqa: E402
from panel_screens import MAIN, NETWORK, SPLASH, VERSION, menu_rows, row  # noqa: E402
from process_sample import sample, usage  # noqa: E402


def press(daemon, *buttons):
    for button in buttons:
        daemon.panel.press(button)


def walk(daemon, menu, caption, then_enter=True):
    """Down from the top of menu to caption (presses long enough for the polling, no trace)."""
    press(daemon, *["down"] * menu.index(caption))
    daemon.panel.wait_for(lambda s: s.rows == menu_rows(menu, caption))
    if then_enter:
        press(daemon, "enter")


def to_main_menu(daemon):
    daemon.panel.wait_for_rows(*SPLASH)
    press(daemon, "enter")
    daemon.panel.wait_for_rows(row(MAIN[0]), row(MAIN[1]))


def network_view(entry, title):
    """title: how row 1 of the view starts (the first device of this machine's /proc/net/dev, or
    the text shown when it has none)."""
    def go(daemon):
        to_main_menu(daemon)
        walk(daemon, MAIN, "Network Info")
        daemon.panel.wait_for_rows(row(NETWORK[0]), row(NETWORK[1]))
        walk(daemon, NETWORK, entry)
        # The value row is written after the title: wait for both.
        daemon.panel.wait_for(lambda s: s.rows[0].startswith(title) and s.rows[1].strip())
    return go


def go_version(daemon):
    to_main_menu(daemon)
    press(daemon, "enter")
    daemon.panel.wait_for_rows(row(VERSION[0]), row(VERSION[1]))


def go_firmware(daemon):
    go_version(daemon)
    walk(daemon, VERSION, "Firmware Version")
    daemon.panel.wait_for(lambda s: s.rows[0] == "Firmware Version" and s.rows[1].startswith("2.00."))


def go_support(daemon):
    to_main_menu(daemon)
    walk(daemon, MAIN, "Support Info")
    daemon.panel.wait_for(lambda s: s.shift > 0)


def go_reboot(daemon):
    to_main_menu(daemon)
    walk(daemon, MAIN, "Reboot Firewall")
    daemon.panel.wait_for_rows("Reboot Firewall?", row("ESC=N  Enter=Y"))


def go_utilization(daemon):
    to_main_menu(daemon)
    walk(daemon, MAIN, "Utilization")
    daemon.panel.wait_for(lambda s: s.rows[0].startswith("CPU:"))


def first_device():
    with open("/proc/net/dev") as f:
        for line in f:
            if "eth" in line or "ppp0" in line:
                return line.partition(":")[0].strip()
    return None


FIRST_DEVICE = first_device()
if FIRST_DEVICE is None:
    sys.exit("this machine lists no eth or ppp0 interface in /proc/net/dev to show")

SCREENS = [
    ("splash", lambda d: d.panel.wait_for_rows(*SPLASH)),
    ("menu", to_main_menu),
    ("version menu", go_version),
    ("firmware", go_firmware),
    ("support", go_support),
    ("reboot?", go_reboot),
    ("utilization", go_utilization),
    ("data rates", network_view("Data Rates", FIRST_DEVICE + " Bps rate")),
    ("packet rates", network_view("Packet Rates", FIRST_DEVICE + " pps rate")),
    ("address", network_view("Address Info", "Device: " + FIRST_DEVICE)),
]


def stage(root):
    (root / "proc/net").mkdir(parents=True)
    (root / "etc/quarra").mkdir(parents=True)
    for name in ("stat", "meminfo", "net/dev"):
        (root / "proc" / name).symlink_to("/proc/" + name)
    (root / "etc/quarra/image_version").write_text("417\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/default/panelmon/panelmon")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--limit", type=float, default=0.5)
    args = parser.parse_args()
    os.environ["PANELMON_BIN"] = os.path.abspath(args.binary)
    over = []
    print("%-13s %7s %13s %13s %11s" % ("screen", "seconds", "cpu (ticks)", "cpu (sched)",
                                        "wakeups/s"))
    for name, go in SCREENS:
        with tempfile.TemporaryDirectory() as tmp:
            daemon = PanelDaemon(tmp, trace=False)
            stage(daemon.root)
            with daemon:
                go(daemon)
                before = sample(daemon.pid)
                time.sleep(args.seconds)
                after = sample(daemon.pid)
                daemon.terminate()
        elapsed, by_ticks, by_sched, wakeups = usage(before, after)
        print("%-13s %7.1f %11.3f %% %11.3f %% %11.1f" % (name, elapsed, by_ticks, by_sched,
                                                        wakeups))
        if max(by_ticks, by_sched) >= args.limit:
            over.append(name)
    if over:
        print("over %.2f %% of one core: %s" % (args.limit, ", ".join(over)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
