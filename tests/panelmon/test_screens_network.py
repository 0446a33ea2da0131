"""The network screens end to end: the submenu, the rate views over a staged proc/net/dev that the
test advances, stepping through the devices, and the address view of a real interface inside a
network namespace of the test's own."""

import math
import os
import re
import shutil
import statistics
import subprocess
import threading
import time

import pytest

from bus_trace import parse, row_writes
from panel_daemon import PanelDaemon, wait_for
from panel_screens import MAIN, NETWORK, long_escape, menu_rows, open_screen, row, wait_menu

HEADER = ("Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
          "errs drop fifo colls carrier compressed\n")


def netdev_line(name, rx_bytes=0, rx_packets=0, tx_bytes=0, tx_packets=0):
    """One line as the kernel writes it: a wide receive counter reaches the colon."""
    return "%6s:%8d %7d    0    0    0     0          0         0 %8d %7d    0    0    0     0" \
           "       0          0\n" % (name, rx_bytes, rx_packets, tx_bytes, tx_packets)


def put(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".new")
    temporary.write_text(text)
    os.replace(temporary, path)


class Traffic:
    """Keeps rewriting proc/net/dev with eth0's counters growing at fixed rates of wall-clock
    time, so every interval the daemon measures carries the same rates however the writes fall."""

    def __init__(self, path, lines_before, lines_after, rates):
        self.path, self.before, self.after, self.rates = path, lines_before, lines_after, rates
        self.start = time.time()
        self.stopped = threading.Event()
        self.write()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def write(self):
        elapsed = time.time() - self.start
        counters = [1000 + int(rate * elapsed) for rate in self.rates]
        put(self.path, HEADER + self.before + netdev_line("eth0", *counters) + self.after)

    def run(self):
        while not self.stopped.wait(0.05):
            self.write()

    def stop(self):
        self.stopped.set()
        self.thread.join()


RATE_FIELD = r"[ \d-]{4}[\dkMG]"


def rate_fields(state):
    """The receive and transmit fields of the rate row, or None when row 2 is no rate row."""
    match = re.fullmatch(r"r:(%s) t:(%s) " % (RATE_FIELD, RATE_FIELD), state.rows[1])
    return match and match.groups()


def test_rate_views_show_the_units_of_the_traffic(tmp_path):
    daemon = PanelDaemon(tmp_path)
    before = netdev_line("lo", 500, 5, 500, 5)
    # Only two devices, so that a Down or Up held through the redraw cannot step further.
    after = netdev_line("eth1", 123456789012, 999, 5, 5) + netdev_line("ppp1")
    # bytes: 200 kB/s in, 10 MB/s out; packets: 40/s in, 3000/s out
    traffic = Traffic(daemon.root / "proc/net/dev", before, after,
                      (200_000, 40, 10_000_000, 3000))
    try:
        with daemon:
            open_screen(daemon, MAIN, "Network Info")
            wait_menu(daemon, NETWORK, "Data Rates")
            daemon.panel.press("enter")
            state = daemon.panel.wait_for(lambda s: s.rows[0] == row("eth0 Bps rate") and
                                          (rate_fields(s) or ("",))[0].endswith("k") and
                                          rate_fields(s)[1].endswith("M"))
            assert (state.cursor, state.display) == (False, True)

            # The idle interface next to it, whose counter is wider than its column.
            daemon.hold_seen("down")
            daemon.panel.release()
            daemon.panel.wait_for_rows(row("eth1 Bps rate"), row("r:    0 t:    0"))
            daemon.hold_seen("up")
            daemon.panel.release()
            daemon.panel.wait_for(lambda s: s.rows[0] == row("eth0 Bps rate") and
                                  rate_fields(s) and rate_fields(s)[1].endswith("M"))

            long_escape(daemon, menu_rows(NETWORK, "Data Rates"))
            wait_menu(daemon, NETWORK, "Data Rates")
            daemon.panel.press("down")
            daemon.panel.press("enter")
            daemon.panel.wait_for(
                lambda s: s.rows[0] == row("eth0 pps rate") and rate_fields(s) and
                re.fullmatch(r" {2,3}\d{2}", rate_fields(s)[0]) and
                re.fullmatch(r" {3}[23]k", rate_fields(s)[1]))

            # Counters reset: that interval is 0, never a negative figure.
            traffic.stop()
            put(daemon.root / "proc/net/dev", HEADER + before + netdev_line("eth0", 5, 1, 5, 1) +
                after)
            daemon.panel.wait_for_rows(row("eth0 pps rate"), row("r:    0 t:    0"))
            assert daemon.running()
    finally:
        traffic.stop()


