#!/usr/bin/python3
"""Cost of statusd at rest and with a page open, on the host over a staged root.

Usage: bench/statusd_idle.py [STATUSD_BIN] [--seconds N]   (default build/default/statusd/statusd,
10 s per phase). Runs with Debian's python3 (it reuses the end-to-end test helpers).

Phases: "idle" (started, nobody ever logged in), "page" (a client polls /api/status once a second
over one kept TLS connection, as the page does), "after" (the client logged out: the sampler has
stopped). For each, over the interval and summed over all of the server's threads:
  cpu       run time from /proc/PID/task/*/schedstat, as a percentage of one core
  wakeups   voluntary context switches per second, from /proc/PID/task/*/status
  memory    VmRSS from /proc/PID/status at the end
and in "page" the server's run time per poll.
"""

import argparse
import json
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from status_server import StatusServer, wait_for  # noqa: E402


def threads_sample(pid):
    run_ns = switches = 0
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            run_ns += int((task / "schedstat").read_text().split()[0])
            for line in (task / "status").read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches"):
                    switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    return time.monotonic(), run_ns, switches


def rss(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return line.split()[1]
    return "?"


def report(name, pid, before, after, polls=0):
    elapsed = after[0] - before[0]
    cpu = 100.0 * (after[1] - before[1]) / 1e9 / elapsed
    wakeups = (after[2] - before[2]) / elapsed
    line = "%-6s %5.1f s  cpu %.4f %%  wakeups %.2f/s  VmRSS %s kB" % (
        name, elapsed, cpu, wakeups, rss(pid))
    if polls:
        line += "  server run time per poll %.0f us (sampling included)" % (
            (after[1] - before[1]) / 1e3 / polls)
    print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/default/statusd/statusd")
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    os.environ["STATUSD_BIN"] = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory() as tmp, StatusServer(tmp) as server:
        pid = server.process.pid
        before = threads_sample(pid)
        time.sleep(args.seconds)
        report("idle", pid, before, threads_sample(pid))

        cookie = server.login()
        token = json.loads(server.request("GET", "/api/info", cookie=cookie)[2])["token"]
        connection = server.connection()
        seq = -1
        polls = 0
        before = threads_sample(pid)
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            connection.request("GET", "/api/status?since=%d" % seq,
                               headers={"Cookie": "statusd_session=" + cookie})
            seq = json.loads(connection.getresponse().read())["seq"]
            polls += 1
            time.sleep(1.0)
        report("page", pid, before, threads_sample(pid), polls)
        connection.close()

        server.request("POST", "/logout", cookie=cookie, headers={"X-Statusd-Token": token})
        # The sampler stops at its next second once no session lives.
        time.sleep(2)
        before = threads_sample(pid)
        time.sleep(args.seconds)
        report("after", pid, before, threads_sample(pid))
        wait_for(lambda: server.process.poll() is None, "the server to be running")


if __name__ == "__main__":
    main()
