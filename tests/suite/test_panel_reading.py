"""The rule that every reader of the panel emulator's lcd file follows (lib/panel_emu.py's
whole_reading, used by the host's and the guest's readers): a reading between two equal, even
generations of lcd.gen is whole; one that met a rewrite (odd, changed, missing on one side,
malformed) is read again; a folder without lcd.gen is taken as read."""

import pytest

from panel_emu import Panel, whole_reading

TEXT = "lcd text\n"
EVEN = "00000000000000000042\n"
ODD = "00000000000000000043\n"
LATER = "00000000000000000044\n"


@pytest.mark.parametrize("before, after, whole", [
    (EVEN, EVEN, True),
    (None, None, True),        # no lcd.gen: lcdtrace replaces lcd whole
    (ODD, ODD, False),         # read while it was being rewritten
    (EVEN, LATER, False),      # a whole rewrite came in between
    (EVEN, None, False),
    (None, EVEN, False),
    ("42\n", "42\n", False),   # not a generation of the emulator's
    ("0000000000000000004x\n", "0000000000000000004x\n", False),
])
def test_whole_reading(before, after, whole):
    assert whole_reading(before, TEXT, after) == (TEXT if whole else None)


def test_the_host_reader_reads_again_until_the_generation_is_even(tmp_path):
    panel = Panel(tmp_path)
    (tmp_path / "lcd").write_text(TEXT)
    (tmp_path / "lcd.gen").write_text(ODD)
    assert panel.read_text() is None
    (tmp_path / "lcd.gen").write_text(LATER)
    assert panel.read_text() == TEXT
