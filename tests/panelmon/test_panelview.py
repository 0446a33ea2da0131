"""panelview against a hand-made emulator folder: what it shows and what its keys write."""

import os
import time

import pexpect
import pyte
import pytest

from panel_emu import Panel

PANELVIEW = os.environ["PANELVIEW_BIN"]
TIMEOUT = 30.0

# The keypad sequences of TERM=screen (curses switches the keypad to application mode). Not
# xterm: its terminfo lets curses repeat characters with REP, which pyte does not interpret.
KEY_DOWN = "\x1bOB"
KEY_UP = "\x1bOA"


def lcd_text(row1, row2, address=0, shift=0, display=True, cursor=False, blink=False, full=None):
    full = full or (row1.ljust(40), row2.ljust(40))
    flag = lambda on: "on" if on else "off"
    return (f"{row1}\n{row2}\n{full[0]}\n{full[1]}\n"
            f"address={address} shift={shift} display={flag(display)} cursor={flag(cursor)} "
            f"blink={flag(blink)}\n")


def put_lcd(panel, text):
    temporary = panel.dir / ".lcd.test"
    temporary.write_text(text)
    os.replace(temporary, panel.lcd_path)


class Viewer:
    """panelview in a pseudo-terminal, its screen kept by pyte."""

    def __init__(self, directory):
        self.screen = pyte.Screen(80, 24)
        self.stream = pyte.ByteStream(self.screen)
        env = dict(os.environ, TERM="screen")
        self.child = pexpect.spawn(PANELVIEW, [str(directory)], env=env, dimensions=(24, 80))

    def pump(self):
        try:
            while True:
                self.stream.feed(self.child.read_nonblocking(65536, timeout=0.05))
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while not predicate(self.text()):
            if time.monotonic() > deadline:
                raise AssertionError(f"viewer never showed {what}:\n{self.text()}")
            self.pump()
        return self.text()

    def wait_for_text(self, *pieces):
        return self.wait_for(lambda t: all(p in t for p in pieces), repr(pieces))

    def close(self):
        if self.child.isalive():
            self.child.send("q")
            self.child.expect(pexpect.EOF, timeout=TIMEOUT)
        self.child.close()
        return self.child.exitstatus


@pytest.fixture
def panel(tmp_path):
    panel = Panel.create(tmp_path / "panel")
    put_lcd(panel, lcd_text(" Morvane GX-710 ", "  System Ready  ", address=42, cursor=True,
                            blink=True))
    return panel


@pytest.fixture
def viewer(panel):
    viewer = Viewer(panel.dir)
    yield viewer
    viewer.close()


def wait_for_buttons(panel, content):
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            shown = panel.buttons_path.read_text()
        except FileNotFoundError:
            shown = None
        if shown == content:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"buttons file is {shown!r}, expected {content!r}")
        time.sleep(0.01)


def acknowledge(panel, status):
    """Pretends the daemon read the status register and got status."""
    with open(panel.trace_path, "a") as trace:
        trace.write(f"{time.monotonic_ns() // 1000} in 379 {status}\n")


def test_shows_the_visible_rows_in_a_frame_with_cursor_and_shift(viewer):
    screen = viewer.wait_for_text("| Morvane GX-710 |", "|  System Ready  |")
    lines = screen.splitlines()
    row = next(i for i, l in enumerate(lines) if "| Morvane GX-710 |" in l)
    assert lines[row - 1].strip() == "+" + "-" * 16 + "+"
    assert lines[row + 2].strip() == "+" + "-" * 16 + "+"
    assert "display on  shift 0  address 42" in screen
    assert "cursor row 2 column 3 blinking" in screen


@pytest.mark.parametrize(
    "lcd, shown",
    [
        (lcd_text("BCDEFGHIJKLMNOPQ", "bcdefghijklmnopq", address=1, shift=1, cursor=True,
                  full=("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd",) * 2),
         ["|BCDEFGHIJKLMNOPQ|", "shift 1  address 1", "cursor row 1 column 1"]),
        (lcd_text("Not implemented ", " " * 16, address=15),
         ["|Not implemented |", "cursor off"]),
        (lcd_text("hidden text     ", " " * 16, display=False), ["|                |", "display off"]),
        (lcd_text("x" * 16, " " * 16, address=30, cursor=True), ["cursor outside the window"]),
    ],
    ids=["shifted", "cursor-off", "display-off", "cursor-hidden"],
)
def test_follows_the_lcd_file(viewer, panel, lcd, shown):
    viewer.wait_for_text("Morvane GX-710")
    put_lcd(panel, lcd)
    viewer.wait_for_text(*shown)


def test_waits_for_a_missing_lcd_file(tmp_path):
    panel = Panel.create(tmp_path / "panel")
    viewer = Viewer(panel.dir)
    try:
        viewer.wait_for_text("waiting for")
        put_lcd(panel, lcd_text("appeared        ", " " * 16))
        viewer.wait_for_text("|appeared        |")
    finally:
        assert viewer.close() == 0


@pytest.mark.parametrize(
    "key, word",
    [(KEY_DOWN, "down"), (KEY_UP, "up"), ("\r", "enter"), ("e", "enter"), ("x", "escape"),
     ("d", "down"), ("u", "up")],
    ids=["down-arrow", "up-arrow", "return", "e", "x", "d", "u"],
)
def test_a_key_holds_its_button_until_the_daemon_read_it(viewer, panel, key, word):
    viewer.wait_for_text("Morvane GX-710")
    viewer.child.send(key)
    wait_for_buttons(panel, word + "\n")
    viewer.wait_for_text(f"button: {word}")
    acknowledge(panel, {"enter": "e7", "escape": "c7", "up": "cf", "down": "ef"}[word])
    wait_for_buttons(panel, "")
    viewer.wait_for_text("button: -")


def test_presses_typed_quickly_come_one_after_another(viewer, panel):
    viewer.wait_for_text("Morvane GX-710")
    viewer.child.send("dd" + KEY_UP)
    for word, status in [("down", "ef"), ("down", "ef"), ("up", "cf")]:
        wait_for_buttons(panel, word + "\n")
        acknowledge(panel, status)
        wait_for_buttons(panel, "")
        acknowledge(panel, "ff")


def test_escape_key_and_quit_leave_no_button_held(panel):
    viewer = Viewer(panel.dir)
    viewer.wait_for_text("Morvane GX-710")
    viewer.child.send("\x1b")
    wait_for_buttons(panel, "escape\n")
    assert viewer.close() == 0
    assert panel.buttons_path.read_text() == ""


def test_refuses_a_missing_folder(tmp_path):
    child = pexpect.spawn(PANELVIEW, [str(tmp_path / "nowhere")], env=dict(os.environ, TERM="screen"))
    child.expect(pexpect.EOF, timeout=TIMEOUT)
    child.close()
    assert child.exitstatus == 1
    assert b"is not a folder" in child.before
