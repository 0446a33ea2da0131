"""panelview against a hand-made emulator folder: what it shows and what its keys write."""

import os
import subprocess
import time

import pexpect
import pyte
import pytest

import deadlines
import polling
from panel_emu import Panel

PANELVIEW = os.environ["PANELVIEW_BIN"]
TIMEOUT = deadlines.DEFAULT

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


# A terminal with neither colours nor line drawing: screen's own description without them.
PLAIN_TERMINFO = """plain|screen without colours or line drawing,
\tacsc@, enacs@, smacs@, rmacs@, colors@, pairs@, setaf@, setab@, op@, use=screen,
"""

FRAME = {"screen": ("\u250c\u2510\u2514\u2518\u2500\u2502"), "plain": "++++-|"}


class Viewer:
    """panelview in a pseudo-terminal, its screen kept by pyte."""

    def __init__(self, directory, term="screen", env=None):
        self.screen = pyte.Screen(80, 24)
        self.stream = pyte.ByteStream(self.screen)
        # The viewer writes ASCII only; without UTF-8 pyte honours the line-drawing character set.
        self.stream.use_utf8 = False
        self.term = term
        env = dict(os.environ, TERM=term, **(env or {}))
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
        polling.wait_until(lambda: predicate(self.text()), f"the viewer to show {what}", TIMEOUT,
                           step=self.pump, seen=lambda: f"viewer:\n{self.text()}")
        return self.text()

    def wait_for_text(self, *pieces):
        return self.wait_for(lambda t: all(p in t for p in pieces), repr(pieces))

    def window(self):
        """The panel's two rows of cells as pyte characters (None until the frame is drawn)."""
        top_left, top_right, _, _, line, _ = FRAME[self.term]
        top = top_left + line * 16 + top_right
        lines = self.screen.display
        for y, text in enumerate(lines):
            x = text.find(top)
            if x >= 0 and y + 2 < len(lines):
                return [[self.screen.buffer[y + 1 + r][x + 1 + c] for c in range(16)]
                        for r in range(2)]
        return None

    def wait_for_window(self, predicate, what):
        """Waits until predicate holds for the window's cells; returns them."""
        found = []

        def check(_):
            cells = self.window()
            if cells is not None and predicate(cells):
                found.append(cells)
                return True
            return False
        self.wait_for(check, what)
        return found[0]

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
    def shown():
        try:
            return panel.buttons_path.read_text()
        except FileNotFoundError:
            return None

    polling.wait_for_value(shown, lambda text: text == content,
                           f"the buttons file to hold {content!r}", TIMEOUT, interval=0.01)


def acknowledge(panel, status):
    """Pretends the daemon read the status register and got status."""
    with open(panel.trace_path, "a") as trace:
        trace.write(f"{time.monotonic_ns() // 1000} in 379 {status}\n")


def text_of(cells):
    return ["".join(c.data for c in row) for row in cells]


def marked(cells):
    """(row, column, look) of every cell drawn as a cursor: "block" or "underline"."""
    return [(r, c, "block" if cell.reverse else "underline")
            for r, row in enumerate(cells) for c, cell in enumerate(row)
            if cell.reverse or cell.underscore]


@pytest.fixture
def plain_terminfo(tmp_path):
    source = tmp_path / "plain.ti"
    source.write_text(PLAIN_TERMINFO)
    compiled = tmp_path / "terminfo"
    subprocess.run(["tic", "-o", str(compiled), str(source)], check=True, capture_output=True)
    return {"TERMINFO": str(compiled)}


