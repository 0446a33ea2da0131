"""The panel keeps itself right: on the splash screen and in a menu, every upset the field can
give the display controller (the 4-bit interface, display off, window shifted, garbage in the
cells) is gone within the restore period, and a restore of a healthy panel changes nothing shown.
The status screens are in test_panel_restore_screens.py."""

from panel_daemon import PanelDaemon
from panel_restore import check_restores
from panel_screens import MAIN, SPLASH, menu_rows, open_main_menu, wait_menu


def test_the_splash_screen_restores_itself(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        daemon.panel.wait_for(lambda s: s.rows == SPLASH and s.address == 56)

        def after():
            # Whatever the last upset left, the next draw is taken as sent.
            daemon.panel.press("enter")
            daemon.settle()
            state = daemon.panel.read()
            assert (state.rows, state.address) == (menu_rows(MAIN, MAIN[0]), 0), state

        # Nothing is drawn on the splash between restores, so the 4-bit interface does not show
        # until the next draw.
        check_restores(daemon, after=after, visible_4bit=False)


def test_a_menu_restores_itself(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        open_main_menu(daemon)
        daemon.panel.press("down")
        wait_menu(daemon, MAIN, MAIN[1])

        def provoke(word):
            # The cursor up and back: in the 4-bit interface two halves of one stray byte.
            daemon.panel.press("up")
            daemon.panel.press("down")

        def after():
            daemon.panel.press("down")
            daemon.settle()
            state = daemon.panel.read()
            assert (state.rows, state.address) == (menu_rows(MAIN, MAIN[2]), 40), state

        check_restores(daemon, provoke=provoke, after=after)
