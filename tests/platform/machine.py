"""The appliance booted in QEMU: an i386 PC under TCG with three network chips of different makes
on the PCI bus (connected to nothing), the first parallel port with its writes traced, and the
serial line as the console, driven through a pseudo-terminal and read through a terminal emulator.

Every wait polls with a generous deadline: TCG on a loaded two-core machine is slow and uneven.
"""

import base64
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pexpect
import pyte

from pty_reader import PtyReader

# Boots take about ten seconds here; a loaded machine may need many times that.
BOOT_DEADLINE = 600.0
DEADLINE = 180.0

PROMPT = rb"root@quarra:~# "

# What curses takes a serial console of unknown size for.
ROWS, COLS = 24, 80

# Bus order: e1000, rtl8139, pcnet in slots 3, 4 and 5; the disk after them in slot 6.
NICS = (("e1000", 3), ("rtl8139", 4), ("pcnet", 5))
# The chips' vendor:device ids and the drivers Debian's kernel has for them.
NIC_IDS = ("8086:100e", "10ec:8139", "1022:2000")
NIC_DRIVERS = ({"e1000"}, {"8139cp", "8139too"}, {"pcnet32"})


def qemu_command(platform, disk, trace=None, append="", person=False, nics=NICS, disk_format="raw",
                 qemu_args=(), reboot=False):
    """QEMU's command line. nics: (model, slot) pairs; qemu_args: more arguments (further drives,
    credentials, consoles); reboot: a reboot of the guest restarts it in the same QEMU process
    (which keeps its real-time clock) instead of ending QEMU. For a person at the terminal
    (person=True) the console shares it with QEMU's monitor: Ctrl-A X ends the machine, Ctrl-A H
    lists the other keys."""
    platform = Path(platform)
    argv = [
        "qemu-system-i386", "-machine", "pc", "-accel", "tcg", "-m", "512", "-smp", "1",
        "-nodefaults", "-display", "none", *([] if reboot else ["-no-reboot"]),
        "-kernel", str(platform / "vmlinuz"), "-initrd", str(platform / "initrd.img"),
        "-append", ("root=/dev/vda console=ttyS0 quiet " + append).strip(),
        "-drive", f"file={disk},format={disk_format},if=none,id=disk",
        "-device", "virtio-blk-pci,drive=disk,addr=6",
    ]
    # No backend and no boot ROM: the chips sit on the bus and carry no traffic.
    for model, slot in nics:
        argv += ["-device", f"{model},addr={slot},romfile="]
    argv += list(qemu_args)
    argv += ["-parallel", "null"]
    if person:
        argv += ["-chardev", "stdio,id=console,mux=on,signal=off", "-serial", "chardev:console",
                 "-mon", "chardev=console"]
    else:
        argv += ["-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
                 "-monitor", "none"]
    if trace is not None:
        argv += ["-trace", f"parallel_ioport_write,file={trace}", "-msg", "timestamp=on"]
    return argv


class ConsoleScreen(pyte.HistoryScreen):
    """Keeps every row that leaves the top, also when curses scrolls by deleting the top rows
    (pyte keeps only what a line feed scrolls away), so that a whole interview can be read back."""

    def delete_lines(self, count=None):
        top = self.margins.top if self.margins else 0
        if self.cursor.y == 0 and top == 0:
            for y in range(min(count or 1, self.lines)):
                self.history.top.append(self.buffer[y])
        super().delete_lines(count)


