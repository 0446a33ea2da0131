"""Processor time, wake-ups and memory of a running process, from /proc, for the measuring
scripts of this folder (they import it from beside themselves)."""

import os
import time


def sample(pid):
    """(monotonic seconds, utime+stime in clock ticks, run time in ns, voluntary context switches)
    of process pid now."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    with open("/proc/%d/schedstat" % pid) as f:
        run_ns = int(f.read().split()[0])
    with open("/proc/%d/status" % pid) as f:
        switches = next(int(line.split()[1]) for line in f
                        if line.startswith("voluntary_ctxt_switches"))
    return time.monotonic(), ticks, run_ns, switches


def usage(before, after):
    """What two samples say of the interval between them: (seconds, % of one core by the clock
    ticks, % of one core by the scheduler's run time, voluntary context switches a second)."""
    t0, ticks0, ns0, sw0 = before
    t1, ticks1, ns1, sw1 = after
    elapsed = t1 - t0
    tick = os.sysconf("SC_CLK_TCK")
    return (elapsed, 100.0 * (ticks1 - ticks0) / tick / elapsed,
            100.0 * (ns1 - ns0) / 1e9 / elapsed, (sw1 - sw0) / elapsed)


def memory(pid):
    """VmRSS and Pss of process pid in kB, as the kernel writes them."""
    rss = pss = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = line.split()[1]
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = line.split()[1]
    return rss, pss
