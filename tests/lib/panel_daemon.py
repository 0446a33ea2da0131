"""Run the real panelmon daemon on the emulated front panel, for end-to-end tests.

    from panel_daemon import PanelDaemon

    def test_menu(tmp_path):
        daemon = PanelDaemon(tmp_path)             # stages tmp_path/root and tmp_path/emu
        (daemon.root / "etc/quarra").mkdir(parents=True)   # stage more before it starts
        with daemon:                               # starts $PANELMON_BIN, stops it on the way out
            daemon.wait_rows(" Morvane GX-710 ", "  System Ready  ")
            daemon.tap("enter")                    # held until the daemon read it, then released
            daemon.wait_rows("Version Menu    ", "Network Info    ")
            assert daemon.terminate() == 0         # SIGTERM; the background process's exit status

What it sets up:
  root/            PANELMON_ROOT, with var/run/ for the pid file; stage anything else before start
  emu/             PANELMON_EMULATOR: emu/lcd, emu/buttons, and emu/trace (created unless
                   trace=False), which tap() and hold() read to know the daemon saw a button
  stdout, stderr   files that receive both processes' output (the background keeps the
                   foreground's descriptors, so a pipe would never reach its end)

The test process becomes a child subreaper, so the background process, orphaned when the
foreground one ends, is re-parented to it: wait_background() and terminate() return its real exit
status (negative: killed by that signal). stop(), also run on leaving the `with` block, kills
whatever is still running and reaps it, so a failed test never leaves a daemon behind.

PanelDaemon(tmp_path, emulator=False) runs without the emulator for the port-refusal path, and
then always under setpriv with CAP_SYS_RAWIO dropped from the bounding, inheritable and permitted
sets (checked before the daemon runs), so a test can never execute real port instructions.

Every wait polls with a generous deadline; none relies on a fixed sleep.
"""

import ctypes
import os
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

DEADLINE = 30.0
POLL = 0.02

PR_SET_CHILD_SUBREAPER = 36
CAP_SYS_RAWIO = 17

# Status register bytes of the four buttons, as the panel's wiring presents them.
BUTTON_STATUS = {"enter": 0xE7, "escape": 0xC7, "up": 0xCF, "down": 0xEF}

_subreaper = False


def become_subreaper():
    """Makes this process the reaper of its orphaned descendants (idempotent)."""
    global _subreaper
    if _subreaper:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(err))
    _subreaper = True


def wait_for(condition, what, timeout=DEADLINE):
    """Polls condition() until it returns a true value, which is returned; AssertionError after
    timeout seconds, naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(POLL)


@dataclass
class Lcd:
    """One reading of emu/lcd."""
    rows: tuple  # the 16 visible cells of row 1 and row 2
    cells: tuple  # all 40 cells of row 1 and row 2
    address: int
    shift: int
    display: bool
    cursor: bool
    blink: bool

    def __str__(self):
        return "|%s|\n|%s|\naddress=%d shift=%d display=%s cursor=%s blink=%s" % (
            self.rows[0], self.rows[1], self.address, self.shift, self.display, self.cursor,
            self.blink)


def parse_lcd(text):
    """The emulator's lcd file as an Lcd, or None while it is not complete."""
    lines = text.split("\n")
    if len(lines) < 5:
        return None
    fields = dict(part.split("=", 1) for part in lines[4].split() if "=" in part)
    try:
        return Lcd(rows=(lines[0], lines[1]), cells=(lines[2], lines[3]),
                   address=int(fields["address"]), shift=int(fields["shift"]),
                   display=fields["display"] == "on", cursor=fields["cursor"] == "on",
                   blink=fields["blink"] == "on")
    except (KeyError, ValueError):
        return None


def _status_reads(text):
    """Values of the status register reads in a piece of trace text (whole lines only)."""
    values = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) != 4 or parts[1] != "in":
            continue
        try:
            port, value = int(parts[2], 16), int(parts[3], 16)
        except ValueError:
            continue
        if port == 0x379:
            values.append(value)
    return values


def _rawio_dropped_prefix():
    """setpriv arguments that take CAP_SYS_RAWIO away from the command they run."""
    return ["setpriv", "--bounding-set=-sys_rawio", "--inh-caps=-sys_rawio", "--"]


def _caps_of(prefix):
    out = subprocess.run(prefix + ["cat", "/proc/self/status"], capture_output=True, text=True,
                         check=True, timeout=DEADLINE).stdout
    caps = {}
    for line in out.splitlines():
        if line.startswith("Cap"):
            name, value = line.split(":")
            caps[name] = int(value.strip(), 16)
    return caps


