#!/usr/bin/python3
"""An unattended first boot against its floor: firstrun -A, from exec to its files written and
flushed (its exit), beside a bare program that only writes and flushes the same files in the same
way (bench/firstrun_write_floor), in the same run.

Usage: bench/firstrun_unattended.py [BUILD_DIR] [--runs N] [--folder DIR]
(default build/default, 200 runs of each, alternating, in a folder on the build's own disk: a
tmpfs would hide the disk's cost, which is the whole floor). Reports the medians, the 95th
percentiles and the ratio of the medians; exits 1 when the ratio is above 1.5.

The answers are a fleet's record: the administration password as its hash, three cards, an update
account. firstrun also reads the chip table and the PCI list of the staged root and checks every
answer; the floor is handed the finished bytes.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
LIMIT = 1.5

NICLIST = "8086:1229 e100\n10ec:8139 8139too\n1011:0019 tulip\n"
PCI = ("0060\t80861229\tb\n0068\t10ec8139\ta\n0070\t10110019\t9\n")
RECORD = """hostname fw1
domain example.net
dns-server 192.168.1.53
admin-password-hash $1$yjYx3uwO$IwYHZQ7aW.E2pxUIpOHlW1
eth0 192.168.1.1/24
eth0-driver e100
eth1 none
eth1-driver 8139too
eth2 10.0.0.1/255.0.0.0
eth2-driver tulip
gateway 192.168.1.254
admin-address 192.168.1.0/24
timezone pst
time-server time.morvane.com
update-user acme
update-password Upd4te pass
"""


def timed(argv, env):
    start = time.perf_counter()
    # Both write their lines to nothing: a terminal's speed is not the disk's.
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv[0]} failed: status {status}")
    return elapsed * 1000.0


def stage(root):
    for folder in ("mnt/quarra", "usr/config", "proc/bus/pci"):
        (root / folder).mkdir(parents=True, exist_ok=True)
    (root / "usr/config/niclist").write_text(NICLIST)
    (root / "proc/bus/pci/devices").write_text(PCI)


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(HERE.parent / "build/default"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--folder", default=None)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    firstrun = str(build / "firstrun/firstrun")
    floor = str(build / "bench/firstrun_write_floor")

    base = Path(tempfile.mkdtemp(prefix="firstrun-unattended-", dir=args.folder or build))
    try:
        root = base / "root"
        stage(root)
        answers = base / "answers"
        answers.write_text(RECORD)
        env = {"PATH": "/usr/bin:/bin", "LANG": "C", "FIRSTRUN_ROOT": str(root)}
        quarra = root / "mnt/quarra"
        provision = [firstrun, "-F", "-A", str(answers)]
        timed(provision, env)  # warm the page cache, and make the files the floor writes
        files = [(name, (quarra / name).read_text()) for name in ("config", "reginfo")]
        bare = [floor, str(quarra)] + [part for pair in files for part in pair]
        timed(bare, env)

        unattended, floors = [], []
        for _ in range(args.runs):
            unattended.append(timed(provision, env))
            floors.append(timed(bare, env))
        # Both wrote the same bytes.
        assert [(name, (quarra / name).read_text()) for name, _ in files] == files
    finally:
        shutil.rmtree(base)

    ratio = statistics.median(unattended) / statistics.median(floors)
    print(f"firstrun -A over {args.runs} runs: median {statistics.median(unattended):.2f} ms, "
          f"p95 {p95(unattended):.2f} ms")
    print(f"bare write floor over {args.runs} runs: median {statistics.median(floors):.2f} ms, "
          f"p95 {p95(floors):.2f} ms")
    print(f"ratio of the medians: {ratio:.2f} (limit {LIMIT})")
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
