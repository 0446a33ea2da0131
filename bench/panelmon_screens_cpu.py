#!/usr/bin/python3
"""Processor time and memory of panelmon in every screen, on the emulated panel and on a port
that does nothing, and of LCDd with its client lcdproc showing the same figures, in the same run,
with a staged root whose /proc files are this machine's own: the splash, the main menu, the
version submenu and the firmware version, the scrolling support text, the reboot question, the
utilization screen and the three network views.

Usage: bench/panelmon_screens_cpu.py [PANELMON_BIN [NULL_PORT_BIN]] [--compare
       PANELMON_BIN:NULL_PORT_BIN] [--seconds N] [--limit PERCENT] [--max-ratio R]
       [--max-lcdd-ratio R] [--max-growth PERCENT] [--only SCREEN...]
(default build/default/panelmon/panelmon and build/default/bench/panelmon_null_port, 10 s per
screen and port, limit 0.5 % of one core, ratio 2, LCDd ratio 0.2, growth 10 %). Runs with
Debian's python3 (it reuses the end-to-end test helpers). --compare measures a second build (an
earlier one, say) beside the first, screen by screen. Exit status 1 when a screen on the emulator
is over the limit, a status screen (support, utilization, the network views) costs more than R
times as much on the emulator as on the do-nothing port, a status screen with a counterpart in
lcdproc costs more than the LCDd ratio times LCDd and lcdproc together, or the memory of a status
screen is more than the growth above the same daemon's on the splash screen (the first build
only).

For each screen and port a fresh daemon is walked there with the buttons, then measured over the
interval: the run time from /proc/PID/schedstat (nanoseconds) as a percentage of one core, and
voluntary context switches (wake-ups) per second.
- emulator: the real panelmon on PANELMON_EMULATOR, walked by DIR/buttons, each screen awaited in
  DIR/lcd. Its trace is left out: the figures hold what the emulator does at every bus cycle and
  status read, not its tracing.
  Its memory (Pss, from /proc/PID/smaps_rollup) is taken on the splash screen before the walk
  and at the end of the interval, in the same process.
- null port: bench/panelmon_null_port, the daemon's own code (RunDaemon of its library) on a
  PortIo that only counts and holds the buttons a script gives (300 ms each, 300 ms apart). It
  also reports the port accesses a second and a refresh (a refresh: a write of the value row, or
  one scrolling step); the daemon's accesses do not depend on the port it drives.
- LCDd: when Debian's lcdproc package is installed (it is not a dependency of the project), LCDd
  0.5 with the driver of Debian's /etc/LCDd.conf (curses, its output to /dev/null) on a 16x2
  display and its client lcdproc showing one screen, over an interval as long, the two processes'
  run times added, right before each status screen that has a counterpart: lcdproc's C screen
  (processor use) for the utilization screen, its I screen (the first interface's rates) for the
  network views.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from panel_daemon import PanelDaemon, wait_for  # noqa: E402
from panel_screens import MAIN, NETWORK, SPLASH, VERSION, menu_rows, row  # noqa: E402
from process_sample import memory, sample, usage  # noqa: E402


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

# (name, the walk on the emulator, the same walk as presses for the null port, a status screen)
SCREENS = [
    ("splash", lambda d: d.panel.wait_for_rows(*SPLASH), "", False),
    ("menu", to_main_menu, "enter", False),
    ("version menu", go_version, "enter enter", False),
    ("firmware", go_firmware, "enter enter down enter", False),
    ("support", go_support, "enter down down down enter", True),
    ("reboot?", go_reboot, "enter down down down down enter", False),
    ("utilization", go_utilization, "enter down down enter", True),
    ("data rates", network_view("Data Rates", FIRST_DEVICE + " Bps rate"),
     "enter down enter enter", True),
    ("packet rates", network_view("Packet Rates", FIRST_DEVICE + " pps rate"),
     "enter down enter down enter", True),
    ("address", network_view("Address Info", "Device: " + FIRST_DEVICE),
     "enter down enter down down enter", True),
]

# lcdproc's screen that shows what a status screen shows.
LCDPROC_SCREEN = {"utilization": "C", "data rates": "I", "packet rates": "I", "address": "I"}

# The null port's counters (see bench/panelmon_null_port.cpp).
OUTS, INS, STATUS_READS, BUS_CYCLES, ROW2_WRITES, SHIFTS, PRESSES_LEFT, PID = range(8)
# After the last press: the screen has opened and drawn its first figures.
SETTLE = 2.5


def stage(root):
    (root / "proc/net").mkdir(parents=True)
    (root / "etc/quarra").mkdir(parents=True)
    for name in ("stat", "meminfo", "net/dev"):
        (root / "proc" / name).symlink_to("/proc/" + name)
    (root / "etc/quarra/image_version").write_text("417\n")


def read_counts(path):
    data = path.read_bytes() if path.exists() else b""
    return struct.unpack("<8Q", data) if len(data) == 64 else None


def on_emulator(binary, go, seconds):
    """usage() of the interval, and the daemon's Pss (kB) on the splash and at the end."""
    os.environ["PANELMON_BIN"] = binary
    with tempfile.TemporaryDirectory() as tmp:
        daemon = PanelDaemon(tmp, trace=False)
        stage(daemon.root)
        with daemon:
            daemon.panel.wait_for_rows(*SPLASH)
            time.sleep(SETTLE)
            idle_pss = int(memory(daemon.pid)[1])
            go(daemon)
            before = sample(daemon.pid)
            time.sleep(seconds)
            after = sample(daemon.pid)
            pss = int(memory(daemon.pid)[1])
            daemon.terminate()
    return usage(before, after), idle_pss, pss


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lcdd_driver():
    """The driver of Debian's LCDd configuration (curses when it names none)."""
    try:
        with open("/etc/LCDd.conf") as f:
            for line in f:
                if line.startswith("Driver="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "curses"


def on_lcdd(screen, seconds):
    """(cpu %, wakeups a second, Pss kB) of LCDd and lcdproc together, lcdproc showing screen."""
    with tempfile.TemporaryDirectory() as tmp:
        port, driver = free_port(), lcdd_driver()
        server_conf, client_conf = Path(tmp) / "LCDd.conf", Path(tmp) / "lcdproc.conf"
        server_conf.write_text(
            "[server]\nDriverPath=/usr/lib/%s/lcdproc/\nDriver=%s\nBind=127.0.0.1\nPort=%d\n"
            "ReportLevel=1\nReportToSyslog=no\nUser=root\nForeground=yes\nServerScreen=no\n"
            "[%s]\nSize=16x2\n" % (multiarch(), driver, port, driver))
        client_conf.write_text("[lcdproc]\nReportToSyslog=false\n[Iface]\nInterface0=%s\n"
                               "Alias0=%s\nunit=byte\n" % (FIRST_DEVICE, FIRST_DEVICE))
        env = dict(os.environ, TERM=os.environ.get("TERM", "xterm"))
        with open(os.devnull, "w") as null:
            server = subprocess.Popen(["LCDd", "-c", str(server_conf), "-f"], stdin=subprocess.DEVNULL,
                                      stdout=null, stderr=null, env=env)
            client = None
            try:
                wait_for(lambda: listening(port), "LCDd to listen")
                client = subprocess.Popen(["lcdproc", "-c", str(client_conf), "-s", "127.0.0.1",
                                           "-p", str(port), "-f", screen], stdout=null,
                                          stderr=null)
                time.sleep(SETTLE)
                before = (sample(server.pid), sample(client.pid))
                time.sleep(seconds)
                after = (sample(server.pid), sample(client.pid))
                pss = int(memory(server.pid)[1]) + int(memory(client.pid)[1])
            finally:
                for process in (client, server):
                    if process is not None:
                        process.kill()
                        process.wait()
    server_use, client_use = usage(before[0], after[0]), usage(before[1], after[1])
    return server_use[2] + client_use[2], server_use[3] + client_use[3], pss


def multiarch():
    return subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                          text=True).stdout.strip() or "x86_64-linux-gnu"


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def on_null_port(binary, presses, seconds):
    os.environ["PANELMON_BIN"] = binary
    with tempfile.TemporaryDirectory() as tmp:
        counts_path = Path(tmp) / "counts"
        daemon = PanelDaemon(tmp, emulator=False, env={"PANELMON_PRESSES": presses,
                                                       "PANELMON_COUNTS": str(counts_path)})
        stage(daemon.root)
        with daemon:
            wait_for(lambda: (read_counts(counts_path) or [1] * 8)[PRESSES_LEFT] == 0,
                     "the null port's presses")
            time.sleep(SETTLE)
            counts0, before = read_counts(counts_path), sample(daemon.pid)
            time.sleep(seconds)
            counts1, after = read_counts(counts_path), sample(daemon.pid)
            daemon.terminate()
    delta = [b - a for a, b in zip(counts0, counts1)]
    return usage(before, after), delta


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/default/panelmon/panelmon")
    parser.add_argument("null_binary", nargs="?", default="build/default/bench/panelmon_null_port")
    parser.add_argument("--compare", help="PANELMON_BIN:NULL_PORT_BIN of a second build")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--limit", type=float, default=0.5)
    parser.add_argument("--max-ratio", type=float, default=2.0)
    parser.add_argument("--max-lcdd-ratio", type=float, default=0.2)
    parser.add_argument("--max-growth", type=float, default=10.0)
    parser.add_argument("--only", nargs="*", help="screens to measure (names as printed)")
    args = parser.parse_args()
    builds = [("", os.path.abspath(args.binary), os.path.abspath(args.null_binary))]
    if args.compare:
        other, _, other_null = args.compare.partition(":")
        builds = [("now", builds[0][1], builds[0][2]),
                  ("compared", os.path.abspath(other), os.path.abspath(other_null))]
    screens = [s for s in SCREENS if not args.only or s[0] in args.only]

    with_lcdd = bool(shutil.which("LCDd") and shutil.which("lcdproc"))
    if not with_lcdd:
        print("LCDd and lcdproc are not installed (apt-get install lcdproc): no comparison")

    over, costly, heavy, grown = [], [], [], []
    print("%-22s | %-19s | %-19s | %5s | %-21s | %5s | %-16s" % (
        "", "emulator", "null port", "ratio", "port accesses", "LCDd", "Pss kB, emulator"))
    print("%-22s | %8s %10s | %8s %10s | %5s | %8s %12s | %5s | %7s %8s" % (
        "screen", "cpu", "wakeups/s", "cpu", "wakeups/s", "", "a second", "a refresh",
        "ratio", "splash", "screen"))
    for name, go, presses, status in screens:
        # Measured right before the screen, so that both meet the same load on the machine.
        reference = None
        if with_lcdd and name in LCDPROC_SCREEN:
            reference = on_lcdd(LCDPROC_SCREEN[name], args.seconds)
            print("%-22s | %6.3f %% %10.1f | LCDd (%s) and lcdproc's %s screen, Pss %d kB" % (
                "LCDd", reference[0], reference[1], lcdd_driver(), LCDPROC_SCREEN[name],
                reference[2]), flush=True)
        for label, binary, null_binary in builds:
            (elapsed, _, emulated, emulated_wakeups), idle_pss, pss = on_emulator(
                binary, go, args.seconds)
            (elapsed, _, bare, bare_wakeups), delta = on_null_port(null_binary, presses,
                                                                   args.seconds)
            accesses = delta[OUTS] + delta[INS]
            refreshes = delta[ROW2_WRITES] + delta[SHIFTS]
            ratio = emulated / bare if bare > 0 else float("inf")
            lcdd_ratio = emulated / reference[0] if reference else None
            print("%-22s | %6.3f %% %10.1f | %6.3f %% %10.1f | %5.2f | %8.1f %12s | %5s | %7d %8d"
                  % ((name + " " + label).strip(), emulated, emulated_wakeups, bare, bare_wakeups,
                     ratio, accesses / elapsed,
                     "%.1f" % (accesses / refreshes) if refreshes else "-",
                     "%.2f" % lcdd_ratio if lcdd_ratio is not None else "-", idle_pss, pss),
                  flush=True)
            if label == "compared":
                continue
            if emulated >= args.limit:
                over.append(name)
            if status and ratio > args.max_ratio:
                costly.append(name)
            if lcdd_ratio is not None and lcdd_ratio > args.max_lcdd_ratio:
                heavy.append(name)
            if status and pss > idle_pss * (1 + args.max_growth / 100):
                grown.append(name)
    if over:
        print("over %.2f %% of one core on the emulator: %s" % (args.limit, ", ".join(over)))
    if costly:
        print("more than %.1f times the null port on the emulator: %s" % (args.max_ratio,
                                                                          ", ".join(costly)))
    if heavy:
        print("more than %.2f times LCDd with lcdproc: %s" % (args.max_lcdd_ratio,
                                                              ", ".join(heavy)))
    if grown:
        print("memory more than %.0f %% above the splash screen's: %s" % (args.max_growth,
                                                                         ", ".join(grown)))
    return 1 if over or costly or heavy or grown else 0


if __name__ == "__main__":
    sys.exit(main())
