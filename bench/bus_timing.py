#!/usr/bin/python3
"""Bus timing of the panel driver, from the emulator's port trace.

Usage:
  bench/bus_timing.py TRACE                 analyse a trace (DIR/trace of an emulator run)
  bench/bus_timing.py --run [PANELMON_BIN]  run panelmon on a traced emulator (default
                                            build/default/panelmon/panelmon), open the main menu,
                                            walk it down and back, stop the daemon, analyse
Runs with Debian's python3 (it reuses the end-to-end test helpers: the trace decoder, and for
--run the daemon runner).

Reported:
  bus cycle   from a cycle's first control write to its final enable-set write; the driver's only
              pause inside is the 80 us enable pulse (nanosleep), so the excess is the kernel's
              wake-up (timer slack, scheduling) and the emulator's tracing
  pulse       from the write that starts the enable pulse to the one that ends it
  menu draw   a full two-row menu: SetCursor(0), 16 characters, SetCursor(40), 16 characters,
              SetCursor(row), DisplayOn(cursor, blink), from the first write to the status read
              that follows it (the menu's key wait), against the fixed pauses: 36 pulses of 80 us,
              five pauses of 1 ms and 10 ms after DisplayOn = 17.88 ms
The trace's clock stamps each access as the emulator receives it; tracing costs a write(2) per
access, which the figures include.
"""

import argparse
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
from bus_trace import STATUS_PORT, bus_cycles, parse  # noqa: E402

PULSE_US = 80
MENU_CYCLES = 36
MENU_FIXED_US = MENU_CYCLES * PULSE_US + 5 * 1000 + 10 * 1000


def menu_draws(accesses, cycles):
    """Durations of full two-row menu draws, each to the status read that follows it."""
    draws = []
    for k in range(len(cycles) - MENU_CYCLES + 1):
        run = cycles[k:k + MENU_CYCLES]
        kinds = [(c[3], c[4]) for c in run]
        if (kinds[0] == (False, 0x80) and all(d for d, _ in kinds[1:17])
                and kinds[17] == (False, 0xA8) and all(d for d, _ in kinds[18:34])
                and kinds[34] in ((False, 0x80), (False, 0xA8)) and kinds[35] == (False, 0x0F)):
            after = run[-1][5]
            if after < len(accesses) and not accesses[after][1] \
                    and accesses[after][2] == STATUS_PORT:
                draws.append(accesses[after][0] - run[0][0])
    return draws


def describe(values, unit_div=1.0, unit="us"):
    values = sorted(values)
    quantile = lambda q: values[min(len(values) - 1, int(q * len(values)))]
    return (f"median {statistics.median(values) / unit_div:.1f} {unit}, "
            f"p10 {quantile(0.10) / unit_div:.1f}, p90 {quantile(0.90) / unit_div:.1f}, "
            f"min {values[0] / unit_div:.1f}, max {values[-1] / unit_div:.1f} ({len(values)})")


def report(text, out=sys.stdout):
    accesses = parse(text.splitlines(), strict=True)
    cycles = bus_cycles(accesses)
    if not cycles:
        raise SystemExit("no bus cycles in the trace")
    print(f"bus cycle:  {describe([c[2] - c[0] for c in cycles])}; the fixed pause is "
          f"{PULSE_US} us", file=out)
    print(f"pulse:      {describe([c[2] - c[1] for c in cycles])}", file=out)
    draws = menu_draws(accesses, cycles)
    if draws:
        print(f"menu draw:  {describe(draws, 1000.0, 'ms')}; the fixed pauses are "
              f"{MENU_FIXED_US / 1000:.2f} ms", file=out)
    else:
        print("menu draw:  none in the trace", file=out)


def run_daemon(binary):
    import os
    from panel_daemon import PanelDaemon

    os.environ["PANELMON_BIN"] = str(binary)
    with tempfile.TemporaryDirectory() as tmp:
        with PanelDaemon(tmp) as daemon:
            panel = daemon.panel
            panel.wait_for_rows(" Morvane GX-710 ", "  System Ready  ")
            panel.press("enter")
            panel.wait_for_rows("Version Menu    ", "Network Info    ")
            for _ in range(4):
                panel.press("down")
            for _ in range(4):
                panel.press("up")
            panel.press("escape")
            panel.wait_for_rows(" Morvane GX-710 ", "  System Ready  ")
            daemon.terminate()
            return panel.trace_path.read_text()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trace", nargs="?", help="an emulator trace file")
    parser.add_argument("--run", nargs="?", const="build/default/panelmon/panelmon",
                        metavar="PANELMON_BIN", help="run the daemon on a traced emulator")
    args = parser.parse_args()
    if (args.trace is None) == (args.run is None):
        parser.error("give a trace file or --run")
    report(run_daemon(args.run) if args.run else Path(args.trace).read_text())


if __name__ == "__main__":
    main()
