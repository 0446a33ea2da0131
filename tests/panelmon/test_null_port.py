"""bench/panelmon_null_port, the daemon on a port that does nothing but count: its scripted presses
walk it into the data-rate view, where every refresh is the value row's 16 bus cycles, and its
counters say so; SIGTERM ends it with status 0."""

import os
import signal
import struct
import subprocess

import pytest

from panel_daemon import become_subreaper, wait_for

NULL_PORT = os.environ.get("NULL_PORT_BIN", "")
OUTS, INS, STATUS_READS, BUS_CYCLES, ROW2_WRITES, SHIFTS, PRESSES_LEFT, PID = range(8)
NETDEV = ("Inter-|   Receive                                                |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
          "errs drop fifo colls carrier compressed\n"
          "  eth0:    1000      10    0    0    0     0          0         0     2000      20"
          "    0    0    0     0       0          0\n")


def counters(path):
    """The null port's counters, or None before it has made its file."""
    data = path.read_bytes() if path.exists() else b""
    return struct.unpack("<8Q", data) if len(data) == 64 else None


def at_least(path, row2_writes):
    """The counters once the value row has been written row2_writes times, else None."""
    now = counters(path)
    return now if now and now[ROW2_WRITES] >= row2_writes else None


@pytest.mark.skipif(not NULL_PORT, reason="the benchmarks were not built")
def test_scripted_presses_reach_the_data_rates_and_each_refresh_is_one_row(tmp_path):
    become_subreaper()
    root = tmp_path / "root"
    (root / "var/run").mkdir(parents=True)
    (root / "proc/net").mkdir(parents=True)
    (root / "proc/net/dev").write_text(NETDEV)
    counts = tmp_path / "counts"
    env = dict(os.environ, PANELMON_ROOT=str(root), PANELMON_PRESSES="enter down enter enter",
               PANELMON_COUNTS=str(counts))
    env.pop("PANELMON_EMULATOR", None)
    assert subprocess.run([NULL_PORT], env=env, timeout=30).returncode == 0
    pid = int((root / "var/run/panelmon.pid").read_text())
    try:
        wait_for(lambda: counters(counts) and counters(counts)[PRESSES_LEFT] == 0 and
                 counters(counts)[ROW2_WRITES] >= 2, "the presses and the first refreshes",
                 timeout=60)
        assert counters(counts)[PID] == pid
        # From one refresh's start to a later one's: 16 bus cycles each (the address and 15
        # characters), and nothing else is drawn.
        first = wait_for(lambda: at_least(counts, 3), "a third refresh", timeout=60)
        last = wait_for(lambda: at_least(counts, first[ROW2_WRITES] + 4), "four more refreshes",
                        timeout=60)
        refreshes = last[ROW2_WRITES] - first[ROW2_WRITES]
        cycles = last[BUS_CYCLES] - first[BUS_CYCLES]
        assert abs(cycles - 16 * refreshes) < 16
        assert last[SHIFTS] == 0
        # Every port write belongs to a bus cycle of four; the screen polls the buttons between
        # refreshes, and reads no other register.
        assert abs((last[OUTS] - first[OUTS]) - 4 * cycles) < 4
        assert last[STATUS_READS] - first[STATUS_READS] >= 5 * refreshes
        assert last[INS] == last[STATUS_READS]
    finally:
        os.kill(pid, signal.SIGTERM)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert not (root / "var/run/panelmon.pid").exists()
