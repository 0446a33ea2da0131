"""The panel keeps itself right on a status screen: the utilization screen, with figures that stay
the same (see test_panel_restore.py for the splash and menus, and
test_panel_restore_scrolling.py for the support text)."""

import os

from panel_daemon import PanelDaemon
from panel_restore import check_restores
from panel_screens import MAIN, open_screen, row, wait_menu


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
