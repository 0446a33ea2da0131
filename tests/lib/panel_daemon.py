"""Run the real panelmon daemon on the emulated front panel, for end-to-end tests.

    from panel_daemon import PanelDaemon

    def test_menu(tmp_path):
        daemon = PanelDaemon(tmp_path)             # stages tmp_path/root and tmp_path/emu
        (daemon.root / "etc/quarra").mkdir(parents=True)   # stage more before it starts
        with daemon:                               # starts $PANELMON_BIN, stops it on the way out
            daemon.panel.wait_for_rows(" Morvane GX-710 ", "  System Ready  ")
            daemon.panel.press("enter")            # held until the daemon read it, then released
            daemon.panel.wait_for_rows("Version Menu    ", "Network Info    ")
            assert daemon.terminate() == 0         # SIGTERM; the background process's exit status

What it sets up:
  root/            PANELMON_ROOT, with var/run/ for the pid file; stage anything else before start
  emu/             PANELMON_EMULATOR, as a panel_emu.Panel in daemon.panel (lcd, buttons, and the
                   trace that makes its press() deterministic; trace=False leaves it out)
  stdout, stderr   files that receive both processes' output (the background keeps the
                   foreground's descriptors, so a pipe would never reach its end)
  env=, command_prefix=   extra environment, and a command the daemon is run under
  stdout_pipe=True  standard output is a pipe instead; close_stdout() takes its reader away

The test process becomes a child subreaper, so the background process, orphaned when the
foreground one ends, is re-parented to it: wait_background() and terminate() return its real exit
status (negative: killed by that signal). stop(), also run on leaving the `with` block, kills
whatever is still running and reaps it, so a failed test never leaves a daemon behind.

PanelDaemon(tmp_path, emulator=False) runs without the emulator for the port-refusal path, and
then always under setpriv with CAP_SYS_RAWIO dropped from the bounding and inheritable sets, and
checks that the command it runs has it nowhere before the daemon runs, so a test can never execute
real port instructions.

Every wait polls with a generous deadline; none relies on a fixed sleep.
"""

import ctypes
import os
import signal
import subprocess
from pathlib import Path

import deadlines
import polling
from panel_emu import STATUS_BYTE, Panel

DEADLINE = deadlines.DEFAULT
POLL = deadlines.POLL

PR_SET_CHILD_SUBREAPER = 36
CAP_SYS_RAWIO = 17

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
    timeout seconds, naming what was awaited (polling.wait_until)."""
    return polling.wait_until(condition, what, timeout, interval=POLL)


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


def _processes():
    """(pid, parent pid, command name, state letter) of every process now."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        yield int(entry), int(ppid), comm, state


def children(name="panelmon"):
    """Ids of this process's child processes called name (zombies included): with the subreaper
    set, the orphaned background process is among them."""
    me = os.getpid()
    return sorted(pid for pid, ppid, comm, _ in _processes() if ppid == me and comm == name)


def descendants(ancestor, name="panelmon"):
    """Ids of the live processes called name below process ancestor, nearest first."""
    parents = {pid: (ppid, comm) for pid, ppid, comm, state in _processes() if state != "Z"}
    found, generation = [], [ancestor]
    while generation:
        generation = [pid for pid, (ppid, _) in parents.items() if ppid in generation]
        found += [pid for pid in generation if parents[pid][1] == name]
    return found


class PanelDaemon:
    def __init__(self, tmp_path, *, emulator=True, trace=True, env=None, command_prefix=(),
                 stdout_pipe=False):
        become_subreaper()
        self.base = Path(tmp_path)
        self.root = self.base / "root"
        self.emu = self.base / "emu"
        self.pid_file = self.root / "var/run/panelmon.pid"
        self.stdout_path = self.base / "stdout"
        self.stderr_path = self.base / "stderr"
        (self.root / "var/run").mkdir(parents=True, exist_ok=True)
        self.emulator = emulator
        self.panel = Panel.create(self.emu, trace=trace) if emulator else None
        self.extra_env = dict(env or {})
        self.command_prefix = list(command_prefix)
        self.stdout_pipe = stdout_pipe
        self._stdout_reader = None
        self.foreground_status = None
        self.pid = None
        self.background_status = None
        self._foreground = None

    # --- life cycle -------------------------------------------------------------------------

    def start(self, timeout=DEADLINE):
        """Starts the daemon and waits for the foreground process; returns its exit status. On
        status 0 self.pid is the background process's id, read from the pid file; on another
        status it is the background process found among this process's children, or None."""
        self.launch()
        return self.wait_foreground(timeout)

    def launch(self):
        """Starts the daemon without waiting for anything; the launched command's process id is
        returned (the foreground process itself unless a command_prefix runs it)."""
        env = dict(os.environ)
        env.pop("PANELMON_EMULATOR", None)
        env["PANELMON_ROOT"] = str(self.root)
        if self.emulator:
            env["PANELMON_EMULATOR"] = str(self.emu)
        env.update(self.extra_env)
        command = self.command_prefix + [os.environ["PANELMON_BIN"]]
        if not self.emulator:
            prefix = _rawio_dropped_prefix()
            caps = _caps_of(prefix)
            for name in ("CapEff", "CapPrm", "CapBnd", "CapInh", "CapAmb"):
                if caps.get(name, 0) & (1 << CAP_SYS_RAWIO):
                    raise AssertionError("could not drop CAP_SYS_RAWIO (%s=%x); refusing to run "
                                         "the daemon on the real ports" % (name, caps[name]))
            command = prefix + command
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            if self.stdout_pipe:
                self._stdout_reader, out = os.pipe()
            try:
                self._foreground = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                                    stdout=out, stderr=err)
            finally:
                if self.stdout_pipe:
                    os.close(out)
        return self._foreground.pid

    def wait_foreground(self, timeout=DEADLINE):
        """Waits for the launched command; returns its exit status (see start)."""
        self.foreground_status = self._foreground.wait(timeout=timeout)
        if self.foreground_status == 0 and self.pid_file.exists():
            self.pid = int(self.pid_file.read_text())
        else:
            # No pid file to go by (or a daemon that ended at once and removed it): the orphan, if
            # there is one, so that stop() still ends it.
            orphans = children()
            self.pid = orphans[0] if len(orphans) == 1 else None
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
        if self._stdout_reader is not None:
            self.close_stdout()

    def close_stdout(self):
        """With stdout_pipe: closes the only reader of the daemon's standard output."""
        os.close(self._stdout_reader)
        self._stdout_reader = None

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    # --- the panel -------------------------------------------------------------------------

    def hold_seen(self, button, timeout=DEADLINE):
        """Holds a button down (until panel.release()) and waits until the daemon has read it
        from the status register."""
        before = len(self.panel.status_reads())
        self.panel.hold(button)
        wait_for(lambda: STATUS_BYTE[button] in self.panel.status_reads()[before:],
                 "the daemon to read %s held" % button, timeout)

    def settle(self, timeout=DEADLINE):
        """Waits for the daemon's next status read: it has then done whatever the last completed
        panel.press() asked of it and polls the buttons again."""
        before = len(self.panel.status_reads())
        wait_for(lambda: len(self.panel.status_reads()) > before,
                 "the daemon to poll the buttons again", timeout)
