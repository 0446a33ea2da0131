"""The panel keeps itself right while the support text scrolls: garbage the field writes into the
cells on show is gone within the restore period, also from the cells that the window has moved
away from by the time of the restore, and the text goes on scrolling."""

from panel_daemon import PanelDaemon
from panel_restore import DEADLINE
from panel_screens import MAIN, open_screen, wait_menu


def test_the_scrolling_support_text_restores_itself_as_it_moves(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Support Info")
        text = daemon.panel.wait_for(lambda s: s.shift > 0).full_rows
        daemon.panel.upset("scribble")
        daemon.panel.wait_for(lambda s: s.full_rows != text)
        # Both whole rows back within the restore period and a margin, the window still moving.
        state = daemon.panel.wait_for(lambda s: s.full_rows == text and s.display, DEADLINE)
        moved = daemon.panel.wait_for(lambda s: s.shift != state.shift)
        assert moved.full_rows == text and moved.display
        daemon.panel.press("escape")
        assert wait_menu(daemon, MAIN, "Support Info").shift == 0
