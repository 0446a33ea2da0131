"""Drive and read panelmon's emulated front panel (PANELMON_EMULATOR=DIR) from a test.

The emulator keeps three files in DIR:

* ``lcd``: five lines, current after every bus cycle: the 16 visible cells of row 1 and row 2
  (shift applied), all 40 cells of row 1 and row 2, and
  ``address=N shift=N display=on|off cursor=on|off blink=on|off``. The emulator rewrites it in
  place, so a plain read may meet it half rewritten; ``lcd.gen`` holds its generation (20
  digits), odd while it is being rewritten. ``Panel.read_text`` reads as every reader must: the
  same even generation before and after the read of ``lcd``, else again.
* ``buttons``: one word, ``enter``, ``escape``, ``up`` or ``down``, or empty: the button held
  down. The emulator reads it at every read of the status register.
* ``trace``: when it exists as the emulator starts, every port access is appended as
  ``MICROSECONDS out|in PORT VALUE``.
* ``upset``: one word, ``4bit``, ``off``, ``shift`` or ``scribble``: what the field does to the
  display controller, applied once at the next status read, after which the file is removed.

Typical use::

    panel = Panel.create(tmp_path / "panel")        # folder, no button, empty trace
    env["PANELMON_EMULATOR"] = str(panel.dir)
    ... start panelmon ...
    panel.wait_for(lambda s: s.rows[0] == " Morvane GX-710 ")
    panel.press("down")                              # held until the daemon saw it, then released
    state = panel.wait_for(lambda s: s.cursor_row == 1)

``press`` is deterministic when the trace exists (``Panel.create`` makes it): it holds the button
until the trace shows a status read that returned it, releases it, and waits for a status read that
returned no button, so the daemon's wait for the release has ended before the next press. Without a
trace it falls back to holding for ``min_hold`` seconds and waiting as long again after the release.

All waits poll (every 20 ms, polling.wait_until) up to a deadline, deadlines.DEFAULT (30 s) by
default, and raise ``AssertionError`` with the last seen display on timeout.
"""

import dataclasses
import os
import re
import time
from pathlib import Path
from typing import Callable, Optional

import deadlines
import polling

BUTTONS = ("enter", "escape", "up", "down")
UPSETS = ("4bit", "off", "shift", "scribble")
# Status register bytes of the four buttons, as they appear in the trace.
STATUS_BYTE = {"enter": "e7", "escape": "c7", "up": "cf", "down": "ef"}
STATUS_PORT = "379"

DEFAULT_TIMEOUT = deadlines.DEFAULT
POLL_INTERVAL = deadlines.POLL

_FLAGS = re.compile(
    r"address=(\d+) shift=(\d+) display=(on|off) cursor=(on|off) blink=(on|off)"
)


@dataclasses.dataclass(frozen=True)
class LcdState:
    """One reading of DIR/lcd."""

    rows: tuple  # the two visible 16-character rows, shift applied
    full_rows: tuple  # the two 40-cell rows
    address: int
    shift: int
    display: bool
    cursor: bool
    blink: bool

    @property
    def text(self) -> str:
        """Both visible rows joined by a line feed, handy in assertion messages."""
        return self.rows[0] + "\n" + self.rows[1]

    @property
    def cursor_row(self) -> Optional[int]:
        """Row (0 or 1) of the address counter, or None when it lies outside the visible cells."""
        pos = self.cursor_cell
        return None if pos is None else pos[0]

    @property
    def cursor_cell(self) -> Optional[tuple]:
        """(row, column) of the address counter in the visible window, or None when hidden."""
        row, cell = divmod(self.address, 40)
        column = (cell - self.shift) % 40
        return (row, column) if column < 16 else None


def parse_lcd(text: str) -> Optional[LcdState]:
    """Parses the content of DIR/lcd; None when it is not a complete panel state."""
    if not text.endswith("\n"):
        return None
    lines = text[:-1].split("\n")
    if len(lines) != 5:
        return None
    match = _FLAGS.fullmatch(lines[4])
    if not match or any(len(l) != n for l, n in zip(lines[:4], (16, 16, 40, 40))):
        return None
    return LcdState(
        rows=(lines[0], lines[1]),
        full_rows=(lines[2], lines[3]),
        address=int(match.group(1)),
        shift=int(match.group(2)),
        display=match.group(3) == "on",
        cursor=match.group(4) == "on",
        blink=match.group(5) == "on",
    )


def whole_reading(before: Optional[str], text: str, after: Optional[str]) -> Optional[str]:
    """The rule of every reader of DIR/lcd: text, read between two reads of DIR/lcd.gen (before
    and after, None where there was no such file), is one whole state of the controller when both
    hold the same even generation (20 digits and a line feed), or when the folder has no
    DIR/lcd.gen at all; else None, and the reader reads again."""
    if before is None and after is None:
        return text
    if before == after and len(before) == 21 and before[:20].isdigit() and before[19] in "02468":
        return text
    return None


