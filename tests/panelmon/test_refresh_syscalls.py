"""What a refresh of the data-rate view costs the daemon in system calls, as strace sees them: the
reading of proc/net/dev is a stat() and two pread()s on a descriptor it keeps, with nothing
allocated, and the emulator brings its files up to date with pwrite() and looks at the buttons
file with fstat(): no file is opened, closed or renamed from one refresh to the next."""

import re
import shutil
import subprocess

import pytest

from panel_daemon import PanelDaemon, wait_for
from panel_screens import MAIN, NETWORK, open_screen, row, wait_menu

LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\((.*)$")
STATS = {"stat", "stat64", "newfstatat", "fstatat64", "statx"}
# A file opened, closed or renamed, memory asked of the kernel, a plain read: none belongs in a
# refresh.
FORBIDDEN = {"open", "openat", "openat2", "creat", "close", "rename", "renameat", "renameat2",
             "unlink", "unlinkat", "brk", "mmap", "mmap2", "munmap", "mremap", "read", "getpid"}
REFRESHES = 6

NETDEV = ("Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
          "errs drop fifo colls carrier compressed\n"
          "  eth0:    1000      10    0    0    0     0          0         0     2000      20"
          "    0    0    0     0       0          0\n")


def calls(log, pid):
    """(name, arguments and result) of every system call process pid made, in order."""
    for line in log.read_text(errors="replace").splitlines():
        match = LINE.match(line)
        if match and int(match.group(1)) == pid:
            yield match.group(2), match.group(3)


def readings(made):
    """The calls from each reading of proc/net/dev to the next: a reading begins with the first
    call that names the file (its stat(), or its open() when no stat() came first)."""
    chunks = []
    for name, args in made:
        names_it = "proc/net/dev" in args and (name in STATS or name.startswith("open"))
        follows_stat = bool(chunks) and bool(chunks[-1]) and chunks[-1][-1][0] in STATS and \
            "proc/net/dev" in chunks[-1][-1][1]
        if names_it and not (name.startswith("open") and follows_stat):
            chunks.append([])
        if chunks:
            chunks[-1].append((name, args))
    return chunks


def walk_and_wait(daemon, netdev_reads):
    open_screen(daemon, MAIN, "Network Info")
    wait_menu(daemon, NETWORK, NETWORK[0])
    daemon.panel.press("enter")
    daemon.panel.wait_for_rows(row("eth0 Bps rate"), row("r:    0 t:    0"))
    # The list of devices and the first reading, then the refreshes.
    wait_for(lambda: netdev_reads() >= 2 + REFRESHES + 1, "%d refreshes" % REFRESHES,
             timeout=120)
    assert daemon.terminate() == 0


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_a_rate_refresh_opens_nothing_and_allocates_nothing(tmp_path):
    log = tmp_path / "strace.log"
    daemon = PanelDaemon(tmp_path)
    (daemon.root / "proc/net").mkdir(parents=True)
    (daemon.root / "proc/net/dev").write_text(NETDEV)

    def netdev_reads():
        return len(readings(list(calls(log, daemon.pid)))) - 1

    with daemon:
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-s", "512", "-o", str(log), "-p",
                                   str(daemon.pid)], stderr=subprocess.PIPE)
        try:
            # Attached once the daemon's next call shows.
            wait_for(lambda: log.exists() and log.stat().st_size > 0, "strace to attach")
            walk_and_wait(daemon, netdev_reads)
        finally:
            if tracer.poll() is None:
                daemon.stop()
            tracer.wait(timeout=60)

    refreshes = readings(list(calls(log, daemon.pid)))
    # From the third reading on: every refresh up to the next reading.
    measured = refreshes[2:2 + REFRESHES]
    assert len(measured) == REFRESHES
    netdev_fd = None
    for refresh in refreshes[:2 + REFRESHES]:
        for name, args in refresh:
            if name.startswith("open") and "proc/net/dev" in args:
                netdev_fd = args.rsplit("=", 1)[1].strip()
    for refresh in measured:
        names = [name for name, _ in refresh]
        assert not FORBIDDEN.intersection(names), refresh
        preads = [args for name, args in refresh
                  if name == "pread64" and args.startswith(netdev_fd + ",")]
        assert len(preads) == 2, refresh
        assert preads[-1].endswith("= 0")
        assert "pwrite64" in names
