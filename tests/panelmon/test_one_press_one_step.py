"""One Escape, one step: from every screen and every menu, an Escape held as a finger holds it
(300 ms) or a good deal longer (1 s) goes back exactly one level, whether the screen waits for the
release itself or leaves while the button is still down."""

import time

import pytest

from panel_daemon import PanelDaemon, wait_for
from panel_emu import STATUS_BYTE
from panel_screens import MAIN, NETWORK, SPLASH, VERSION, open_main_menu, open_screen, wait_menu

HOLDS = (0.3, 1.0)

NETDEV = ("Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
          "errs drop fifo colls carrier compressed\n"
          "  eth0:    1000      10    0    0    0     0          0         0     2000      20    0"
          "    0    0     0       0          0\n")


def stage(root):
    files = {
        "proc/net/dev": NETDEV,
        "proc/stat": "cpu  100 0 100 800\ncpu0 100 0 100 800\n",
        "proc/meminfo": "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 500 kB\n",
        "etc/quarra/image_version": "1187\n",
    }
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def hold_escape(daemon, seconds):
    """Escape down for at least seconds, and at least until the daemon has read it; then up until
    the daemon has read the released panel."""
    panel = daemon.panel
    before = len(panel.status_reads())
    panel.hold("escape")
    start = time.monotonic()
    try:
        wait_for(lambda: STATUS_BYTE["escape"] in panel.status_reads()[before:],
                 "the daemon to read escape held")
        time.sleep(max(0.0, start + seconds - time.monotonic()))
    finally:
        panel.release()
    held = len(panel.status_reads())
    wait_for(lambda: any(v not in STATUS_BYTE.values() for v in panel.status_reads()[held:]),
             "the daemon to read the released panel")


def open_submenu(daemon, caption):
    open_screen(daemon, MAIN, caption)
    return VERSION if caption == "Version Menu" else NETWORK


# (what is opened: main menu entry, then the submenu entry or None), and where one Escape leads.
SCREENS = [
    (("Version Menu", "Hardware Model"), (VERSION, "Hardware Model")),
    (("Version Menu", "Firmware Version"), (VERSION, "Firmware Version")),
    (("Version Menu", "Loader Version"), (VERSION, "Loader Version")),
    (("Version Menu", "Serial Number"), (VERSION, "Serial Number")),
    (("Network Info", "Data Rates"), (NETWORK, "Data Rates")),
    (("Network Info", "Packet Rates"), (NETWORK, "Packet Rates")),
    (("Network Info", "Address Info"), (NETWORK, "Address Info")),
    (("Utilization", None), (MAIN, "Utilization")),
    (("Support Info", None), (MAIN, "Support Info")),
    (("Reboot Firewall", None), (MAIN, "Reboot Firewall")),
    (("Version Menu", "menu"), (MAIN, "Version Menu")),
    (("Network Info", "menu"), (MAIN, "Network Info")),
]


@pytest.mark.parametrize("opened,back", SCREENS,
                         ids=["-".join(filter(None, opened)) for opened, _ in SCREENS])
def test_one_escape_goes_back_one_level(tmp_path, opened, back):
    daemon = PanelDaemon(tmp_path)
    stage(daemon.root)
    entry, inner = opened
    with daemon:
        for seconds in HOLDS:
            if inner is None:
                open_screen(daemon, MAIN, entry)
            else:
                submenu = open_submenu(daemon, entry)
                if inner != "menu":
                    open_screen(daemon, submenu, inner)
            # Whatever the screen shows first, the Escape comes once it is drawn: the panel has
            # left the menu that opened it.
            daemon.settle()
            hold_escape(daemon, seconds)
            menu, caption = back
            wait_menu(daemon, menu, caption)
            # It stays there: the menu polls the released panel and nothing moves.
            daemon.settle()
            daemon.settle()
            state = wait_menu(daemon, menu, caption)
            assert daemon.running(), "held %.1f s" % seconds
            # Back to the splash for the next hold, one level at a time.
            while not (state.rows == SPLASH):
                daemon.panel.press("escape")
                daemon.settle()
                state = daemon.panel.read()


@pytest.mark.parametrize("seconds", HOLDS)
def test_escape_in_the_main_menu_goes_back_to_the_splash_only(tmp_path, seconds):
    daemon = PanelDaemon(tmp_path)
    with daemon:
        open_main_menu(daemon)
        hold_escape(daemon, seconds)
        daemon.panel.wait_for(lambda s: s.rows == SPLASH and s.address == 56)
        daemon.settle()
        daemon.settle()
        assert daemon.panel.read().rows == SPLASH
