"""Walking panelmon's menus to its screens on the emulated panel, for the screens' end-to-end tests.

    from panel_screens import open_screen, menu_rows

    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Support Info")      # from the splash, Enter on that entry
        ...
        daemon.panel.press("escape")                   # screens that wait for the release
        long_escape(daemon, menu_rows(MAIN, "Utilization"))   # screens that leave at once

A menu's key wait returns only after the release, so panel.press() moves through menus exactly.
Utilization and the device screens leave on Escape without waiting for the release, and the menu
that called them waits out a button still held when it has redrawn; the press that is sure to be
seen whole there is a long one: held until the menu has redrawn and read it again, then released
(long_escape). It leaves the screen only: the menu stays.
"""

from bus_trace import latched, parse
from panel_daemon import wait_for

SPLASH = (" Morvane GX-710 ", "  System Ready  ")
MAIN = ("Version Menu", "Network Info", "Utilization", "Support Info", "Reboot Firewall")
VERSION = ("Hardware Model", "Firmware Version", "Loader Version", "Serial Number")
NETWORK = ("Data Rates", "Packet Rates", "Address Info")


def row(text):
    """text as a 16-cell visible row: cut or padded with spaces."""
    return text[:16].ljust(16)


def menu_rows(menu, caption):
    """The visible rows of menu when caption was reached by pressing Down from the top: the first
    entry stays on row 1 with the cursor on row 2, later ones scroll the list."""
    index = menu.index(caption)
    top = max(index - 1, 0)
    second = menu[top + 1] if top + 1 < len(menu) else ""
    return row(menu[top]), row(second)


def cursor_address(menu, caption):
    return 0 if menu.index(caption) == 0 else 40


def wait_menu(daemon, menu, caption):
    """Waits until menu is drawn with caption selected (cursor on, blinking, on its row)."""
    rows = menu_rows(menu, caption)
    address = cursor_address(menu, caption)
    return daemon.panel.wait_for(lambda s: s.rows == rows and s.address == address and s.cursor
                                 and s.blink)


def select(daemon, menu, caption):
    """From the top entry of a freshly drawn menu, Down until caption is selected."""
    wait_menu(daemon, menu, menu[0])
    for _ in range(menu.index(caption)):
        daemon.panel.press("down")
    return wait_menu(daemon, menu, caption)


def open_main_menu(daemon):
    daemon.panel.wait_for_rows(*SPLASH)
    daemon.panel.press("enter")
    return wait_menu(daemon, MAIN, MAIN[0])


def open_screen(daemon, menu, caption):
    """Selects caption in menu (already drawn, top entry selected) and presses Enter. With menu
    MAIN the main menu is opened from the splash first."""
    if menu is MAIN:
        open_main_menu(daemon)
    select(daemon, menu, caption)
    daemon.panel.press("enter")


def long_escape(daemon, rows_after):
    """Escape held through a screen that leaves at once and the menu that redraws after it (rows
    rows_after), then released: the menu waits the press out and stays."""
    daemon.hold_seen("escape")
    try:
        daemon.panel.wait_for(lambda s: s.rows == rows_after and s.cursor)
        daemon.hold_seen("escape")
    finally:
        daemon.panel.release()
    wait_for(lambda: daemon.panel.status_reads()[-1:] not in (["c7"], []),
             "the daemon to read the released panel")


def written_characters(daemon):
    """Every character the display controller latched so far, in order, decoded from the trace."""
    accesses = parse(daemon.panel.trace_path.read_text().splitlines())
    return "".join(chr(value) for is_data, value in latched(accesses) if is_data)
