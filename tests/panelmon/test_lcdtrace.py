"""tools/lcdtrace against the emulator: the daemon's port writes, put in the form of QEMU's trace,
must decode to exactly the display that the emulator kept from the same writes."""

import os
import subprocess

from panel_daemon import PanelDaemon
from panel_emu import parse_lcd
from panel_screens import SPLASH

BASE_PORT = 0x378


def as_qemu_trace(emulator_trace):
    """'MICROS out PORT VALUE' lines as QEMU writes them with -msg timestamp=on."""
    lines = []
    for line in emulator_trace.splitlines():
        micros, direction, port, value = line.split()
        if direction != "out":
            continue
        micros = int(micros)
        lines.append(f"4242@{micros // 1_000_000}.{micros % 1_000_000:06d}:parallel_ioport_write "
                     f"write [SW] addr 0x{int(port, 16) - BASE_PORT:02x} val 0x{value}")
    return "\n".join(lines) + "\n"


def lcdtrace(trace, folder, *options):
    folder.mkdir(exist_ok=True)
    return subprocess.run([os.environ["LCDTRACE_BIN"], *options, str(trace), str(folder)],
                          capture_output=True, text=True)


def test_the_daemons_writes_decode_to_the_emulators_display(tmp_path):
    daemon = PanelDaemon(tmp_path)
    with daemon:
        daemon.panel.wait_for_rows(*SPLASH)
        daemon.panel.press("enter")
        daemon.panel.wait_for_rows("Version Menu    ", "Network Info    ")
        assert daemon.terminate() == 0
    emulated = (daemon.panel.dir / "lcd").read_text()
    trace = tmp_path / "qemu.trace"
    trace.write_text(as_qemu_trace((daemon.panel.dir / "trace").read_text()))

    result = lcdtrace(trace, tmp_path / "decoded", "--bytes")
    assert result.returncode == 0, result.stderr
    decoded = (tmp_path / "decoded/lcd").read_text()
    assert decoded == emulated
    assert parse_lcd(decoded).rows == ("Rebooting...    ", " " * 16)
    taken = result.stdout.splitlines()
    assert [line.split(" ", 1)[1] for line in taken[:8]] == [
        "cmd 30", "cmd 30", "cmd 30", "cmd 3e", "cmd 08", "cmd 01", "cmd 0c", "cmd 0c"]
    assert not [line for line in taken if line.endswith(" lost")]


def test_a_byte_sent_while_the_controller_is_busy_is_lost(tmp_path):
    # A clear needs 1.52 ms; a character 100 us later is not taken.
    trace = tmp_path / "qemu.trace"
    cycle = ["addr 0x02 val 0x0a", "addr 0x00 val 0x{:02x}", "addr 0x02 val 0x08",
             "addr 0x02 val 0x0a"]
    lines = []
    for micros, value, select in ((1_000_000, 0x01, 0x08), (1_000_100, 0x41, 0x00),
                                  (1_002_000, 0x42, 0x00)):
        for step in cycle:
            step = step.format(value).replace("0x0a", f"0x{select | 2:02x}").replace(
                "0x08", f"0x{select:02x}")
            lines.append(f"1@{micros // 1_000_000}.{micros % 1_000_000:06d}:"
                         f"parallel_ioport_write write [SW] {step}")
    trace.write_text("\n".join(lines) + "\n")
    result = lcdtrace(trace, tmp_path / "decoded", "--bytes")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "1000000 cmd 01", "1000100 chr 41 lost", "1002000 chr 42"]
    assert parse_lcd((tmp_path / "decoded/lcd").read_text()).full_rows[0] == "B" + " " * 39


def test_a_trace_without_time_stamps_is_refused(tmp_path):
    trace = tmp_path / "qemu.trace"
    trace.write_text("parallel_ioport_write write [SW] addr 0x00 val 0x41\n")
    result = lcdtrace(trace, tmp_path / "decoded")
    assert result.returncode == 1
    assert result.stderr == (f"lcdtrace: {trace}: the port's writes carry no time stamps (run QEMU "
                             "with -msg timestamp=on)\n")