@pytest.mark.parametrize("term", ["screen", "plain"])
def test_shows_the_visible_rows_as_backlit_cells_in_a_frame(panel, plain_terminfo, term):
    viewer = Viewer(panel.dir, term, plain_terminfo if term == "plain" else None)
    try:
        corner_tl, corner_tr, corner_bl, corner_br, line, side = FRAME[term]
        screen = viewer.wait_for_text(side + " Morvane GX-710 " + side,
                                      side + "  System Ready  " + side)
        lines = screen.splitlines()
        row = next(i for i, l in enumerate(lines) if " Morvane GX-710 " in l)
        assert lines[row - 1].strip() == corner_tl + line * 16 + corner_tr
        assert lines[row + 2].strip() == corner_bl + line * 16 + corner_br
        assert "display on  shift 0  address 42" in screen
        assert "cursor row 2 column 3 blinking" in screen
        cells = viewer.window()
        colours = {(cell.fg, cell.bg) for r in cells for cell in r}
        frame = viewer.screen.buffer[row][lines[row].index(side)]
        if term == "screen":
            # Dark characters on the backlight, the frame around it in the terminal's colours.
            assert colours == {("black", "green")}
            assert frame.bg != "green"
        else:
            assert colours == {("default", "default")}
    finally:
        assert viewer.close() == 0


@pytest.mark.parametrize("term", ["screen", "plain"])
def test_a_blinking_cursor_turns_its_cell_into_a_block_and_back(panel, plain_terminfo, term):
    viewer = Viewer(panel.dir, term, plain_terminfo if term == "plain" else None)
    try:
        # Row 2, column 3 holds the S of "System": the controller alternates the whole cell dark
        # and the character over the underline.
        block = viewer.wait_for_window(lambda c: marked(c) == [(1, 2, "block")], "the block")
        assert text_of(block) == [" Morvane GX-710 ", "   ystem Ready  "]
        underline = viewer.wait_for_window(lambda c: marked(c) == [(1, 2, "underline")],
                                           "the underline")
        assert text_of(underline) == [" Morvane GX-710 ", "  System Ready  "]
        viewer.wait_for_window(lambda c: marked(c) == [(1, 2, "block")], "the block again")
    finally:
        assert viewer.close() == 0


@pytest.mark.parametrize(
    "lcd, shown, cursor",
    [
        (lcd_text("BCDEFGHIJKLMNOPQ", "BCDEFGHIJKLMNOPQ", address=1, shift=1, cursor=True,
                  full=("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd",) * 2),
         ["\u2502BCDEFGHIJKLMNOPQ\u2502", "shift 1  address 1", "cursor row 1 column 1"],
         [(0, 0, "underline")]),
        (lcd_text("Not implemented ", " " * 16, address=15),
         ["\u2502Not implemented \u2502", "cursor off"], []),
        (lcd_text("hidden text     ", " " * 16, display=False, cursor=True, blink=True),
         ["\u2502                \u2502", "display off"], []),
        (lcd_text("x" * 16, " " * 16, address=30, cursor=True), ["cursor outside the window"],
         []),
    ],
    ids=["shifted", "cursor-off", "display-off", "cursor-hidden"],
)
def test_follows_the_lcd_file(viewer, panel, lcd, shown, cursor):
    viewer.wait_for_text("Morvane GX-710")
    put_lcd(panel, lcd)
    viewer.wait_for_text(*shown)
    # A steady cursor is an underline only; none is drawn where the controller shows none.
    assert marked(viewer.window()) == cursor


def test_waits_for_a_missing_lcd_file(tmp_path):
    panel = Panel.create(tmp_path / "panel")
    viewer = Viewer(panel.dir)
    try:
        viewer.wait_for_text("waiting for")
        put_lcd(panel, lcd_text("appeared        ", " " * 16))
        viewer.wait_for_text("\u2502appeared        \u2502")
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


def run_svg(*args):
    return subprocess.run([PANELVIEW, "--svg", *map(str, args)], capture_output=True, text=True,
                          timeout=TIMEOUT)


