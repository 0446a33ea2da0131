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
import time

import pexpect
import pyte

from pty_reader import PtyReader

DEADLINE = 30.0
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


class Firstrun(PtyReader):
    """One run of firstrun in a pseudo-terminal of rows x cols."""

    def __init__(self, root, args=(), rows=TALL_ROWS, cols=WIDE_COLS, term=TERM, prefix=(),
                 extra_env=None):
        env = {key: value for key, value in os.environ.items()
               if key in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH")}
        env.update({"TERM": term, "LANG": "C", "FIRSTRUN_ROOT": str(root)})
        if extra_env:
            env.update(extra_env)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self._display = None
        self.eof = False
        self.status = None
        self.asked = {}
        argv = list(prefix) + [firstrun_bin()] + list(args)
        self.child = pexpect.spawn(argv[0], argv[1:], env=env, dimensions=(rows, cols),
                                   timeout=DEADLINE)
        # Answers wait for their question on the screen; pexpect's own pause before each send
        # would only slow the tests down.
        self.child.delaybeforesend = None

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

    def wait_until(self, condition, what, timeout=DEADLINE):
        end = time.monotonic() + timeout
        while not condition():
            if self.eof and self.child_exited():
                # One last look: the output may have ended with what we wait for.
                if condition():
                    return
                raise AssertionError(f"firstrun ended (status {self.status}) before {what}:\n"
                                     f"{self.text()}")
            if time.monotonic() > end:
                raise AssertionError(f"timed out waiting for {what}; screen:\n{self.text()}")
            self.pump()

    def wait_for_text(self, text, timeout=DEADLINE):
        """Waits until text stands on one row (rows are matched with their trailing blanks)."""
        self.wait_until(lambda: any(text in row for row in self.display()), repr(text),
                        timeout)

    def count_lines_with(self, text):
        return sum(1 for row in self.display() if text in row)

    # Answering ----------------------------------------------------------------------------

    def wait_question(self, prompt):
        """Waits for the next showing of prompt (counted per prompt text). Needs a screen that
        does not scroll."""
        showing = self.asked.get(prompt, 0) + 1
        self.wait_until(lambda: self.count_lines_with(prompt) >= showing,
                        f"question {prompt!r} #{showing}")
        self.asked[prompt] = showing

    def ask(self, prompt, answer):
        """Waits for the next showing of prompt, then types answer and Enter."""
        self.wait_question(prompt)
        self.type(answer + "\r")

    def type(self, keys):
        self.child.send(keys.encode() if isinstance(keys, str) else keys)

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
        end = time.monotonic() + timeout
        while not (self.eof and self.child_exited()):
            if time.monotonic() > end:
                raise AssertionError(f"firstrun did not end; screen:\n{self.text()}")
            self.pump()
        return self.status

    def hang_up(self, timeout=DEADLINE):
        """Closes the terminal's master side, as when the console goes away, and returns the exit
        status. The program must end by itself: nothing else is sent to it."""
        proc = self.child.ptyproc
        proc.fileobj.close()
        proc.closed = True
        self.child.closed = True
        self.eof = True
        end = time.monotonic() + timeout
        while not self.child_exited():
            if time.monotonic() > end:
                raise AssertionError("firstrun did not end after the hang-up")
            time.sleep(0.05)
        return self.status

    def send_signal(self, signum):
        os.kill(self.child.pid, signum)

    def kill(self):
        if not self.child_exited():
            os.kill(self.child.pid, signal.SIGKILL)
            end = time.monotonic() + DEADLINE
            while not self.child_exited() and time.monotonic() < end:
                time.sleep(0.05)
        if not self.child.closed:
            self.child.close(force=True)


# The answers of one whole interview on the three cards of the fixtures, in order.
HAPPY_ANSWERS = [
    ("Enter the hostname for this system: ", "fw1"),
    ("Enter the domain name for this system: ", "example.net"),
    ("Enter a DNS server address: ", "192.168.1.53"),
    ("Enter an administration password: ", "Adm1n pass"),
    ("Confirm the password: ", "Adm1n pass"),
    ("Enter Address: ", "192.168.1.1/24"),
    ("Enter Address: ", ""),
    ("Enter Address: ", "10.0.0.1/255.0.0.0"),
    ("Enter the default gateway address: ", "192.168.1.254"),
    ("Enter Address: ", "192.168.1.0/24"),
    ("Enter Timezone: ", "pst"),
    ("Time server [", ""),
    ("New date time: ", ""),
    ("Enter username: ", "acme"),
    ("Enter update password: ", "Upd4te pass"),
    ("Confirm the password: ", "Upd4te pass"),
]

SECRETS = ["Adm1n pass", "Upd4te pass"]


def answer_all(run, answers):
    for prompt, answer in answers:
        run.ask(prompt, answer)


def default_time_server(run):
    """The built-in time server, as the program offers it in its question."""
    for row in run.lines():
        if row.startswith("Time server ["):
            return row[len("Time server ["):row.index("]:")]
    raise AssertionError("the time server question was not shown")
