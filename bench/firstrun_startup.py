#!/usr/bin/python3
"""Start-up time of firstrun: from exec to its first question on the screen.

Usage: bench/firstrun_startup.py [FIRSTRUN_BIN] [--runs N]   (default build/default/firstrun/firstrun,
50 runs). Runs with Debian's python3 (it reuses the end-to-end test helpers).

Each run starts firstrun in a fresh 80x25 pseudo-terminal (TERM=linux, the appliance console's
type) against a staged root and stops the clock when "Enter the hostname for this system: " stands
on the screen. The figure includes the fork and exec of the pseudo-terminal's child and reading the
output through the terminal emulator, so it is an upper bound of the program's own start-up.
Reported: median, 95th percentile and maximum, in milliseconds.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "lib"))

import firstrun_driver  # noqa: E402

PROMPT = "Enter the hostname for this system: "


def one_run(root):
    start = time.monotonic()
    run = firstrun_driver.Firstrun(root, rows=25, cols=80)
    try:
        run.wait_until(lambda: any(PROMPT in row for row in run.display()), "the first question")
        return (time.monotonic() - start) * 1000.0
    finally:
        run.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?",
                        default=str(HERE.parent / "build/default/firstrun/firstrun"))
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    os.environ["FIRSTRUN_BIN"] = str(Path(args.binary).resolve())

    with tempfile.TemporaryDirectory(prefix="firstrun-startup-") as base:
        root = firstrun_driver.stage_root(Path(base) / "root")
        one_run(root)  # warm the page cache
        times = sorted(one_run(root) for _ in range(args.runs))
    p95 = times[min(len(times) - 1, round(0.95 * (len(times) - 1)))]
    print(f"firstrun start-up to the first question over {len(times)} runs: "
          f"median {statistics.median(times):.1f} ms, p95 {p95:.1f} ms, max {times[-1]:.1f} ms")


if __name__ == "__main__":
    main()
