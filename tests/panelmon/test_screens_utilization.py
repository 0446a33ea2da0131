"""The utilization screen end to end, over a staged proc/stat and proc/meminfo that the test
advances: the daemon shows the figures of exactly the tick differences the test wrote."""

import ctypes
import ctypes.util
import os
import statistics
import threading

from bus_trace import parse, row_writes
from panel_daemon import PanelDaemon, wait_for
from panel_screens import (MAIN, SPLASH, long_escape, menu_rows, open_screen, row, wait_menu,
                           written_characters)


def put(path, text):
    """Replaces a staged file in one step, so the daemon never reads it half-written."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".new")
    temporary.write_text(text)
    os.replace(temporary, path)


def cpu_row(field):
    return row("CPU: %s%%" % field)


def ram_row(field):
    return row("RAM: %s%% used" % field)


class Staged:
    def __init__(self, daemon):
        self.daemon = daemon
        self.stat = daemon.root / "proc/stat"
        self.meminfo = daemon.root / "proc/meminfo"

    def cpu(self, line):
        put(self.stat, line + "\ncpu0 1 2 3 4\nintr 1 2 3\nctxt 99\n")

    def memory(self, total, available=None):
        text = "MemTotal: %d kB\nMemFree: 10 kB\n" % total
        if available is not None:
            text += "MemAvailable: %d kB\n" % available
        put(self.meminfo, text + "Buffers: 20 kB\nCached: 30 kB\n")

    def shows(self, cpu=None, ram=None):
        def matches(state):
            return ((cpu is None or state.rows[0] == cpu_row(cpu)) and
                    (ram is None or state.rows[1] == ram_row(ram)))
        return self.daemon.panel.wait_for(matches)


class SysInfo(ctypes.Structure):
    _fields_ = [("uptime", ctypes.c_long), ("loads", ctypes.c_ulong * 3),
                ("totalram", ctypes.c_ulong), ("freeram", ctypes.c_ulong),
                ("sharedram", ctypes.c_ulong), ("bufferram", ctypes.c_ulong),
                ("totalswap", ctypes.c_ulong), ("freeswap", ctypes.c_ulong),
                ("procs", ctypes.c_ushort), ("pad", ctypes.c_ushort),
                ("totalhigh", ctypes.c_ulong), ("freehigh", ctypes.c_ulong),
                ("mem_unit", ctypes.c_uint), ("reserved", ctypes.c_char * 8)]


LIBC = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def sysinfo_percent():
    """Memory in use as the panel shows it without MemAvailable: total less free and buffers, as
    a share of the total, rounded half to even."""
    info = SysInfo()
    assert LIBC.sysinfo(ctypes.byref(info)) == 0
    used = info.totalram - info.freeram - info.bufferram
    return round(100 * used / info.totalram)


class SysinfoRange:
    """Every figure sysinfo() gives while it runs, sampled every half millisecond: other
    processes move the machine's memory quickly, and the daemon's one call falls in between."""

    def __init__(self):
        self.seen = {sysinfo_percent()}
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(0.0005):
            self.seen.add(sysinfo_percent())

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.seen.add(sysinfo_percent())
        return range(min(self.seen), max(self.seen) + 1)


def test_figures_follow_the_ticks_and_memory_written(tmp_path):
    daemon = PanelDaemon(tmp_path)
    staged = Staged(daemon)
    staged.cpu("cpu  100 0 100 800")
    staged.memory(1000, 250)
    with daemon:
        open_screen(daemon, MAIN, "Utilization")
        daemon.panel.wait_for_rows(row("Please wait..."), row(""))
        # Nothing moved since the baseline: an interval without ticks is 0 %.
        state = staged.shows("  0", " 75")
        assert state.full_rows[0][14:] == " " * 26 and state.cursor is False

        # Each figure differs from the one on show before it (and from the 0 % of a second read
        # of the same file), so its appearance proves the daemon has taken the new file as its
        # baseline for the next step. Memory has no baseline; each figure differs likewise.
        steps = [
            # A four-number line of an old kernel: busy 20 of 100 ticks.
            ("cpu  110 0 110 880", (1000, 995), " 20", "  0"),
            # Ten numbers: irq, softirq and steal are busy, iowait is idle, guest is inside user.
            # busy 40+10+10+5+15 = 80, idle 20+20 = 40: 67 %.
            ("cpu  150 10 120 900 20 5 15 0 30 0", (1000, 15), " 67", " 98"),
            # Idle shares of 12.5 % and 13.5 % round to even: 88 % and 86 %; so do 98.5 % and
            # 86.5 % of memory used (above), and 12.5 % here.
            ("cpu  220 10 120 910 20 5 15 0 30 0", (1000, 0), " 88", "100"),
            ("cpu  393 10 120 937 20 5 15 0 30 0", (200, 27), " 86", " 86"),
            # A line that does not parse has no figure; nor has the interval after it, which has
            # no baseline, and then the same line again gives an interval without ticks.
            ("cpu  garbage", (1000, 1500), " --", "  0"),
            ("cpu  400 10 120 940 20 5 15 0 30 0", (8, 7), "  0", " 12"),
            ("cpu  410 10 120 970 20 5 15 0 30 0", (1000, 500), " 25", " 50"),
            # User time went back and books nothing; system and idle moved on by 10 each.
            ("cpu  10 10 130 980 20 5 15 0 30 0", (1000, 750), " 50", " 25"),
            ("cpu  20 10 130 980 20 5 15 0 30 0", (100, 40), "100", " 60"),
        ]
        for line, (total, available), cpu, ram in steps:
            staged.cpu(line)
            staged.memory(total, available)
            staged.shows(cpu, ram)

        # Without MemAvailable the figure is the kernel's sysinfo() one, taken at the refresh that
        # shows the new processor figure: between what sysinfo() gives just before and after it.
        # First a figure that sysinfo() cannot give (it counts buffers as free) on show, so that
        # the row's change marks the refresh; the write is whole once the cursor is past it.
        staged.cpu("cpu  25 10 130 985 20 5 15 0 30 0")
        staged.memory(1000, 0)
        staged.shows(" 50", "100")
        staged.memory(1000)
        sampled = SysinfoRange()
        try:
            staged.cpu("cpu  35 10 130 985 20 5 15 0 30 0")
            state = daemon.panel.wait_for(lambda s: s.rows[1] != ram_row("100") and
                                          s.address == 56)
        finally:
            percents = sampled.stop()
        allowed = [ram_row("%3d" % percent) for percent in percents]
        assert state.rows == (cpu_row("100"), state.rows[1]) and state.rows[1] in allowed, (
            state.rows, percents)
        long_escape(daemon, menu_rows(MAIN, "Utilization"))
        wait_menu(daemon, MAIN, "Utilization")


def test_every_entry_starts_a_fresh_baseline(tmp_path):
    daemon = PanelDaemon(tmp_path)
    staged = Staged(daemon)
    staged.cpu("cpu  100 0 100 800")
    staged.memory(1000, 500)
    with daemon:
        open_screen(daemon, MAIN, "Utilization")
        staged.shows("  0", " 50")
        staged.cpu("cpu  150 0 100 850")
        staged.shows(" 50")
        long_escape(daemon, menu_rows(MAIN, "Utilization"))
        wait_menu(daemon, MAIN, "Utilization")

        # Ticks that passed while the screen was closed belong to no figure.
        staged.cpu("cpu  1000 0 100 850")
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows(row("Please wait..."), row(""))
        # The first figures: row 1 is complete once row 2 is being written.
        first = daemon.panel.wait_for(lambda s: s.rows[1].startswith("RAM:"))
        assert first.rows[0] == cpu_row("  0"), first.rows
        staged.shows("  0", " 50")


def test_escape_before_the_first_figures_leaves_please_wait(tmp_path):
    daemon = PanelDaemon(tmp_path)
    staged = Staged(daemon)
    staged.cpu("cpu  100 0 100 800")
    staged.memory(1000, 500)
    with daemon:
        open_screen(daemon, MAIN, "Utilization")
        # Escape at once: the screen leaves with "Please wait..." on show, and the main menu
        # redraws over it and waits the held Escape out.
        long_escape(daemon, menu_rows(MAIN, "Utilization"))
        wait_menu(daemon, MAIN, "Utilization")
        daemon.panel.press("escape")
        # The splash's last character is a blank over a blank cell: only the address shows that it
        # has been written.
        daemon.panel.wait_for(lambda s: s.rows == tuple(SPLASH) and s.address == 56)
        written = written_characters(daemon)
        assert written.endswith("Please wait..." + "Network Info    Utilization     " +
                                SPLASH[0] + SPLASH[1])
        assert "CPU:" not in written
        assert daemon.running()


def test_unreadable_proc_stat_ends_the_daemon_with_its_message(tmp_path):
    with PanelDaemon(tmp_path) as daemon:
        open_screen(daemon, MAIN, "Utilization")
        assert daemon.wait_background() == 0
        assert daemon.stdout() == "cannot read %s: No such file or directory\n" % (
            daemon.root / "proc/stat")
        assert not daemon.pid_file.exists()


def row1_writes(daemon):
    """The screen's writes of row 1 so far: the moment of each (the cursor's move to the row, from
    the trace, in seconds) with its text."""
    return [(latched / 1e6, text) for _, latched, text in
            row_writes(parse(daemon.panel.trace_path.read_text().splitlines()), 0)
            if text.startswith(("Please", "CPU:"))]


def test_figures_come_after_a_second_then_every_two_seconds(tmp_path):
    """From the trace's own clock: the first figures ten 100 ms polls after "Please wait...",
    then every twenty polls. Sleeps never end early, so the intervals are at least that; a
    loaded machine only adds to them, and the median of several bounds that from above."""
    daemon = PanelDaemon(tmp_path)
    staged = Staged(daemon)
    staged.cpu("cpu  100 0 100 800")
    staged.memory(1000, 500)
    with daemon:
        open_screen(daemon, MAIN, "Utilization")
        # Six whole ones: the seventh has begun, and the Escape that leaves may cut a row short.
        wait_for(lambda: len(row1_writes(daemon)) >= 7, "seven writes of row 1")
        long_escape(daemon, menu_rows(MAIN, "Utilization"))
        writes = row1_writes(daemon)[:6]
    assert writes[0][1] == "Please wait..."
    assert all(text == "CPU:   0%     " for _, text in writes[1:])
    first = writes[1][0] - writes[0][0]
    assert 0.99 <= first <= 1.9, first
    intervals = [b[0] - a[0] for a, b in zip(writes[1:], writes[2:])]
    assert min(intervals) >= 1.99, intervals
    assert statistics.median(intervals) <= 2.6, intervals
