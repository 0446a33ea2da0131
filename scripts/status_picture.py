#!/usr/bin/python3
"""The picture of the status page in docs/status-page.md: the real statusd over a staged root
with busy cards, in Debian's chromium, headless, after SAMPLES seconds of figures.

Usage: scripts/status_picture.py OUTFILE [--samples N]   (scripts/status-picture.sh runs it)"""

import argparse
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "tests/lib"))
sys.path.insert(0, str(TOP / "tests/statusd"))
from status_browser import chromium  # noqa: E402
from status_server import StatusServer, wait_for  # noqa: E402
from test_browser import Traffic, page_moving  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--samples", type=int, default=40)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        with StatusServer(tmp) as server, Traffic(server), chromium(tmp) as driver:
            page_moving(driver, server)
            for canvas in driver.find_elements("css selector", "canvas.plot"):
                wait_for(lambda: int(canvas.get_attribute("data-points") or 0) >=
                         args.samples * 2,
                         "%d samples in every plot" % args.samples,
                         timeout=args.samples * 3 + 60, poll=0.5)
            Path(args.output).parent.mkdir(parents=True, exist_ok=True)
            if not driver.save_screenshot(args.output):
                raise SystemExit("chromium took no picture")
    print(args.output)


if __name__ == "__main__":
    main()
