#!/usr/bin/python3
"""Bus timing of the panel driver, from the emulator's port trace.

Usage:
  bench/bus_timing.py TRACE                 analyse a trace (DIR/trace of an emulator run)
  bench/bus_timing.py --run [PANELMON_BIN]  run panelmon on a traced emulator (default
                                            build/default/panelmon/panelmon), open the main menu,
                                            walk it down and back, stop the daemon, analyse
Runs with Debian's python3 (--run reuses the end-to-end test helpers).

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

ENABLE = 0x02
SELECT = 0x08
DATA_PORT, STATUS_PORT, CONTROL_PORT = 0x378, 0x379, 0x37A

PULSE_US = 80
MENU_CYCLES = 36
MENU_FIXED_US = MENU_CYCLES * PULSE_US + 5 * 1000 + 10 * 1000


def parse(text):
    """Trace lines as (micros, is_out, port, value)."""
    accesses = []
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split()
        if len(fields) != 4 or fields[1] not in ("out", "in"):
            raise ValueError(f"line {number}: not a trace line: {line!r}")
        accesses.append((int(fields[0]), fields[1] == "out", int(fields[2], 16),
                         int(fields[3], 16)))
    return accesses


def bus_cycles(accesses):
    """The driver's bus cycles: (start, pulse start, end, is_data, value, index after the cycle).

    A cycle is four writes in a row: control with enable at rest, data, control with enable
    cleared, control with enable set again (same register select)."""
    cycles = []
    i = 0
    while i + 3 < len(accesses):
        a, b, c, d = accesses[i:i + 4]
        if (all(x[1] for x in (a, b, c, d)) and a[2] == CONTROL_PORT and b[2] == DATA_PORT
                and c[2] == CONTROL_PORT and d[2] == CONTROL_PORT and a[3] & ENABLE
                and not c[3] & ENABLE and d[3] == a[3] and c[3] == a[3] & ~ENABLE):
            cycles.append((a[0], c[0], d[0], not a[3] & SELECT, b[3], i + 4))
            i += 4
        else:
            i += 1
    return cycles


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
    accesses = parse(text)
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
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/lib"))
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
