"""Drives the real firstrun binary in a pseudo-terminal and reads its screen through pyte.

Every wait polls until its condition holds, with a generous deadline, so that the tests pass on a
loaded machine and with the slower sanitizer and i386 builds.
"""

import ctypes
import ctypes.util
import os
import pathlib
import shutil
import signal

import pyte

import deadlines
import polling
from interview import HAPPY_ANSWERS, SECRETS, Steps, drive_interview  # noqa: F401 (theirs too)
from terminal import Terminal

DEADLINE = deadlines.DEFAULT
FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "firstrun"

# The appliance's own console type. (On an xterm curses repeats characters with a control that pyte
# does not know.)
TERM = "linux"

# Tall enough that a whole interview, rejections included, never scrolls: every line the program
# wrote stays on the screen and can be compared in order.
TALL_ROWS = 400
WIDE_COLS = 200


def firstrun_bin():
    return os.environ["FIRSTRUN_BIN"]


def stage_root(base, niclist=FIXTURES / "niclist", pci_devices=FIXTURES / "pci-devices"):
    """A root with the folders firstrun uses. niclist and pci_devices are fixture paths, literal
    text (str), or None to leave the file out."""
    root = pathlib.Path(base)
    (root / "mnt/quarra").mkdir(parents=True, exist_ok=True)
    (root / "usr/config").mkdir(parents=True, exist_ok=True)
    (root / "proc/bus/pci").mkdir(parents=True, exist_ok=True)
    for source, target in ((niclist, root / "usr/config/niclist"),
                           (pci_devices, root / "proc/bus/pci/devices")):
        if source is None:
            continue
        if isinstance(source, pathlib.Path):
            shutil.copyfile(source, target)
        else:
            target.write_text(source)
    return root


def config_path(root):
    return pathlib.Path(root) / "mnt/quarra/config"


def reginfo_path(root):
    return pathlib.Path(root) / "mnt/quarra/reginfo"


def crypt(password, setting):
    """The C library's crypt(), to check that a hash in a file is the hash of what was typed."""
    lib = ctypes.CDLL(ctypes.util.find_library("crypt") or "libcrypt.so.1")
    lib.crypt.restype = ctypes.c_char_p
    lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    result = lib.crypt(password.encode(), setting.encode())
    return result.decode() if result else None


class Firstrun(Terminal):
    """One run of firstrun in a pseudo-terminal of rows x cols."""

    name = "firstrun"

    def __init__(self, root, args=(), rows=TALL_ROWS, cols=WIDE_COLS, term=TERM, prefix=(),
                 extra_env=None):
        env = {key: value for key, value in os.environ.items()
               if key in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH")}
        env.update({"TERM": term, "LANG": "C", "FIRSTRUN_ROOT": str(root)})
        if extra_env:
            env.update(extra_env)
        self._display = None
        self.status = None
        argv = list(prefix) + [firstrun_bin()] + list(args)
        super().__init__(argv, env, rows, cols, pyte.Screen(cols, rows), DEADLINE)

    # Reading the screen -------------------------------------------------------------------

    def screen_changed(self):
        self._display = None

    def display(self):
        """The screen's rows, full width; rendered once per change (pyte's rendering is slow)."""
        if self._display is None:
            self._display = self.screen.display
        return self._display

    def lines(self):
        """The screen's rows without trailing blanks, trailing empty rows dropped."""
        rows = [row.rstrip() for row in self.display()]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def text(self):
        return "\n".join(self.lines())

    def cursor_line(self):
        """The text of the cursor's row up to the cursor."""
        return self.display()[self.screen.cursor.y][: self.screen.cursor.x]

    def rows(self):
        return self.display()

    def ended(self):
        # The output may have ended before the program has: only both end the wait.
        if self.eof and self.child_exited():
            return f"firstrun ended (status {self.status})"
        return None

    # Ending -------------------------------------------------------------------------------

    def child_exited(self):
        if self.status is not None:
            return True
        if self.child.ptyproc.isalive():
            return False
        proc = self.child.ptyproc
        self.status = proc.exitstatus if proc.exitstatus is not None else -proc.signalstatus
        return True

    def wait_exit(self, timeout=DEADLINE):
        """Reads the output to its end and returns the exit status (minus the signal number when a
        signal ended the program)."""
        polling.wait_until(lambda: self.eof and self.child_exited(), "the end of firstrun",
                           timeout, step=self.pump, seen=lambda: f"screen:\n{self.text()}")
        return self.status

    def hang_up(self, timeout=DEADLINE):
        """Closes the terminal's master side, as when the console goes away, and returns the exit
        status. The program must end by itself: nothing else is sent to it."""
        proc = self.child.ptyproc
        proc.fileobj.close()
        proc.closed = True
        self.child.closed = True
        self.eof = True
        polling.wait_until(self.child_exited, "the end of firstrun after the hang-up", timeout)
        return self.status

    def send_signal(self, signum):
        os.kill(self.child.pid, signum)

    def kill(self):
        if not self.child_exited():
            os.kill(self.child.pid, signal.SIGKILL)
            try:
                polling.wait_until(self.child_exited, "the end of firstrun after SIGKILL",
                                   DEADLINE)
            except polling.WaitTimeout:
                pass  # closed by force below
        if not self.child.closed:
            self.child.close(force=True)


def answer_all(run, answers):
    """Answers the questions of answers, (prompt, answer) pairs, in order (interview.Steps)."""
    drive_interview(run.cursor_screen, run.type_line, Steps(answers, asked=run.asked),
                    first_timeout=DEADLINE, timeout=DEADLINE)


def default_time_server(run):
    """The built-in time server, as the program offers it in its question."""
    for row in run.lines():
        if row.startswith("Time server ["):
            return row[len("Time server ["):row.index("]:")]
    raise AssertionError("the time server question was not shown")