def test_svg_draws_the_panel_as_it_stands(panel, tmp_path):
    picture = tmp_path / "panel.svg"
    done = run_svg(picture, panel.dir)
    assert done.returncode == 0, done.stderr
    svg = picture.read_text()
    assert "<title> Morvane GX-710\n  System Ready</title>" in svg
    assert "<desc>display on, cursor at row 2 column 3, blinking</desc>" in svg
    # The same state, the same bytes: written again over the first, and to standard output.
    assert run_svg(picture, panel.dir).returncode == 0
    assert picture.read_text() == svg
    assert run_svg("-", panel.dir).stdout == svg
    assert sorted(p.name for p in tmp_path.iterdir()) == ["panel", "panel.svg"]

    put_lcd(panel, lcd_text("Rebooting...    ", " " * 16))
    assert run_svg(picture, panel.dir).returncode == 0
    assert "<title>Rebooting...\n</title>" in picture.read_text()


@pytest.mark.parametrize(
    "lcd, message",
    [(None, "lcd: No such file or directory"),
     ("half a state\n", "lcd: not a panel state"),
     (lcd_text("x" * 16, "y" * 16, full=("z" * 40, "y" * 40)), "lcd: not a panel state")],
    ids=["missing", "torn", "window-not-of-the-rows"],
)
def test_svg_refuses_what_is_not_a_panel_and_leaves_the_picture(tmp_path, lcd, message):
    panel = Panel.create(tmp_path / "panel")
    if lcd is not None:
        put_lcd(panel, lcd)
    picture = tmp_path / "panel.svg"
    picture.write_text("earlier picture")
    done = run_svg(picture, panel.dir)
    assert done.returncode == 1
    assert message in done.stderr
    assert picture.read_text() == "earlier picture"


def killed_writer(panel):
    """The folder as a writer killed in the middle of a change leaves it: lcd.gen odd for good."""
    put_lcd(panel, lcd_text(" Morvane GX-710 ", "  System Ready  "))
    temporary = panel.dir / ".lcd.gen.test"
    temporary.write_text("%020d\n" % 91)
    os.replace(temporary, panel.generation_path)


KILLED_WRITER = ("lcd.gen stays odd (00000000000000000091): the panel's writer stopped in the "
                 "middle of a change of ")


def test_svg_tells_of_a_writer_that_stopped_in_the_middle(panel, tmp_path):
    killed_writer(panel)
    picture = tmp_path / "panel.svg"
    picture.write_text("earlier picture")
    for target in (picture, "-"):
        done = run_svg(target, panel.dir)
        assert done.returncode == 1, target
        assert KILLED_WRITER + str(panel.dir / "lcd") + " (was it killed?)" in done.stderr, target
        assert "Success" not in done.stderr
        assert done.stdout == ""
    assert picture.read_text() == "earlier picture"
    # Once a writer finishes a change, the panel is drawn again.
    panel.generation_path.write_text("%020d\n" % 92)
    assert run_svg(picture, panel.dir).returncode == 0
    assert "<title> Morvane GX-710\n  System Ready</title>" in picture.read_text()


def test_the_viewer_tells_of_a_writer_that_stopped_in_the_middle(panel):
    killed_writer(panel)
    viewer = Viewer(panel.dir)
    try:
        viewer.wait_for_text("lcd.gen stays odd (00000000000000000091)")
        panel.generation_path.write_text("%020d\n" % 92)
        viewer.wait_for_text("Morvane GX-710", "System Ready")
        assert "stays odd" not in viewer.text()
    finally:
        assert viewer.close() == 0


def test_svg_reports_a_picture_it_cannot_write(panel, tmp_path):
    done = run_svg(tmp_path / "nowhere/panel.svg", panel.dir)
    assert done.returncode == 1
    assert "nowhere/panel.svg" in done.stderr


def test_wrong_arguments_get_the_usage(tmp_path):
    for args in ([], ["--svg", str(tmp_path)], ["a", "b"]):
        done = subprocess.run([PANELVIEW, *args], capture_output=True, text=True, timeout=TIMEOUT)
        assert done.returncode == 2, args
        assert "usage: panelview DIR\n       panelview --svg FILE DIR" in done.stderr