class Panel:
    """The emulator folder of one test."""

    def __init__(self, directory):
        self.dir = Path(directory)
        self.lcd_path = self.dir / "lcd"
        self.generation_path = self.dir / "lcd.gen"
        self.buttons_path = self.dir / "buttons"
        self.trace_path = self.dir / "trace"

    @classmethod
    def create(cls, directory, trace: bool = True) -> "Panel":
        """Makes the folder with no button held and, by default, an empty trace."""
        panel = cls(directory)
        panel.dir.mkdir(parents=True, exist_ok=True)
        panel.release()
        if trace:
            panel.trace_path.write_text("")
        return panel

    # Reading the display.

    def read_text(self) -> Optional[str]:
        """The text of DIR/lcd as one whole state of the controller; None when DIR/lcd does not
        exist (yet), or when a hundred reads in a row met the emulator rewriting it. A folder
        without DIR/lcd.gen (tools/lcdtrace replaces DIR/lcd whole) is taken as read."""
        for _ in range(100):
            before = self._generation()
            try:
                text = self.lcd_path.read_text(encoding="ascii", errors="replace")
            except FileNotFoundError:
                return None
            whole = whole_reading(before, text, self._generation())
            if whole is not None:
                return whole
        return None

    def read(self) -> Optional[LcdState]:
        """The current display, or None when DIR/lcd does not exist (yet)."""
        text = self.read_text()
        return None if text is None else parse_lcd(text)

    def unread(self) -> str:
        """Why read() gives nothing: no display yet, or a writer that stopped half-way through a
        change (DIR/lcd.gen odd for good)."""
        generation = self._generation()
        if self.lcd_path.exists() and generation is not None and len(generation) == 21 and \
                generation[19] in "13579":
            return (f"{self.generation_path} stays odd ({generation.strip()}): the panel's "
                    "writer stopped in the middle of a change")
        return "no display"

    def _generation(self) -> Optional[str]:
        try:
            return self.generation_path.read_text(encoding="ascii", errors="replace")
        except FileNotFoundError:
            return None

    def wait_for(
        self, predicate: Callable[[LcdState], bool], timeout: float = DEFAULT_TIMEOUT
    ) -> LcdState:
        """Polls DIR/lcd until predicate(state) holds; returns that state."""
        return polling.wait_for_value(
            self.read, lambda state: state is not None and predicate(state),
            "the panel to reach the expected state", timeout, interval=POLL_INTERVAL,
            describe=lambda state: self.unread() if state is None else repr(state))

    def wait_for_rows(self, row1: str, row2: str, timeout: float = DEFAULT_TIMEOUT) -> LcdState:
        """Waits until the visible rows are exactly row1 and row2."""
        return self.wait_for(lambda s: s.rows == (row1, row2), timeout)

    def wait_for_change(self, before: Optional[LcdState], timeout: float = DEFAULT_TIMEOUT) -> LcdState:
        """Waits until the display differs from before."""
        return self.wait_for(lambda s: s != before, timeout)

    # The buttons.

    def hold(self, button: str) -> None:
        """Holds button down until release() (replacing any other)."""
        if button not in BUTTONS:
            raise ValueError(f"unknown button {button!r}; one of {BUTTONS}")
        self._write_buttons(button + "\n")

    def release(self) -> None:
        """No button held."""
        self._write_buttons("")

    def press(self, button: str, timeout: float = DEFAULT_TIMEOUT, min_hold: float = 0.3) -> None:
        """Presses and releases button so that the daemon sees exactly one press.

        With a trace: held until a status read returned it, then released until a status read
        returned no button. Without one: held min_hold seconds, then released as long again.
        """
        if not self.trace_path.exists():
            self.hold(button)
            time.sleep(min_hold)
            self.release()
            time.sleep(min_hold)
            return
        offset = self.trace_path.stat().st_size
        self.hold(button)
        try:
            offset = self._wait_for_status_read(
                lambda value: value == STATUS_BYTE[button], offset, timeout,
                f"the daemon to read the {button} button")
        finally:
            self.release()
        self._wait_for_status_read(
            lambda value: value not in STATUS_BYTE.values(), offset, timeout,
            f"the daemon to see the {button} button released")

    def upset(self, word: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Upsets the controller as the field does and waits until the emulator has applied it."""
        if word not in UPSETS:
            raise ValueError(f"unknown upset {word!r}; one of {UPSETS}")
        temporary = self.dir / f".upset.{os.getpid()}.tmp"
        temporary.write_text(word + "\n")
        path = self.dir / "upset"
        os.replace(temporary, path)
        polling.wait_until(lambda: not path.exists(), f"the emulator to apply the upset {word!r}",
                           timeout, interval=POLL_INTERVAL, seen=lambda: "the upset file is still there")

    def status_reads(self) -> list:
        """The values of all status register reads in the trace, in order."""
        text = self.trace_path.read_text() if self.trace_path.exists() else ""
        return [f[3] for f in (l.split() for l in text.splitlines())
                if len(f) == 4 and f[1] == "in" and f[2] == STATUS_PORT]

    def _write_buttons(self, content: str) -> None:
        # A rename, so that a status read never catches the file truncated but not yet written.
        temporary = self.dir / f".buttons.{os.getpid()}.tmp"
        temporary.write_text(content)
        os.replace(temporary, self.buttons_path)

    def _wait_for_status_read(self, matches, offset: int, timeout: float, what: str) -> int:
        """Polls the trace from offset for a status read whose value matches; returns the offset
        just after that line."""
        position = [offset]

        def found():
            with open(self.trace_path, "rb") as trace:
                trace.seek(position[0])
                chunk = trace.read()
            # Whole lines only: one still being appended is read again on the next pass.
            for line in chunk[: chunk.rfind(b"\n") + 1].splitlines(keepends=True):
                position[0] += len(line)
                fields = line.decode("ascii", "replace").split()
                if len(fields) == 4 and fields[1:3] == ["in", STATUS_PORT] and matches(fields[3]):
                    return position[0]
            return None

        return polling.wait_until(found, what, timeout,
                                  interval=POLL_INTERVAL,
                                  seen=lambda: f"trace read to byte {position[0]}")