class PanelDaemon:
    def __init__(self, tmp_path, *, emulator=True, trace=True, env=None):
        become_subreaper()
        self.base = Path(tmp_path)
        self.root = self.base / "root"
        self.emu = self.base / "emu"
        self.pid_file = self.root / "var/run/panelmon.pid"
        self.stdout_path = self.base / "stdout"
        self.stderr_path = self.base / "stderr"
        (self.root / "var/run").mkdir(parents=True, exist_ok=True)
        self.emulator = emulator
        if emulator:
            self.emu.mkdir(parents=True, exist_ok=True)
            (self.emu / "buttons").write_text("")
            if trace:
                (self.emu / "trace").write_text("")
        self.extra_env = dict(env or {})
        self.foreground_status = None
        self.pid = None
        self.background_status = None
        self._foreground = None
        self._trace_offset = 0
        self._trace_tail = ""
        self._trace_old_line = False

    # --- life cycle -------------------------------------------------------------------------

    def start(self, timeout=DEADLINE):
        """Starts the daemon and waits for the foreground process; returns its exit status. On
        status 0 self.pid is the background process's id, read from the pid file."""
        env = dict(os.environ)
        env.pop("PANELMON_EMULATOR", None)
        env["PANELMON_ROOT"] = str(self.root)
        if self.emulator:
            env["PANELMON_EMULATOR"] = str(self.emu)
        env.update(self.extra_env)
        command = [os.environ["PANELMON_BIN"]]
        if not self.emulator:
            prefix = _rawio_dropped_prefix()
            caps = _caps_of(prefix)
            for name in ("CapEff", "CapPrm", "CapBnd", "CapInh", "CapAmb"):
                if caps.get(name, 0) & (1 << CAP_SYS_RAWIO):
                    raise AssertionError("could not drop CAP_SYS_RAWIO (%s=%x); refusing to run "
                                         "the daemon on the real ports" % (name, caps[name]))
            command = prefix + command
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self._foreground = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                                stdout=out, stderr=err)
        self.foreground_status = self._foreground.wait(timeout=timeout)
        if self.foreground_status == 0:
            self.pid = int(self.pid_file.read_text())
        return self.foreground_status

    def __enter__(self):
        if self._foreground is None:
            status = self.start()
            if status != 0:
                self.stop()
                raise AssertionError("panelmon ended with status %d: %s" %
                                     (status, self.stderr()))
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def running(self):
        """True while the background process has not ended."""
        return self.pid is not None and self._poll_background() is None

    def _poll_background(self):
        if self.background_status is None and self.pid is not None:
            try:
                reaped, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:
                raise AssertionError("process %d is not a child of the test; is the subreaper "
                                     "set?" % self.pid)
            if reaped == self.pid:
                self.background_status = os.waitstatus_to_exitcode(status)
        return self.background_status

    def wait_background(self, timeout=DEADLINE):
        """Waits for the background process to end; returns its exit status (negative: the
        signal that killed it)."""
        wait_for(lambda: self._poll_background() is not None,
                 "the background process %d to end" % self.pid, timeout)
        return self.background_status

    def terminate(self, timeout=DEADLINE):
        """Sends SIGTERM to the background process; returns its exit status."""
        os.kill(self.pid, signal.SIGTERM)
        return self.wait_background(timeout)

    def stop(self):
        """Kills and reaps whatever is still running; safe to call at any time."""
        if self._foreground is not None and self._foreground.poll() is None:
            self._foreground.kill()
            self._foreground.wait()
        if self.pid is not None and self._poll_background() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait_background()

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    # --- the panel --------------------------------------------------------------------------

    def lcd(self):
        """The current emu/lcd, or None while it is not yet complete."""
        try:
            return parse_lcd((self.emu / "lcd").read_text(errors="replace"))
        except FileNotFoundError:
            return None

    def wait_lcd(self, condition, what, timeout=DEADLINE):
        """Waits until condition(Lcd) holds; returns that Lcd. The failure shows the last one."""
        last = [None]

        def check():
            last[0] = self.lcd()
            return last[0] is not None and condition(last[0]) and last[0]

        try:
            return wait_for(check, what, timeout)
        except AssertionError as e:
            raise AssertionError("%s; the panel shows:\n%s" % (e, last[0])) from None

    def wait_rows(self, row1, row2=None, timeout=DEADLINE):
        """Waits until the visible rows read row1 (and row2 when given); returns the Lcd."""
        return self.wait_lcd(lambda lcd: lcd.rows[0] == row1 and (row2 is None or
                                                                   lcd.rows[1] == row2),
                             "rows %r / %r" % (row1, row2), timeout)

    def set_buttons(self, word):
        """Writes emu/buttons in one step (a reader never sees it half-written)."""
        temp = self.emu / "buttons.new"
        temp.write_text(word)
        os.replace(temp, self.emu / "buttons")

    def _new_status_reads(self):
        with open(self.emu / "trace", "rb") as f:
            f.seek(self._trace_offset)
            chunk = f.read().decode(errors="replace")
            self._trace_offset = f.tell()
        complete, _, self._trace_tail = (self._trace_tail + chunk).rpartition("\n")
        if self._trace_old_line and complete:
            # The line that was half-written when the trace was skipped is from before.
            self._trace_old_line = False
            complete = complete.partition("\n")[2]
        return _status_reads(complete)

    def _skip_trace(self):
        self._new_status_reads()
        self._trace_old_line = self._trace_tail != ""

    def _wait_status(self, seen, what, timeout):
        wait_for(lambda: any(seen(v) for v in self._new_status_reads()), what, timeout)

    def hold(self, button, timeout=DEADLINE):
        """Holds a button down until the daemon has read it from the status register."""
        self._skip_trace()
        self.set_buttons(button)
        code = BUTTON_STATUS[button]
        self._wait_status(lambda v: v == code, "the daemon to read %s held" % button, timeout)

    def release(self, timeout=DEADLINE):
        """Releases all buttons and waits until the daemon has read the released panel."""
        self._skip_trace()
        self.set_buttons("")
        self._wait_status(lambda v: v not in BUTTON_STATUS.values(),
                          "the daemon to read the released panel", timeout)

    def tap(self, button, timeout=DEADLINE):
        """A press the daemon sees: held until read, then released until read."""
        self.hold(button, timeout)
        self.release(timeout)
