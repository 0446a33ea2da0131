"""Checks of panelmon's restoring of an upset display controller, on the emulated panel.

    from panel_restore import check_restores

    with PanelDaemon(tmp_path) as daemon:
        ... bring the panel to the place under test ...
        check_restores(daemon, provoke=..., after=...)

check_restores takes the panel as it stands as healthy, then:
  1. waits for one restore and checks that it changed nothing shown: no clear, no other display
     control, no shift, every character written onto a cell that already held it, every function
     set with the two rows, and the lcd file sampled all along shows the same cells and flags;
  2. for every upset of the emulator (4bit, off, shift, scribble): applies it, lets the daemon
     draw as it would (provoke), checks the upset shows where it can, and waits until a restore
     after it has brought the healthy panel back, within the restore period and a margin;
  3. calls after(), which checks that the panel takes ordinary drawing again.
"""

import threading
import time

from bus_trace import CONTROL_PORT, latched, parse
from panel_daemon import wait_for
from panel_emu import UPSETS

# The daemon restores a waiting panel every 30 s (README, "The front panel keeps itself right").
RESTORE_PERIOD = 30.0
DEADLINE = RESTORE_PERIOD + 30.0
# Every function set of a restore selects the 8-bit interface, two rows and the font of the
# initialisation: one with a bit of these clear would show one row until the next.
FUNCTION_SET = 0x3E
RESYNC = [(False, FUNCTION_SET)] * 4
# A restore of an unshifted window: the re-synchronisation, display control, entry mode and
# return home, both rows of 16 cells each after their set address, and the address put back.
RESTORE_BYTES = 7 + 2 * 17 + 1


def look(state):
    """What a person sees of the panel, and all its cells."""
    return (state.rows, state.full_rows, state.display, state.cursor, state.blink)


def healthy_look(state):
    """What a restore brings back: the cells on show, the flags, the address and the shift. The
    cells out of the window never show without a clear before them, and a restore leaves them."""
    return (state.rows, state.display, state.cursor, state.blink, state.address, state.shift)


def trace_size(panel):
    return panel.trace_path.stat().st_size


def latched_since(panel, offset):
    """The bytes the controller took from trace offset on. The offset is taken while the daemon
    polls, between bus cycles; decoding starts at the first control write that rests."""
    with open(panel.trace_path, "rb") as trace:
        trace.seek(offset)
        text = trace.read().decode("ascii", "replace")
    accesses = parse(text[: text.rfind("\n") + 1].splitlines())
    start = next((i for i, (_, is_out, port, value) in enumerate(accesses)
                  if is_out and port == CONTROL_PORT and value & 0x02), len(accesses))
    return latched(accesses[start:])


def is_function_set(byte):
    is_data, value = byte
    return not is_data and value & 0xE0 == 0x20


def restore_at(sent):
    """Index of the first restore's re-synchronisation in sent (four function sets in a row,
    whatever their bits: check_function_sets looks at those), or None."""
    for i in range(len(sent) - len(RESYNC) + 1):
        if all(is_function_set(byte) for byte in sent[i:i + len(RESYNC)]):
            return i
    return None


def wait_for_restore(panel, offset, timeout=DEADLINE):
    """Waits until a whole restore was sent after trace offset; returns the bytes sent since the
    offset and the index of the restore in them."""
    def complete():
        sent = latched_since(panel, offset)
        at = restore_at(sent)
        return (sent, at) if at is not None and len(sent) >= at + RESTORE_BYTES else None
    return wait_for(complete, "a restore of the panel", timeout)


def check_function_sets(sent):
    """Every function set sent selects the 8-bit interface, the two rows and the font."""
    for is_data, value in sent:
        if is_function_set((is_data, value)):
            assert value & 0x1C == FUNCTION_SET & 0x1C, (
                "function set 0x%02x: %s" % (value, "one row" if not value & 0x08 else
                                              "not the 8-bit interface and font of the panel"))