def shown_rate(value):
    """A rate as the panel writes it: above 1024 in the next binary unit, rounded half away from
    zero, right-aligned in five cells."""
    suffix = ""
    for unit, size in (("G", 1 << 30), ("M", 1 << 20), ("k", 1 << 10)):
        if value > size:
            value, suffix = value / size, unit
            break
    return ("%d%s" % (math.floor(value + 0.5), suffix)).rjust(5)


def value_writes(daemon):
    """The rate rows written so far (the menus before the screen write row 2 as well)."""
    return [write for write in
            row_writes(parse(daemon.panel.trace_path.read_text().splitlines()), 40)
            if write[2].startswith("r:")]


IDLE = "r:    0 t:    0"


@pytest.mark.parametrize("entry, deltas", [
    ("Data Rates", (200_000, 10_000_000)),
    ("Packet Rates", (40, 3000)),
    ("Data Rates", (700, 5_000_000_000)),
], ids=["bytes", "packets", "bytes-small-and-giga"])
def test_rate_row_is_the_staged_difference_over_the_measured_interval(tmp_path, entry, deltas):
    """One step of the counters between two readings. The daemon stamps each reading between its
    last poll of the buttons and the move to row 2 (both in the trace), so the interval it
    divides by is known to a few milliseconds, and the row must be the text of one of those."""
    daemon = PanelDaemon(tmp_path)
    dev = daemon.root / "proc/net/dev"
    base = (1000, 10, 2000, 20)
    put(dev, HEADER + netdev_line("lo", 7, 7, 7, 7) + netdev_line("eth0", *base))
    rx, tx = deltas
    stepped = ((base[0] + rx, base[1], base[2] + tx, base[3]) if entry == "Data Rates"
               else (base[0], base[1] + rx, base[2], base[3] + tx))
    with daemon:
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, entry)
        wait_for(lambda: len(value_writes(daemon)) >= 2, "two refreshes of the idle counters")
        put(dev, HEADER + netdev_line("lo", 7, 7, 7, 7) + netdev_line("eth0", *stepped))
        # The step, then an interval without one again.
        wait_for(lambda: [text for _, _, text in value_writes(daemon)][-2:-1] not in ([IDLE], [])
                 and value_writes(daemon)[-1][2] == IDLE, "the step and the idle row after it")
        long_escape(daemon, menu_rows(NETWORK, entry))
    writes = value_writes(daemon)
    moved = [i for i, (_, _, text) in enumerate(writes) if text != IDLE]
    assert len(moved) == 1, writes
    (_, before_move, _), (last_poll, move, text) = writes[moved[0] - 1], writes[moved[0]]
    earliest = math.floor((last_poll - before_move) / 1000) - 1
    latest = math.ceil((move - writes[moved[0] - 1][0]) / 1000) + 1
    expected = {"r:%s t:%s" % (shown_rate(rx / (ms / 1000)), shown_rate(tx / (ms / 1000)))
                for ms in range(earliest, latest + 1)}
    assert text in expected, (text, earliest, latest, sorted(expected))


def test_value_row_refreshes_about_every_0_9_seconds(tmp_path):
    """From the trace's own clock: ten polls a refresh, nine of them followed by 100 ms of sleep,
    which never ends early; a loaded machine only adds, and the median bounds that."""
    daemon = PanelDaemon(tmp_path)
    put(daemon.root / "proc/net/dev", HEADER + netdev_line("eth0", 1, 1, 1, 1))
    with daemon:
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, "Packet Rates")
        wait_for(lambda: len(value_writes(daemon)) >= 7, "seven refreshes")
        long_escape(daemon, menu_rows(NETWORK, "Packet Rates"))
    moves = [move / 1e6 for _, move, _ in value_writes(daemon)]
    intervals = [b - a for a, b in zip(moves, moves[1:])]
    assert min(intervals) >= 0.895, intervals
    assert statistics.median(intervals) <= 1.3, intervals


