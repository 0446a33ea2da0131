"""The tests' reader of the emulated panel's lcd file (panel_emu's read_text, which every test
and the gallery use) against a writer that changes the panel while it polls: every reading is one
of the states the controller had, in the order it had them. (panelview reads it through the
emulator's own ReadPanelFile, which its unit test holds to the same.)"""

import os
import subprocess
import threading
from pathlib import Path

import pytest

import deadlines
from panel_emu import Panel, parse_lcd

# The writer's whole run, under the reader's load.
DEADLINE = 2 * deadlines.SLOW


def written_states(directory):
    return (Path(directory) / "states").read_bytes().decode("ascii").split("\0")[:-1]


def assert_in_order(readings, states):
    at = 0
    for reading in readings:
        while at < len(states) and states[at] != reading:
            at += 1
        assert at < len(states), "a state the controller never had (or not in order):\n" + reading


@pytest.fixture
def writer(tmp_path):
    """Starts panel_writer on tmp_path: 3000 changes with the driver's 80 us inside each bus cycle,
    once the reader has begun (it creates tmp_path/reading)."""
    process = subprocess.Popen([os.environ["PANEL_WRITER_BIN"], str(tmp_path), "3000", "80"])
    yield process
    if process.poll() is None:
        process.kill()
    process.wait()


def test_panel_emu_reads_only_states_the_controller_had(tmp_path, writer):
    panel = Panel(tmp_path)
    readings = []
    (tmp_path / "reading").touch()
    while writer.poll() is None:
        text = panel.read_text()
        if text is not None and (not readings or readings[-1] != text):
            readings.append(text)
    assert writer.wait(timeout=DEADLINE) == 0
    states = written_states(tmp_path)
    assert len(readings) > 20, "the reader hardly overlapped the writer"
    assert all(parse_lcd(r) is not None for r in readings)
    assert_in_order(readings, states)
    assert panel.read_text() == states[-1]



def test_panel_emu_tells_of_a_writer_that_stopped_in_the_middle(tmp_path):
    """The folder as a writer killed in the middle of a change leaves it: the reader takes
    nothing, and a wait that ends says why rather than "no display"."""
    panel = Panel.create(tmp_path)
    (tmp_path / "lcd").write_text("x" * 16 + "\n")
    (tmp_path / "lcd.gen").write_text("%020d\n" % 91)
    assert panel.read_text() is None
    with pytest.raises(AssertionError, match=r"lcd\.gen stays odd \(00000000000000000091\): "
                                             r"the panel's writer stopped in the middle"):
        panel.wait_for(lambda state: True, timeout=0.2)
    (tmp_path / "lcd.gen").write_text("%020d\n" % 92)
    assert panel.read_text() == "x" * 16 + "\n"