def check_nothing_changed(sent, healthy):
    """Every byte sent leaves what shows as it was: no clear, no shift, the display control of the
    screen, each character onto the cell that holds it (the address followed from the set
    address and return home commands)."""
    control = 0x08 | 0x04 | (0x02 if healthy.cursor else 0) | (0x01 if healthy.blink else 0)
    cells = healthy.full_rows[0] + healthy.full_rows[1]
    address = None
    for is_data, value in sent:
        if is_data:
            if address is not None:
                assert cells[address] == chr(value), (
                    "%r written over %r at %d" % (chr(value), cells[address], address))
                address = (address + 1) % 80
            continue
        assert value != 0x01, "a clear"
        assert value & 0xF0 != 0x10, "a shift or cursor move 0x%02x" % value
        if value & 0x80:
            address = (value & 0x7F) % 80
        elif value & 0xF8 == 0x08:
            assert value == control, "display control 0x%02x, not 0x%02x" % (value, control)
        elif value & 0xFE == 0x02:
            address = 0


class Sampler:
    """Reads the lcd file every few milliseconds in a thread and keeps every look it had."""

    def __init__(self, panel):
        self.panel, self.looks, self.stop = panel, set(), threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.003):
            state = self.panel.read()
            if state is not None:
                self.looks.add(look(state))

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.looks


def shows_upset(word, state, healthy):
    if word == "off":
        return not state.display
    if word == "shift":
        return state.shift != healthy.shift
    return healthy_look(state) != healthy_look(healthy)


def check_restores(daemon, provoke=lambda word: None, after=lambda: None, visible_4bit=True):
    """See the module's text. provoke(word) makes the daemon draw after an upset as it would
    anyway; visible_4bit says whether that drawing shows the 4-bit interface's garbage."""
    panel = daemon.panel
    daemon.settle()
    healthy = panel.read()

    offset = trace_size(panel)
    sampler = Sampler(panel)
    try:
        sent, at = wait_for_restore(panel, offset)
        daemon.settle()
    finally:
        looks = sampler.finish()
    check_nothing_changed(sent, healthy)
    check_function_sets(sent[at:])
    assert looks == {look(healthy)}, "the panel changed while it was restored: %r" % looks
    # A status screen may be in the middle of its refresh, which moves the address.
    panel.wait_for(lambda s: healthy_look(s) == healthy_look(healthy))

    for word in UPSETS:
        panel.upset(word)
        applied = time.monotonic()
        # Taken once the upset is in: a restore found after it cannot have come before it.
        offset = trace_size(panel)
        provoke(word)
        if word != "4bit" or visible_4bit:
            panel.wait_for(lambda s: shows_upset(word, s, healthy))
        sent, at = wait_for_restore(panel, offset, DEADLINE - (time.monotonic() - applied))
        check_function_sets(sent[at:])
        state = panel.wait_for(lambda s: healthy_look(s) == healthy_look(healthy),
                               max(1.0, DEADLINE - (time.monotonic() - applied)))
        assert healthy_look(state) == healthy_look(healthy), word
    after()


def screen_look(state):
    """What a restore brings back on a screen that refreshes: the cells on show, the flags and the
    shift (the refresh moves the address)."""
    return (state.rows, state.display, state.cursor, state.blink, state.shift)


def check_restore_after_upset(daemon, word="scribble"):
    """One upset of the panel as it stands (garbage in the cells on show and the address moved, by
    default: a refresh does not bring back what it does not redraw): it shows, a restore comes
    within the restore period and a margin, every function set of it with the two rows, and the
    panel looks as before. Lean: one restore, for a screen that must restore at all."""
    panel = daemon.panel
    daemon.settle()
    healthy = panel.read()
    panel.upset(word)
    applied = time.monotonic()
    offset = trace_size(panel)
    panel.wait_for(lambda s: shows_upset(word, s, healthy))
    sent, at = wait_for_restore(panel, offset, DEADLINE - (time.monotonic() - applied))
    check_function_sets(sent[at:])
    state = panel.wait_for(lambda s: screen_look(s) == screen_look(healthy),
                           max(1.0, DEADLINE - (time.monotonic() - applied)))
    assert screen_look(state) == screen_look(healthy), word
