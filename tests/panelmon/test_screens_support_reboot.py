"""The support contacts scrolling by, and the reboot question with the staged sbin/reboot."""

import os
import signal

import pytest

from bus_trace import STATUS_PORT, parse
from panel_daemon import PanelDaemon
from panel_screens import MAIN, open_screen, row, wait_menu

QUESTION = ("Reboot Firewall?", row("ESC=N  Enter=Y"))


def test_support_text_rests_on_both_views_and_escape_unshifts(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Support Info")
        # The first shift comes only after both rows are written.
        opened = daemon.panel.wait_for(lambda s: s.shift > 0 and
                                       s.full_rows[0].startswith("Morvane GX-710"))
        # The contacts are the build's settings (the cache values, handed over by ctest).
        web, phone = os.environ["SUPPORT_WEB_ADDRESS"], os.environ["SUPPORT_PHONE"]
        assert opened.full_rows[1] == web.ljust(20) + phone.ljust(20)
        assert opened.full_rows[0] == "Morvane GX-710".ljust(20) + web.ljust(20)
        assert (opened.cursor, opened.display) == (False, True)

        # Buttons other than Escape change nothing while it scrolls.
        daemon.panel.press("enter")
        daemon.panel.press("down")
        shifted = daemon.panel.wait_for(lambda s: s.shift == 20)
        assert shifted.rows == (row(web), row(phone))
        daemon.panel.press("up")
        back = daemon.panel.wait_for(lambda s: s.shift == 0)
        assert back.rows == (row("Morvane GX-710"), row(web))
        assert back.full_rows == opened.full_rows

        daemon.panel.wait_for(lambda s: s.shift > 0)
        daemon.panel.press("escape")
        state = wait_menu(daemon, MAIN, "Support Info")
        assert state.shift == 0


def test_reboot_question_ignores_up_and_down_and_escape_declines(tmp_path):
    daemon = PanelDaemon(tmp_path)
    ran = daemon.root / "reboot-ran"
    stage_reboot(daemon, ran)
    with daemon:
        open_screen(daemon, MAIN, "Reboot Firewall")
        daemon.panel.wait_for_rows(*QUESTION)
        asked = daemon.panel.trace_path.stat().st_size
        for button in ("up", "down", "up"):
            daemon.panel.press(button)
        assert daemon.panel.read().rows == QUESTION
        # The question polls at the panel's common 100 ms, not faster.
        polls = question_polls(daemon, asked)
        assert len(polls) >= 4
        assert min(b - a for a, b in zip(polls, polls[1:])) >= 95_000
        daemon.panel.press("escape")
        wait_menu(daemon, MAIN, "Reboot Firewall")
        assert not ran.exists()
        assert daemon.running()


def question_polls(daemon, offset):
    """Times (microseconds) of the status reads in the trace from offset on."""
    with open(daemon.panel.trace_path, "rb") as trace:
        trace.seek(offset)
        lines = trace.read().decode("ascii").splitlines()
    return [micros for micros, is_out, port, _ in parse(lines)
            if not is_out and port == STATUS_PORT]


def stage_reboot(daemon, record):
    """An executable sbin/reboot that records its process id and arguments, then ends."""
    (daemon.root / "sbin").mkdir(parents=True, exist_ok=True)
    script = daemon.root / "sbin/reboot"
    script.write_text('#!/bin/sh\nignored=$(sed -n "s/^SigIgn:\\t//p" /proc/$$/status)\n'
                      'echo "$$ $# $0 $ignored" > "%s.tmp"\nmv "%s.tmp" "%s"\n' %
                      (record, record, record))
    script.chmod(0o755)
    return script


def test_enter_replaces_the_daemon_with_sbin_reboot(tmp_path):
    daemon = PanelDaemon(tmp_path)
    ran = daemon.root / "reboot-ran"
    script = stage_reboot(daemon, ran)
    with daemon:
        open_screen(daemon, MAIN, "Reboot Firewall")
        daemon.panel.wait_for_rows(*QUESTION)
        daemon.panel.press("enter")
        assert daemon.wait_background() == 0
        pid, argc, argv0, ignored = ran.read_text().split()
        # The same process, now running the script with no arguments besides its own path.
        assert (int(pid), argc, argv0) == (daemon.pid, "0", str(script))
        # The daemon ignores SIGPIPE for itself only.
        assert not int(ignored, 16) & (1 << (signal.SIGPIPE - 1))
        state = daemon.panel.read()
        assert state.rows == (row("Rebooting..."), row(""))
        assert (state.display, state.cursor) == (True, False)
        # The reboot owns the shutdown now: the pid file is left for it.
        assert daemon.pid_file.exists()


@pytest.mark.parametrize("staging", ["missing", "not-executable"])
def test_reboot_that_cannot_start_is_reported_and_the_daemon_stays(tmp_path, staging):
    daemon = PanelDaemon(tmp_path)
    if staging == "not-executable":
        stage_reboot(daemon, daemon.root / "reboot-ran").chmod(0o644)
    with daemon:
        open_screen(daemon, MAIN, "Reboot Firewall")
        daemon.panel.wait_for_rows(*QUESTION)
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows(row("Rebooting..."), row("Reboot failed"))
        assert daemon.running()
        assert daemon.pid_file.read_text() == "%d\n" % daemon.pid
        daemon.panel.press("down")
        assert daemon.panel.read().rows == (row("Rebooting..."), row("Reboot failed"))
        daemon.panel.press("escape")
        wait_menu(daemon, MAIN, "Reboot Firewall")
        # Still the working panel: the question comes again.
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows(*QUESTION)
        assert daemon.terminate() == 0
