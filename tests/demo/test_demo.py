"""scripts/demo.sh as a person runs it in a terminal: its arguments, and the interview's way out
(Ctrl-]) that the bottom row names, while Ctrl-C and its kin stay answer bytes."""

import os
import subprocess
from pathlib import Path

import deadlines
import polling
from firstrun_driver import HAPPY_ANSWERS
from terminal import Terminal as PtyTerminal

TOP = Path(__file__).resolve().parents[2]
DEMO = TOP / "scripts/demo.sh"
DEADLINE = deadlines.SLOW
ROWS, COLS = 24, 80
HINT = "Ctrl-] ends the interview. Ctrl-C, Ctrl-D and Ctrl-Z are answer bytes here."
USAGE = ("usage: scripts/demo.sh [firstrun|panel]   (both, one after the other, when none is "
         "given)\n")


def demo_env(stage):
    env = {key: value for key, value in os.environ.items()
           if key in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH")}
    env.update({"TERM": "linux", "LANG": "C", "DEMO_STAGE": str(stage),
                "FIRSTRUN_BIN": os.environ["FIRSTRUN_BIN"],
                "PANELMON_BIN": os.environ["PANELMON_BIN"],
                "PANELVIEW_BIN": os.environ["PANELVIEW_BIN"]})
    return env


def test_unknown_arguments_give_the_usage_before_anything_is_built(tmp_path):
    # A cmake of our own first in the PATH records whether the demo got as far as building.
    tools = tmp_path / "bin"
    tools.mkdir()
    marker = tmp_path / "built"
    (tools / "cmake").write_text(f"#!/bin/sh\ntouch {marker}\nexit 1\n")
    (tools / "cmake").chmod(0o755)
    env = {"PATH": f"{tools}:/usr/bin:/bin", "DEMO_STAGE": str(tmp_path / "stage")}
    for args in (["--help"], ["panle"], ["firstrun", "panel"]):
        run = subprocess.run(["bash", str(DEMO), *args], env=env, capture_output=True, text=True,
                             timeout=DEADLINE, stdin=subprocess.DEVNULL)
        assert (run.returncode, run.stdout, run.stderr) == (2, "", USAGE), args
    assert not marker.exists()
    assert not (tmp_path / "stage").exists()


class Terminal(PtyTerminal):
    name = "the demo"

    def __init__(self, args, env):
        super().__init__(["bash", str(DEMO), *args], env, ROWS, COLS, timeout=DEADLINE)

    def rows(self):
        return [row.rstrip() for row in self.screen.display]

    def wait_for_row(self, text):
        self.wait_for_text(text)

    def wait_exit(self):
        self.wait_until(lambda: self.eof, "the end of the demo")
        self.child.close()
        return self.child.exitstatus


def test_ctrl_bracket_leaves_the_interview_and_the_other_control_keys_are_answers(tmp_path):
    term = Terminal(["firstrun"], demo_env(tmp_path / "stage"))
    try:
        term.wait_for_row("Enter the hostname for this system:")
        term.wait_until(lambda: term.rows()[ROWS - 1] == HINT, "the hint on the bottom row")
        # Typed into the answer, shown as the interview shows control bytes; the run goes on.
        term.child.send(b"fw\x03\x04\x1c\x1a")
        term.wait_for_row("Enter the hostname for this system: fw^C^D^\\^Z")
        term.wait_until(lambda: term.rows()[ROWS - 1] == HINT, "the hint on the bottom row")
        term.child.send(b"\x1d")
        term.wait_for_row("FIRSTRUN: Console input ended; no configuration was written.")
        assert term.wait_exit() == 0
    finally:
        term.child.close(force=True)
    # The hint's row is given back; the interview's lines are still on the screen.
    assert HINT not in term.rows()
    assert any(row.startswith("Enter the hostname for this system: fw^C") for row in term.rows())
    assert os.listdir(tmp_path / "stage/firstrun/mnt/quarra") == []


def test_a_whole_interview_in_the_demo_shows_the_files_it_wrote(tmp_path):
    answers = [answer for _, answer in HAPPY_ANSWERS]
    term = Terminal(["firstrun"], demo_env(tmp_path / "stage"))
    try:
        term.wait_for_row("Enter the hostname for this system:")
        term.child.send("".join(answer + "\r" for answer in answers))
        term.wait_for_row("Setup interview completed. Press ENTER to continue loading the system.")
        term.wait_until(lambda: term.rows()[ROWS - 1] == HINT, "the hint on the bottom row")
        term.child.send("\r")
        assert term.wait_exit() == 0
    finally:
        term.child.close(force=True)
    rows = term.rows()
    quarra = tmp_path / "stage/firstrun/mnt/quarra"
    # The long heading wraps; the screen's rows in full width join it again.
    assert f"--- {quarra}/reginfo (mode 600)" in "".join(term.screen.display)
    shown = rows.index("UPDATE_USER=acme")
    assert rows[shown + 1] == "UPDATE_PASS=********"
    assert (quarra / "reginfo").read_text() == "UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n"
    assert "hostname fw1\n" in (quarra / "config").read_text()


def test_the_panel_part_shows_the_splash_and_q_stops_the_daemon(tmp_path):
    stage = tmp_path / "stage"
    term = Terminal(["panel"], demo_env(stage))
    try:
        term.wait_for_row("System Ready")
        pid = int((stage / "panel/var/run/panelmon.pid").read_text())
        term.child.send("q")
        assert term.wait_exit() == 0
    finally:
        term.child.close(force=True)
    polling.wait_until(lambda: not Path(f"/proc/{pid}").exists(),
                       "the demo's panel daemon to end", DEADLINE,
                       seen=lambda: f"the demo left its panel daemon {pid} running")
