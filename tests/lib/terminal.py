"""A program on a pseudo-terminal, as a person at its keyboard meets it: what it writes is read
into a terminal emulator (pyte), the test waits for what the screen shows and types. The
interview's driver (firstrun_driver.Firstrun) and the appliance's serial console (machine.Machine)
are both one of these."""

import pexpect
import pyte

import deadlines
import polling
from pty_reader import PtyReader


class Terminal(PtyReader):
    """argv run on a pseudo-terminal of rows x cols. screen: a pyte screen of that size (a plain
    one by default); name: what the failures call the program."""

    name = "the program"

    def __init__(self, argv, env, rows, cols, screen=None, timeout=deadlines.DEFAULT):
        self.screen = screen if screen is not None else pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self.eof = False
        self.asked = {}
        self.timeout = timeout
        self.child = pexpect.spawn(argv[0], list(argv[1:]), env=env, dimensions=(rows, cols),
                                   timeout=timeout)
        # Answers wait for their question on the screen; pexpect's own pause before each send
        # would only slow the tests down.
        self.child.delaybeforesend = None

    # Reading --------------------------------------------------------------------------------

    def rows(self):
        """The rows that waits search, full width (trailing blanks kept)."""
        return self.screen.display

    def text(self):
        """The screen for a failure's message."""
        return "\n".join(row.rstrip() for row in self.rows())

    def cursor_screen(self):
        """(the visible rows, the cursor's column, its row), once more of the output is read."""
        if self.eof:
            raise polling.WaitEnded(f"{self.name} ended; screen:\n{self.text()}")
        self.pump()
        return tuple(self.screen.display), self.screen.cursor.x, self.screen.cursor.y

    def ended(self):
        """Why nothing more can come from the program, or None while something may."""
        return f"{self.name} ended" if self.eof else None

    def wait_until(self, condition, what, timeout=None):
        """Reads the output until condition() holds; returns its value."""
        return polling.wait_until(condition, what, self.timeout if timeout is None else timeout,
                                  step=self.pump, ended=self.ended,
                                  seen=lambda: f"screen:\n{self.text()}")

    def wait_for_text(self, text, timeout=None):
        """Waits until text stands on one row."""
        self.wait_until(lambda: any(text in row for row in self.rows()), repr(text), timeout)

    def count_lines_with(self, text):
        return sum(1 for row in self.rows() if text in row)

    # Answering ------------------------------------------------------------------------------

    def wait_question(self, prompt, timeout=None):
        """Waits for the next showing of prompt (counted per prompt text). Needs a screen that
        keeps every row it showed."""
        showing = self.asked.get(prompt, 0) + 1
        self.wait_until(lambda: self.count_lines_with(prompt) >= showing,
                        f"question {prompt!r} #{showing}", timeout)
        self.asked[prompt] = showing

    def ask(self, prompt, answer, timeout=None):
        """Waits for the next showing of prompt, then types answer and Enter."""
        self.wait_question(prompt, timeout)
        self.type(answer + "\r")

    def type(self, keys):
        self.child.send(keys.encode() if isinstance(keys, str) else keys)

    def type_line(self, text):
        self.type(text + "\r")
