"""The panel keeps itself right on the screens: the utilization screen, restored at its refresh,
with figures that stay the same; and every network screen and the reboot question, each of which
must restore while it shows (see test_panel_restore.py for the splash and menus)."""

import os

from panel_daemon import PanelDaemon
from panel_restore import check_restore_after_upset, check_restores
from panel_screens import MAIN, NETWORK, long_escape, menu_rows, open_screen, row, wait_menu


def put(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".new")
    temporary.write_text(text)
    os.replace(temporary, path)


def test_the_utilization_screen_restores_itself_at_its_refresh(tmp_path):
    daemon = PanelDaemon(tmp_path)
    # No tick moves and memory stays: every refresh writes the same figures.
    put(daemon.root / "proc/stat", "cpu  100 0 100 800\ncpu0 100 0 100 800\n")
    put(daemon.root / "proc/meminfo", "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n")
    with daemon:
        open_screen(daemon, MAIN, "Utilization")
        daemon.panel.wait_for(lambda s: s.rows == (row("CPU:   0%"), row("RAM:  75% used")) and
                              s.address == 56)

        def after():
            daemon.panel.press("escape")
            wait_menu(daemon, MAIN, "Utilization")

        check_restores(daemon, after=after)


NET_DEV = ("Inter-|   Receive                                                |  Transmit\n"
           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
           "errs drop fifo colls carrier compressed\n"
           "  eth9:    1000      10    0    0    0     0          0         0     2000      20    "
           "0    0    0     0       0          0\n")
QUESTION = (row("Reboot Firewall?"), row("ESC=N  Enter=Y"))


def test_the_network_screens_and_the_reboot_question_restore_themselves(tmp_path):
    daemon = PanelDaemon(tmp_path)
    # Counters that never move: the rates stay 0. No machine of the test has an eth9 with an
    # address: the address stays 0.0.0.0.
    put(daemon.root / "proc/net/dev", NET_DEV)
    screens = (("Data Rates", row("eth9 Bps rate")), ("Packet Rates", row("eth9 pps rate")),
               ("Address Info", row("Device: eth9")))
    with daemon:
        open_screen(daemon, MAIN, "Network Info")
        wait_menu(daemon, NETWORK, NETWORK[0])
        for number, (entry, title) in enumerate(screens):
            if number > 0:
                daemon.panel.press("down")
                wait_menu(daemon, NETWORK, entry)
            daemon.panel.press("enter")
            daemon.panel.wait_for(lambda s: s.rows[0] == title and s.rows[1].strip() != "")
            check_restore_after_upset(daemon)
            long_escape(daemon, menu_rows(NETWORK, entry))
            wait_menu(daemon, NETWORK, entry)

        daemon.panel.press("escape")
        wait_menu(daemon, MAIN, "Network Info")
        for caption in MAIN[2:]:
            daemon.panel.press("down")
            wait_menu(daemon, MAIN, caption)
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows(*QUESTION)
        check_restore_after_upset(daemon)
        daemon.panel.press("escape")
        wait_menu(daemon, MAIN, "Reboot Firewall")
        assert daemon.running()
