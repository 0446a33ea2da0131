"""Decoding the emulated panel's port trace, as the display controller and the driver's timing see
it. The end-to-end tests and bench/bus_timing.py share it.

DIR/trace holds one port access a line, ``MICROSECONDS out|in PORT VALUE`` (port and value in hex):

    accesses = parse(trace_path.read_text().splitlines())
    latched(accesses)      # [(is_data, value), ...]: what the controller took, in order
    bus_cycles(accesses)   # the driver's four-write bus cycles, with their times
    row_writes(accesses, 40)  # each text written from cell 40 on, with the times around it
"""

ENABLE = 0x02  # control register bit of the enable line: written 1 at rest, 0 during the pulse
SELECT = 0x08  # control register bit of register select: written 1 for a command byte
DATA_PORT, STATUS_PORT, CONTROL_PORT = 0x378, 0x379, 0x37A
# The control register before the first write: enable at rest, command selected.
CONTROL_AT_START = ENABLE | SELECT


def parse(lines, strict=False):
    """Trace lines as (micros, is_out, port, value). A line that is not a complete trace line raises
    ValueError when strict; otherwise it is passed over (the last one may be half written)."""
    accesses = []
    for number, line in enumerate(lines, 1):
        fields = line.split()
        try:
            if len(fields) != 4 or fields[1] not in ("out", "in"):
                raise ValueError
            accesses.append((int(fields[0]), fields[1] == "out", int(fields[2], 16),
                             int(fields[3], 16)))
        except ValueError:
            if strict:
                raise ValueError(f"line {number}: not a trace line: {line!r}") from None
    return accesses


def latched(accesses):
    """What reached the display controller: (is_data, value) for every byte latched as the enable
    pin fell (the control register's enable bit written back to 1), register select as it stood
    during the pulse."""
    control, data, sent = CONTROL_AT_START, 0, []
    for _, is_out, port, value in accesses:
        if not is_out:
            continue
        if port == DATA_PORT:
            data = value
        elif port == CONTROL_PORT:
            if not control & ENABLE and value & ENABLE:
                sent.append((not control & SELECT, data))
            control = value
    return sent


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


def row_writes(accesses, address):
    """Every text written from a move of the cursor to address (a "set address" command), in order:
    (micros of the last status read before the move, micros the move was latched, the characters
    latched after it up to the next command). What a screen computes for a refresh happens
    between those two times: after its last poll of the buttons, before it moves the cursor.
    A restore of the panel rewrites each row once after its function sets (no clear among them, as
    in the initialisation), as the row stands: that is no screen's write, and it is left out."""
    control, data, last_read = CONTROL_AT_START, 0, None
    writes, current, restoring = [], None, False
    for micros, is_out, port, value in accesses:
        if not is_out:
            if port == STATUS_PORT:
                last_read = micros
            continue
        if port == DATA_PORT:
            data = value
        elif port == CONTROL_PORT:
            if not control & ENABLE and value & ENABLE:
                if not control & SELECT:
                    if current is not None:
                        current[2] += chr(data)
                else:
                    # The initialisation's function sets are followed by a clear.
                    restoring = (restoring or data & 0xF0 == 0x30) and data != 0x01
                    current = [last_read, micros, ""] if data == 0x80 | address else None
                    if current is not None and restoring:
                        current, restoring = None, False
                    if current is not None:
                        writes.append(current)
            control = value
    return [tuple(write) for write in writes]