def test_up_and_down_step_through_the_listed_devices_without_wrapping(tmp_path):
    daemon = PanelDaemon(tmp_path)
    put(daemon.root / "proc/net/dev", HEADER + netdev_line("lo") + netdev_line("eth0") +
        netdev_line("eth1") + netdev_line("ppp0") + netdev_line("ppp1") + netdev_line("tun0"))
    with daemon:
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, "Packet Rates")
        daemon.panel.wait_for_rows(row("eth0 pps rate"), row("r:    0 t:    0"))
        # Enter does nothing here, nor does Up on the first device.
        for button in ("enter", "up"):
            daemon.hold_seen(button)
            daemon.hold_seen(button)
            daemon.panel.release()
            assert daemon.panel.read().rows[0] == row("eth0 pps rate")

        # A held button steps at every poll; lo, ppp1 and tun0 are not listed.
        daemon.hold_seen("down")
        daemon.panel.wait_for(lambda s: s.rows[0] == row("ppp0 pps rate"))
        for _ in range(3):
            daemon.hold_seen("down")
        daemon.panel.release()
        daemon.panel.wait_for_rows(row("ppp0 pps rate"), row("r:    0 t:    0"))

        daemon.hold_seen("up")
        daemon.panel.wait_for(lambda s: s.rows[0] == row("eth0 pps rate"))
        for _ in range(3):
            daemon.hold_seen("up")
        daemon.panel.release()
        daemon.panel.wait_for_rows(row("eth0 pps rate"), row("r:    0 t:    0"))

        long_escape(daemon, menu_rows(NETWORK, "Packet Rates"))
        wait_menu(daemon, NETWORK, "Packet Rates")


@pytest.mark.parametrize("entry", NETWORK)
def test_no_qualifying_interface_shows_no_interfaces(tmp_path, entry):
    daemon = PanelDaemon(tmp_path)
    put(daemon.root / "proc/net/dev", HEADER + netdev_line("lo") + netdev_line("ppp1"))
    with daemon:
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, entry)
        daemon.panel.wait_for_rows(row("No interfaces"), row(""))
        for button in ("enter", "up", "down"):
            daemon.panel.press(button)
        assert daemon.panel.read().rows == (row("No interfaces"), row(""))
        daemon.panel.press("escape")
        wait_menu(daemon, NETWORK, entry)
        assert daemon.running()


def test_unreadable_proc_net_dev_ends_the_daemon_with_its_message(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, "Data Rates")
        assert daemon.wait_background() == 0
        assert daemon.stdout() == "cannot read %s: No such file or directory\n" % (
            daemon.root / "proc/net/dev")


NAMESPACE_SETUP = """set -e
ip link add eth0 type dummy 2>/dev/null || ip link add eth0 type veth peer name peer0
ip addr add 10.11.12.13/24 dev eth0
ip link set eth0 up
exec "$@"
"""


def namespaces_available():
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return False
    return subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0


@pytest.mark.skipif(not namespaces_available(), reason="needs unshare -n and ip (root)")
def test_address_view_shows_the_kernel_address_of_each_device(tmp_path):
    setup = tmp_path / "netns-setup.sh"
    setup.write_text(NAMESPACE_SETUP)
    daemon = PanelDaemon(tmp_path, command_prefix=["unshare", "-n", "sh", str(setup)])
    put(daemon.root / "proc/net/dev", HEADER + netdev_line("lo") + netdev_line("eth0") +
        netdev_line("eth9"))
    with daemon:
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, "Address Info")
        state = daemon.panel.wait_for_rows(row("Device: eth0"), row("10.11.12.13"))
        assert state.full_rows[1][:16] == "10.11.12.13     "

        # A shorter address at the next refresh leaves nothing of the longer one behind.
        in_namespace = ["nsenter", "--net=/proc/%d/ns/net" % daemon.pid, "ip"]
        subprocess.run(in_namespace + ["addr", "flush", "dev", "eth0"], check=True)
        subprocess.run(in_namespace + ["addr", "add", "10.1.2.3/24", "dev", "eth0"], check=True)
        daemon.panel.wait_for_rows(row("Device: eth0"), row("10.1.2.3"))

        # eth9 does not exist in the namespace.
        daemon.hold_seen("down")
        daemon.panel.release()
        daemon.panel.wait_for_rows(row("Device: eth9"), row("0.0.0.0"))
        long_escape(daemon, menu_rows(NETWORK, "Address Info"))
        wait_menu(daemon, NETWORK, "Address Info")
