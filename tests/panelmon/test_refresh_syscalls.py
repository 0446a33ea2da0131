"""What a refresh of the data-rate view costs the daemon in system calls, as strace sees them: the
reading of proc/net/dev is a stat() and two pread()s on a descriptor it keeps, with nothing
allocated, and the emulator brings its files up to date with pwrite() and, at a status read, looks
at its folder's watch with one poll(): no file is opened, closed or renamed from one refresh to
the next, and the buttons file, which nobody writes then, is not looked at.

The one read() that belongs there is the emulator's own, of its watch on the panel's folder
(inotify), taking in the test's last button write: a status read that looks at the watch just
before the release's rename lands and at the buttons file just after it sees the release, and the
rename's events wait for the next status read, the first of the screen's opening draw (its title
is written with a status read after each character). That read is told apart exactly: its
descriptor is the watch's, and the events it brings name only the buttons file and the test's own
temporary of it. The second case makes that happen often (a third to two thirds of its runs
here): strace holds every poll() of the watch for 20 ms before it returns."""

import codecs
import os
import re
import shutil
import struct
import subprocess

import pytest

from panel_daemon import PanelDaemon, wait_for
from panel_screens import MAIN, NETWORK, open_screen, row, wait_menu

LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\((.*)$")
# A read as strace writes it: descriptor, the bytes brought as a C string, the count.
READ = re.compile(r'^(\d+), "((?:[^"\\]|\\.)*)"(\.\.\.)?, \d+\) = (\d+)$')
STATS = {"stat", "stat64", "newfstatat", "fstatat64", "statx"}
# A file opened, closed or renamed, memory asked of the kernel, a plain read: none belongs in a
# refresh.
FORBIDDEN = {"open", "openat", "openat2", "creat", "close", "rename", "renameat", "renameat2",
             "unlink", "unlinkat", "brk", "mmap", "mmap2", "munmap", "mremap", "read", "getpid"}
REFRESHES = 6
INOTIFY_EVENT = struct.Struct("=iIII")  # wd, mask, cookie, len; then len bytes of name
# strace's delay of every poll() on its way out, in microseconds.
SLOWED_POLL = ["-e", "inject=poll:delay_exit=20000"]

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


def watch_descriptor(pid):
    """The descriptor of the emulator's inotify watch in process pid."""
    found = [fd for fd in os.listdir("/proc/%d/fd" % pid)
             if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == "anon_inode:inotify"]
    assert len(found) == 1, "inotify descriptors of the daemon: %s" % found
    return found[0]


def descriptor_of(pid, path):
    """The descriptor by which process pid holds path open."""
    found = [fd for fd in os.listdir("/proc/%d/fd" % pid)
             if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == str(path)]
    assert len(found) == 1, "descriptors of %s in the daemon: %s" % (path, found)
    return found[0]


def event_names(buffer):
    """The file names of the inotify events in buffer, as the kernel laid them out."""
    names, at = [], 0
    while at < len(buffer):
        _, _, _, length = INOTIFY_EVENT.unpack_from(buffer, at)
        at += INOTIFY_EVENT.size
        names.append(buffer[at:at + length].rstrip(b"\0").decode("ascii", "replace"))
        at += length
    return names


def takes_test_button_write(args, watch_fd, button_files):
    """Whether a read's arguments are the emulator's read of its watch that brings only events of
    button_files: whole events, none cut off by strace's string limit."""
    match = READ.match(args)
    if not match or match.group(1) != watch_fd or match.group(3):
        return False
    buffer = codecs.escape_decode(match.group(2).encode("ascii"))[0]
    if len(buffer) != int(match.group(4)):
        return False
    names = event_names(buffer)
    return bool(names) and set(names) <= button_files


def walk_and_wait(daemon, netdev_reads):
    open_screen(daemon, MAIN, "Network Info")
    wait_menu(daemon, NETWORK, NETWORK[0])
    daemon.panel.press("enter")
    daemon.panel.wait_for_rows(row("eth0 Bps rate"), row("r:    0 t:    0"))
    # The list of devices and the first reading, then the refreshes.
    wait_for(lambda: netdev_reads() >= 2 + REFRESHES + 1, "%d refreshes" % REFRESHES,
             timeout=120)


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
@pytest.mark.parametrize("strace_options", [[], SLOWED_POLL], ids=["plain", "slowed_polls"])
def test_a_rate_refresh_opens_nothing_and_allocates_nothing(tmp_path, strace_options):
    log = tmp_path / "strace.log"
    daemon = PanelDaemon(tmp_path)
    (daemon.root / "proc/net").mkdir(parents=True)
    (daemon.root / "proc/net/dev").write_text(NETDEV)
    # What the test writes into the panel's folder: the buttons file, through its temporary.
    button_files = {"buttons", ".buttons.%d.tmp" % os.getpid()}

    def netdev_reads():
        return len(readings(list(calls(log, daemon.pid)))) - 1

    with daemon:
        watch_fd = watch_descriptor(daemon.pid)
        tracer = subprocess.Popen(["strace", "-f", "-qq"] + strace_options +
                                  ["-s", "512", "-o", str(log), "-p", str(daemon.pid)],
                                  stderr=subprocess.PIPE)
        try:
            # Attached once the daemon's next call shows.
            wait_for(lambda: log.exists() and log.stat().st_size > 0, "strace to attach")
            walk_and_wait(daemon, netdev_reads)
            buttons_fd = descriptor_of(daemon.pid, daemon.panel.buttons_path)
            assert daemon.terminate() == 0
        finally:
            if tracer.poll() is None:
                daemon.stop()
            tracer.wait(timeout=60)

    refreshes = readings(list(calls(log, daemon.pid)))
    # From the third reading on: the screen's opening draw (the value row after the title), then
    # every refresh up to the next reading.
    measured = refreshes[2:2 + REFRESHES]
    assert len(measured) == REFRESHES
    netdev_fd = None
    for refresh in refreshes[:2 + REFRESHES]:
        for name, args in refresh:
            if name.startswith("open") and "proc/net/dev" in args:
                netdev_fd = args.rsplit("=", 1)[1].strip()
    for number, refresh in enumerate(measured):
        # Only the opening draw can meet the emulator taking in the walk's last press: after it
        # the test writes nothing into the folder.
        names = [name for name, args in refresh
                 if not (number == 0 and name == "read" and
                         takes_test_button_write(args, watch_fd, button_files))]
        assert not FORBIDDEN.intersection(names), refresh
        assert not [args for _, args in refresh if args.startswith(buttons_fd + ",")], refresh
        preads = [args for name, args in refresh
                  if name == "pread64" and args.startswith(netdev_fd + ",")]
        assert len(preads) == 2, refresh
        assert preads[-1].endswith("= 0")
        assert "pwrite64" in names
