"""Pictures of every front-panel screen, drawn from the real panelmon on the emulated panel.

    python3 scripts/gallery.py OUTDIR      (PANELMON_BIN and PANELVIEW_BIN name the programs)

The daemon runs against a staged root with made-up figures and in a network namespace of its
own, where eth0 and eth1 carry fixed addresses, so that every run draws the same pictures. The
walk presses the buttons as an operator would, waits for each screen to be drawn whole and
writes one SVG of it with `panelview --svg`. OUTDIR ends up holding exactly these pictures.
With GALLERY_LCD_DIR set, the emulator's lcd file that each picture was drawn from is kept there
as NAME.lcd, so that a test can hold the pictures against the states they show.

Figures that take time into account are kept steady: the processor counters advance by the same
ticks at every rewrite of proc/stat, so every interval shows the same share, and the interface
counters follow the wall clock at fixed rates chosen in the middle of a display unit ("3M"), so
that only an interval far off the usual second (the first one after a screen opens) shows
another text; a picture is taken only of the exact rows expected. The support pictures show the
build's support contacts: the checked-in ones are those of the default build settings.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))

from panel_daemon import PanelDaemon, wait_for  # noqa: E402
from panel_emu import parse_lcd  # noqa: E402
from panel_screens import (MAIN, NETWORK, SPLASH, VERSION, long_escape, menu_rows,  # noqa: E402
                           row, wait_menu)

DEADLINE = 60.0
REWRITE = 0.01
MIB = 1 << 20

IMAGE_VERSION = "1187"
MEMINFO = "MemTotal:        1017856 kB\nMemFree:          301240 kB\n" \
          "MemAvailable:     590356 kB\nBuffers:           40112 kB\nCached:           231020 kB\n"
# user nice system idle iowait irq softirq steal: 740 busy and 1260 idle ticks a step, 37 %.
CPU_START = (412000, 1200, 98000, 3100000, 5200, 0, 3100, 0)
CPU_STEP = (540, 0, 200, 1260, 0, 0, 0, 0)
# eth0: 3 MiB/s in, 2 MiB/s out, in packets of 1 kB.
ETH0_START = (81234567890, 61234567, 23456789012, 20123456)
ETH0_RATES = (3 * MIB, 3 * 1024, 2 * MIB, 2 * 1024)
ETH1_COUNTERS = (9876543210, 7654321, 1234567890, 2345678)
ADDRESSES = {"eth0": "192.168.1.1", "eth1": "203.0.113.2"}

NETDEV_HEADER = (
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n")

NAMESPACE_SETUP = """set -e
ip link add eth0 type veth peer name eth1
ip addr add %s/24 dev eth0
ip addr add %s/24 dev eth1
ip link set eth0 up
ip link set eth1 up
exec "$@"
""" % (ADDRESSES["eth0"], ADDRESSES["eth1"])


def netdev_line(name, rx_bytes, rx_packets, tx_bytes, tx_packets):
    return ("%6s:%14d %10d    0    0    0     0          0         0 %14d %10d    0    0    0"
            "     0       0          0\n" % (name, rx_bytes, rx_packets, tx_bytes, tx_packets))


def put(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name("." + path.name + ".new")
    temporary.write_text(text)
    os.replace(temporary, path)


class Figures:
    """Keeps rewriting proc/stat and proc/net/dev of the staged root."""

    def __init__(self, root):
        self.root = root
        self.steps = 0
        self.start = time.time()
        self.stopped = threading.Event()
        put(root / "proc/meminfo", MEMINFO)
        put(root / "etc/quarra/image_version", IMAGE_VERSION + "\n")
        self.write()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def write(self):
        cpu = [start + self.steps * step for start, step in zip(CPU_START, CPU_STEP)]
        put(self.root / "proc/stat", "cpu  %s 0 0\ncpu0 %s 0 0\nintr 0\n" %
            (" ".join(map(str, cpu)), " ".join(map(str, cpu))))
        elapsed = time.time() - self.start
        eth0 = [start + int(rate * elapsed) for start, rate in zip(ETH0_START, ETH0_RATES)]
        put(self.root / "proc/net/dev", NETDEV_HEADER + netdev_line("lo", 5000, 50, 5000, 50) +
            netdev_line("eth0", *eth0) + netdev_line("eth1", *ETH1_COUNTERS))
        self.steps += 1

    def run(self):
        while not self.stopped.wait(REWRITE):
            self.write()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()
        return False


class Camera:
    """Waits for a screen and draws the very state it waited for."""

    def __init__(self, daemon, panelview, outdir, lcd_dir=None):
        self.daemon = daemon
        self.panelview = panelview
        self.outdir = outdir
        self.lcd_dir = lcd_dir
        self.taken = []

    def snap(self, name, row1, row2, shift=0, cursor=False, address=None):
        """Waits until the panel shows exactly these rows and cursor, then draws name.svg."""
        def matches(state):
            return (state.rows == (row(row1), row(row2)) and state.shift == shift
                    and state.display and state.cursor == cursor and state.blink == cursor
                    and (address is None or state.address == address))

        deadline = time.monotonic() + DEADLINE
        while True:
            # One whole state, the very one drawn below.
            text = self.daemon.panel.read_text() or ""
            state = parse_lcd(text)
            if state is not None and matches(state):
                break
            if time.monotonic() > deadline:
                raise SystemExit("gallery: %s never appeared; the panel shows %r" %
                                 (name, state.text if state else None))
            time.sleep(0.02)
        with tempfile.TemporaryDirectory() as held:
            Path(held, "lcd").write_text(text, encoding="ascii")
            subprocess.run([self.panelview, "--svg", str(self.outdir / (name + ".svg")), held],
                           check=True)
        if self.lcd_dir is not None:
            (self.lcd_dir / (name + ".lcd")).write_text(text, encoding="ascii")
        self.taken.append(name)

    def menu(self, name, menu, caption):
        wait_menu(self.daemon, menu, caption)
        rows = menu_rows(menu, caption)
        self.snap(name, rows[0], rows[1], cursor=True,
                  address=0 if menu.index(caption) == 0 else 40)


def down(daemon):
    daemon.panel.press("down")


def leave_device_screen(daemon, caption):
    """From a device screen opened at caption back to the network submenu with caption selected."""
    long_escape(daemon, menu_rows(NETWORK, caption))
    wait_menu(daemon, NETWORK, caption)


def walk(daemon, camera):
    panel = daemon.panel
    camera.snap("splash", *SPLASH)
    panel.press("enter")

    camera.menu("main-version-menu", MAIN, "Version Menu")
    panel.press("enter")
    camera.menu("version-hardware-model", VERSION, "Hardware Model")
    panel.press("enter")
    camera.snap("hardware-model", "Hardware Model", "GX-710")
    panel.press("escape")
    wait_menu(daemon, VERSION, "Hardware Model")
    down(daemon)
    camera.menu("version-firmware-version", VERSION, "Firmware Version")
    panel.press("enter")
    camera.snap("firmware-version", "Firmware Version", "2.00." + IMAGE_VERSION)
    panel.press("escape")
    wait_menu(daemon, VERSION, "Firmware Version")
    down(daemon)
    camera.menu("version-loader-version", VERSION, "Loader Version")
    panel.press("enter")
    camera.snap("not-implemented", "Not implemented", "")
    panel.press("escape")
    wait_menu(daemon, VERSION, "Loader Version")
    down(daemon)
    camera.menu("version-serial-number", VERSION, "Serial Number")
    panel.press("escape")

    wait_menu(daemon, MAIN, "Version Menu")
    down(daemon)
    camera.menu("main-network-info", MAIN, "Network Info")
    panel.press("enter")
    camera.menu("network-data-rates", NETWORK, "Data Rates")
    panel.press("enter")
    camera.snap("data-rates", "eth0 Bps rate", "r:   3M t:   2M")
    # These screens leave at once on Escape, so the press that is sure to be seen whole is one
    # held until the submenu has redrawn; the submenu waits it out.
    leave_device_screen(daemon, "Data Rates")
    down(daemon)
    camera.menu("network-packet-rates", NETWORK, "Packet Rates")
    panel.press("enter")
    camera.snap("packet-rates", "eth0 pps rate", "r:   3k t:   2k")
    leave_device_screen(daemon, "Packet Rates")
    down(daemon)
    camera.menu("network-address-info", NETWORK, "Address Info")
    panel.press("enter")
    camera.snap("address-eth0", "Device: eth0", ADDRESSES["eth0"])
    # The device screen steps at every poll that sees Down held; with two devices a long hold
    # cannot go past the second.
    daemon.hold_seen("down")
    panel.release()
    camera.snap("address-eth1", "Device: eth1", ADDRESSES["eth1"])
    leave_device_screen(daemon, "Address Info")
    panel.press("escape")
    wait_menu(daemon, MAIN, "Network Info")

    down(daemon)
    camera.menu("main-utilization", MAIN, "Utilization")
    panel.press("enter")
    camera.snap("utilization-wait", "Please wait...", "")
    camera.snap("utilization", "CPU:  37%", "RAM:  42% used")
    long_escape(daemon, menu_rows(MAIN, "Utilization"))
    wait_menu(daemon, MAIN, "Utilization")
    down(daemon)
    camera.menu("main-support-info", MAIN, "Support Info")
    panel.press("enter")
    # The rows come from build settings; the first rest, 20 cells along, has them written whole.
    rest = panel.wait_for(lambda s: s.shift == 20 and s.display and not s.cursor)
    camera.snap("support-shifted", *rest.rows, shift=20)
    # The next rest is the window back where it started, after a full turn of the rows.
    camera.snap("support", rest.full_rows[0][:16], rest.full_rows[1][:16])
    panel.press("escape")

    wait_menu(daemon, MAIN, "Support Info")
    down(daemon)
    camera.menu("main-reboot-firewall", MAIN, "Reboot Firewall")
    panel.press("enter")
    camera.snap("reboot-question", "Reboot Firewall?", "ESC=N  Enter=Y")
    panel.press("enter")
    camera.snap("rebooting", "Rebooting...", "")


def namespace_prefix(setup):
    """A command that runs the daemon in a network namespace of its own, set up by setup."""
    for unshare in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        probe = subprocess.run(unshare + ["sh", "-c", "ip link add eth0 type veth peer name eth1"],
                               capture_output=True)
        if probe.returncode == 0:
            return unshare + ["sh", str(setup)]
    raise SystemExit("gallery: needs a network namespace with veth interfaces (unshare -n, or "
                     "unshare -r -n without root) and ip; %s" %
                     probe.stderr.decode(errors="replace").strip())


def main(argv):
    if len(argv) != 2:
        raise SystemExit("usage: gallery.py OUTDIR")
    outdir = Path(argv[1])
    for program in ("PANELMON_BIN", "PANELVIEW_BIN"):
        if not os.environ.get(program):
            raise SystemExit("gallery: %s must name the program" % program)
    panelview = os.environ["PANELVIEW_BIN"]
    with tempfile.TemporaryDirectory(prefix="panel-gallery.") as work:
        work = Path(work)
        setup = work / "netns-setup.sh"
        setup.write_text(NAMESPACE_SETUP)
        drawn = work / "pictures"
        drawn.mkdir()
        daemon = PanelDaemon(work / "run", command_prefix=namespace_prefix(setup))
        reboot = daemon.root / "sbin/reboot"
        put(reboot, "#!/bin/sh\nexit 0\n")
        reboot.chmod(0o755)
        lcd_dir = os.environ.get("GALLERY_LCD_DIR")
        if lcd_dir:
            Path(lcd_dir).mkdir(parents=True, exist_ok=True)
        camera = Camera(daemon, panelview, drawn, Path(lcd_dir) if lcd_dir else None)
        with Figures(daemon.root), daemon:
            walk(daemon, camera)
            # The confirmed reboot replaced the daemon with the staged sbin/reboot.
            wait_for(lambda: not daemon.running(), "the staged reboot to end", DEADLINE)

        outdir.mkdir(parents=True, exist_ok=True)
        for old in outdir.glob("*.svg"):
            if not (drawn / old.name).exists():
                old.unlink()
        for picture in sorted(drawn.glob("*.svg")):
            shutil.copyfile(picture, outdir / picture.name)
    print("gallery: %d pictures in %s" % (len(camera.taken), outdir))


if __name__ == "__main__":
    main(sys.argv)
