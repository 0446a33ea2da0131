"""The version submenu end to end: hardware model, the firmware version from the staged
etc/quarra/image_version, and the entries that have no screen."""

import pytest

from panel_daemon import PanelDaemon
from panel_screens import MAIN, VERSION, open_screen, row, select, wait_menu


@pytest.mark.parametrize("content, shown", [
    (b"123\n", "2.00.123"),
    (b"", "2.00."),
    (None, "*Error*"),
    (b"417 rc2\nbuilt by ci\n9.9\n", "2.00.417 rc2"),
    (b"417\r\n", "2.00.417"),
], ids=["123", "empty", "missing", "several-lines", "carriage-return"])
def test_firmware_version_shows_the_first_line_of_the_image_version(tmp_path, content, shown):
    daemon = PanelDaemon(tmp_path)
    if content is not None:
        (daemon.root / "etc/quarra").mkdir(parents=True)
        (daemon.root / "etc/quarra/image_version").write_bytes(content)
    with daemon:
        open_screen(daemon, MAIN, "Version Menu")
        open_screen(daemon, VERSION, "Firmware Version")
        state = daemon.panel.wait_for_rows("Firmware Version", row(shown))
        assert (state.display, state.cursor, state.shift) == (True, False, 0)
        # Other buttons are not waited for; Escape returns with the same entry selected.
        for button in ("enter", "up", "down"):
            daemon.panel.press(button)
        assert daemon.panel.read().rows == ("Firmware Version", row(shown))
        daemon.panel.press("escape")
        wait_menu(daemon, VERSION, "Firmware Version")
        assert daemon.running()


def test_a_long_version_line_fills_row_2_and_leaves_row_1_alone(tmp_path):
    daemon = PanelDaemon(tmp_path)
    (daemon.root / "etc/quarra").mkdir(parents=True)
    line = "".join(chr(ord("A") + i % 26) for i in range(20000))
    (daemon.root / "etc/quarra/image_version").write_text(line + "\n")
    with daemon:
        open_screen(daemon, MAIN, "Version Menu")
        open_screen(daemon, VERSION, "Firmware Version")
        shown = "2.00." + line[:35]
        state = daemon.panel.wait_for(lambda s: s.full_rows[1] == shown)
        assert state.full_rows[0] == "Firmware Version".ljust(40)
        # Row 2 was written to its last cell and no further: the address wrapped to row 1's start.
        assert state.address == 0
        daemon.panel.press("escape")
        wait_menu(daemon, VERSION, "Firmware Version")


def test_hardware_model_and_back_to_the_main_menu(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Version Menu")
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows(row("Hardware Model"), row("GX-710"))
        daemon.panel.press("escape")
        wait_menu(daemon, VERSION, "Hardware Model")
        daemon.panel.press("escape")
        wait_menu(daemon, MAIN, "Version Menu")


@pytest.mark.parametrize("entry", ["Loader Version", "Serial Number"])
def test_entries_without_a_screen_show_not_implemented(tmp_path, entry):
    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Version Menu")
        open_screen(daemon, VERSION, entry)
        daemon.panel.wait_for_rows(row("Not implemented"), row(""))
        daemon.panel.press("escape")
        wait_menu(daemon, VERSION, entry)
        # The submenu is rebuilt on every entry, so it opens at the top again.
        daemon.panel.press("escape")
        wait_menu(daemon, MAIN, "Version Menu")
        daemon.panel.press("enter")
        select(daemon, VERSION, "Hardware Model")