class Machine(PtyReader):
    """One run of QEMU. QEMU's own messages go to log, apart from the console's stream."""

    def __init__(self, platform, disk, log, trace=None, append="", **hardware):
        """hardware: qemu_command's nics, disk_format, qemu_args and reboot."""
        self.trace = Path(trace) if trace else None
        if self.trace is not None and self.trace.exists():
            self.trace.unlink()
        argv = qemu_command(platform, disk, self.trace, append, **hardware)
        self.screen = ConsoleScreen(COLS, ROWS, history=20000)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self.eof = False
        self.asked = {}
        self._lines = None
        self.log = Path(log)
        self.child = pexpect.spawn("/bin/sh", ["-c", 'exec "$@" 2>>"$0"', str(log)] + argv,
                                   dimensions=(ROWS, COLS), timeout=DEADLINE)
        self.child.delaybeforesend = None
        self.started = time.monotonic()

    # Reading ------------------------------------------------------------------------------

    def screen_changed(self):
        self._lines = None

    def lines(self):
        """Every row the console showed, those scrolled off the top included."""
        if self._lines is None:
            history = ["".join(line[x].data for x in range(COLS)) for line in
                       self.screen.history.top]
            self._lines = history + list(self.screen.display)
        return self._lines

    def text(self, last=40):
        return "\n".join(row.rstrip() for row in self.lines()[-last:])

    def wait_until(self, condition, what, timeout=DEADLINE):
        end = time.monotonic() + timeout
        while not condition():
            if self.eof:
                raise AssertionError(f"the machine ended before {what}; console:\n{self.text()}")
            if time.monotonic() > end:
                raise AssertionError(f"timed out waiting for {what}; console:\n{self.text()}")
            self.pump()

    def wait_for_text(self, text, timeout=DEADLINE):
        self.wait_until(lambda: any(text in row for row in self.lines()), repr(text), timeout)

    def wait_raw(self, pattern, start=0, timeout=DEADLINE):
        """Waits for a regular expression (bytes) in the console's stream from offset start."""
        regex = re.compile(pattern)
        found = []

        def seen():
            match = regex.search(self.raw, start)
            if match:
                found.append(match)
            return bool(match)

        self.wait_until(seen, repr(pattern), timeout)
        return found[0]

    # The interview --------------------------------------------------------------------------

    def wait_question(self, prompt, timeout=DEADLINE):
        showing = self.asked.get(prompt, 0) + 1
        self.wait_until(lambda: sum(prompt in row for row in self.lines()) >= showing,
                        f"question {prompt!r} #{showing}", timeout)
        self.asked[prompt] = showing

    def ask(self, prompt, answer, timeout=DEADLINE):
        self.wait_question(prompt, timeout)
        self.type(answer + "\r")

    def type(self, keys):
        self.child.send(keys.encode() if isinstance(keys, str) else keys)

    # The shell on the console, once the interview is done --------------------------------

    def wait_shell(self, timeout=BOOT_DEADLINE):
        self.wait_raw(PROMPT, timeout=timeout)
        # Kernel messages would land in the middle of command output.
        self.run("dmesg -n 1")

    def run(self, command, timeout=DEADLINE):
        """Runs a shell command in the guest; returns its exit status and output (lines joined by
        line feeds). The markers' quotes keep the echoed command line from matching them."""
        self._serial = getattr(self, "_serial", 0) + 1
        mark = f"@@{self._serial}"
        start = len(self.raw)
        self.type(f'echo "{mark}""B"; {command}; echo "{mark}""E$?"\r')
        end = self.wait_raw(rf"{mark}E(\d+)\r*\n".encode(), start, timeout)
        begin = self.raw.index(f"{mark}B".encode(), start) + len(mark) + 1
        output = bytes(self.raw[begin:end.start()]).decode(errors="replace")
        output = output.replace("\r", "").strip("\n")
        # Keys typed before the shell is back at its prompt are lost on this console.
        self.wait_raw(PROMPT, end.end(), timeout)
        return int(end.group(1)), output

    def check(self, command, timeout=DEADLINE):
        status, output = self.run(command, timeout)
        assert status == 0, f"{command!r} exited {status}:\n{output}"
        return output

    # Ending ---------------------------------------------------------------------------------

    def wait_exit(self, timeout=DEADLINE):
        """Reads the console to its end, once the guest has powered the machine off."""
        end = time.monotonic() + timeout
        while not self.eof:
            if time.monotonic() > end:
                raise AssertionError(f"the machine did not power off; console:\n{self.text()}")
            self.pump()
        self.child.close()

    def power_cut(self):
        """Ends QEMU at once, as a power cut ends the appliance: what the guest had not yet
        written to its disk is lost."""
        if self.child.isalive():
            os.kill(self.child.pid, signal.SIGKILL)
        self.child.close(force=True)
        self.eof = True

    def close(self):
        if not self.eof or self.child.isalive():
            self.power_cut()
        # Kept beside QEMU's log for whoever reads a failure.
        self.log.with_suffix(".console").write_bytes(bytes(self.raw))
        self.log.with_suffix(".screen").write_text("\n".join(r.rstrip() for r in self.lines()))


def read_state(raw, start=0):
    """The files that powercut-init listed: {name: (mode, bytes)}."""
    text = bytes(raw[start:]).decode(errors="replace").replace("\r", "")
    block = text[text.index("@@STATE-BEGIN@@"):text.index("@@STATE-END@@")]
    files = {}
    lines = block.split("\n")[1:]
    for header, content in zip(lines[0::2], lines[1::2]):
        name, mode, size = header.removeprefix("@@FILE ").rsplit(" ", 2)
        data = base64.b64decode(content)
        assert len(data) == int(size), f"{name}: {len(data)} bytes decoded, {size} listed"
        files[name] = (mode, data)
    return files


def copy_disk(source, target):
    subprocess.run(["cp", "--sparse=always", str(source), str(target)], check=True)


def lcdtrace(trace, folder):
    """Decodes the port's trace as the display controller takes it: (the controller's state, the
    bytes it took as (kind, value, lost) tuples)."""
    from panel_emu import parse_lcd  # noqa: E402 (tests/lib is on the path)

    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    result = subprocess.run([os.environ["LCDTRACE_BIN"], "--bytes", str(trace), str(folder)],
                            check=True, capture_output=True, text=True)
    taken = []
    for line in result.stdout.splitlines():
        fields = line.split()
        taken.append((fields[1], int(fields[2], 16), len(fields) > 3))
    return parse_lcd((folder / "lcd").read_text()), taken


if __name__ == "__main__":
    # scripts/appliance-vm.sh takes the machine from here: PLATFORM DISK TRACE, the command out
    # null-separated.
    import sys

    sys.stdout.write("\0".join(qemu_command(*sys.argv[1:4], person=True)) + "\0")
