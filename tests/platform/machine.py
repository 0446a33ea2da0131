"""The appliance booted in QEMU: an i386 PC whose BIOS (SeaBIOS) boots the firmware image from its
IDE disk, as the board boots its flash card, with three network chips of different makes on the
PCI bus (connected to nothing), the first parallel port with its writes traced, and the serial
line as the console, driven through a pseudo-terminal and read through a terminal emulator.

How a boot-test file uses it (every file is a ctest test of its own and runs beside the others,
so each works on disks of its own in its own pytest folder):

    disk = overlay_disk(FIRMWARE, folder / "first.qcow2")            # a card as flashed
    machine = Machine(PLATFORM, disk, folder / "first.qemu.log", trace=folder / "first.trace")
    machine.wait_question("Enter the hostname for this system: ", BOOT_DEADLINE)
    ...
    machine.close()        # QEMU ended; the console kept beside the log

The card holds everything: the boot loader, the root slots and the configuration partition
(/mnt/quarra), so a later boot of the same disk finds the configuration the earlier one wrote.
quarra=False boots it with no file system on the configuration partition; a CutDisk as the disk
is a card whose power the test cuts. append= is more of the kernel's command line, which the
boot loader takes from the card's boot partition (write_boot_env); brackwall.autologin is always
there, so that the serial console logs root in once the interview is done. The cards are in PCI
slots 3, 4 and 5 unless nics= says otherwise. The peer (peer.py) boots its own kernel directly
(boot="kernel").

QEMU runs under KVM where the processor's KVM can be used (kvm_usable) and under TCG otherwise
(PLATFORM_ACCEL=tcg or kvm chooses). Every wait polls with a generous deadline: TCG on a loaded
two-core machine is slow and uneven.
"""

import base64
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pyte

import deadlines
import polling
from terminal import Terminal

# Where the boot test's build left the firmware (PLATFORM_DIR: firmware.img, firmware.manifest and
# the Debian part's base-*.tar), the source tree and the build folder.
PLATFORM = Path(os.environ.get("PLATFORM_DIR", "/nonexistent"))
FIRMWARE = PLATFORM / "firmware.img"
SOURCE = Path(os.environ.get("SOURCE_DIR", "/nonexistent"))
BUILD = Path(os.environ.get("BUILD_DIR", "/nonexistent"))

# Boots take a few seconds under KVM, about ten under TCG here; a loaded machine may need many
# times that.
BOOT_DEADLINE = deadlines.BOOT
DEADLINE = deadlines.GUEST

# root's, on whatever host name the configuration gave the box.
PROMPT = rb"root@[A-Za-z0-9.-]+:~# "

# What curses takes a serial console of unknown size for.
ROWS, COLS = 24, 80

# Bus order: e1000, rtl8139, pcnet in slots 3, 4 and 5; the card on the chipset's IDE controller
# (00:01.1), the peer's disk in slot 6.
NICS = (("e1000", 3), ("rtl8139", 4), ("pcnet", 5))
# The chips' vendor:device ids and the drivers Debian's kernel has for them.
NIC_IDS = ("8086:100e", "10ec:8139", "1022:2000")
NIC_DRIVERS = ({"e1000"}, {"8139cp", "8139too"}, {"pcnet32"})
ROOT_SLOT = 0x6
# The card as the booted kernel names it: the first IDE disk; the configuration is its fourth
# partition.
CARD_DEVICE, QUARRA_DEVICE = "/dev/sda", "/dev/sda4"
# What the kernel's command line always has on the boot test's cards.
AUTOLOGIN = "brackwall.autologin"

HERE = Path(__file__).resolve().parent


def kvm_usable():
    """/dev/kvm can be opened and is backed by the processor's virtualisation (VT-x or AMD-V).
    A KVM without it (kvm_pvm in some clouds' machines) runs only 64-bit guests made for it: an
    i386 kernel halts in its first instructions there."""
    if not any(Path("/sys/module", name).exists() for name in ("kvm_intel", "kvm_amd")):
        return False
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC))
    except OSError:
        return False
    return True


# kvm: QEMU still falls back to TCG when the kernel refuses it at the start.
ACCEL = os.environ.get("PLATFORM_ACCEL") or ("kvm" if kvm_usable() else "tcg")


def format_of(disk):
    return "qcow2" if str(disk).endswith(".qcow2") else "raw"


def firmware_layout(manifest=None):
    """The card's partitions from the firmware's manifest: {name: (offset, size)} in bytes, for
    boot, slot-a, slot-b and quarra."""
    manifest = Path(manifest or PLATFORM / "firmware.manifest")
    for line in manifest.read_text().splitlines():
        if line.startswith("layout "):
            parts = {}
            for field in line.split()[1:]:
                name, extent = field.split("=")
                start, size = (int(mib) << 20 for mib in extent.split("+"))
                parts[name] = (start, size)
            return parts
    raise ValueError(f"{manifest} has no layout line")


BOOT_ENV_HEADER = b"# GRUB Environment Block\n"
_boot_env = {}


def boot_env_offset(image=None):
    """Where the boot loader's environment block lies on the card image (in the boot partition's
    file system, at a sector of its own)."""
    image = Path(image or FIRMWARE).resolve()
    if image not in _boot_env:
        start, size = firmware_layout(image.with_suffix(".manifest"))["boot"]
        with open(image, "rb") as card:
            card.seek(start)
            data = card.read(size)
        at = data.find(BOOT_ENV_HEADER)
        assert at >= 0 and at % 512 == 0, f"no environment block in {image}'s boot partition"
        _boot_env[image] = (start + at, data[at:at + 1024])
    return _boot_env[image]


def boot_env(block):
    """The variables of an environment block."""
    values = {}
    for line in block.decode().split("\n")[1:]:
        if "=" in line and not line.startswith("#"):
            name, value = line.split("=", 1)
            values[name] = value
    return values


def make_boot_env(values):
    text = BOOT_ENV_HEADER + b"".join(f"{name}={value}\n".encode() for name, value in values.items())
    assert len(text) <= 1024, f"an environment block of {len(text)} bytes"
    return text + b"#" * (1024 - len(text))


def write_boot_env(disk, **values):
    """Sets variables of the boot loader's environment on a card (a raw image or a qcow2 overlay
    of the firmware), keeping the others as the firmware has them."""
    offset, block = boot_env_offset()
    merged = boot_env(block)
    merged.update(values)
    data = make_boot_env(merged)
    disk = Path(disk)
    if format_of(disk) == "raw":
        with open(disk, "r+b") as card:
            card.seek(offset)
            card.write(data)
        return
    block_file = disk.with_name(disk.name + ".env")
    block_file.write_bytes(data)
    subprocess.run(["qemu-io", "-f", "qcow2", "-c", f"write -s {block_file} {offset} 1024",
                    str(disk)], check=True, capture_output=True)
    block_file.unlink()


def wipe_quarra(disk):
    """Leaves no file system on the card's configuration partition (its first 4 MiB zeroed)."""
    start, _ = firmware_layout()["quarra"]
    subprocess.run(["qemu-io", "-f", format_of(disk), "-c", f"write -z {start} 4M", str(disk)],
                   check=True, capture_output=True)


def read_partition(disk, name, target):
    """Copies one partition of a card (raw or qcow2) to the raw file target."""
    start, size = firmware_layout()[name]
    # -U: a card that a machine of the same file still holds open (as read by the others).
    subprocess.run(["qemu-img", "convert", "-U", "-O", "raw", "--image-opts",
                    f"driver=raw,offset={start},size={size},file.driver={format_of(disk)},"
                    f"file.file.filename={disk}", str(target)], check=True)
    return Path(target)


def slot_hash(disk, slot="slot-a"):
    """The SHA-256 of a slot's partition on a card (raw or qcow2), as the manifest gives it."""
    import hashlib
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        target = read_partition(disk, slot, Path(folder) / "slot")
        digest = hashlib.sha256()
        with open(target, "rb") as data:
            for chunk in iter(lambda: data.read(1 << 20), b""):
                digest.update(chunk)
    return digest.hexdigest()


def manifest_field(name, manifest=None):
    """The words of the manifest's line that begins with name."""
    manifest = Path(manifest or PLATFORM / "firmware.manifest")
    for line in manifest.read_text().splitlines():
        if line.split()[0] == name:
            return line.split()[1:]
    raise ValueError(f"{manifest} has no {name} line")


def qemu_command(platform, disk, trace=None, append="", person=False, nics=NICS, disk_format=None,
                 qemu_args=(), quarra=None, accel=None, reboot=False, memory=512, boot="firmware"):
    """QEMU's command line. boot: "firmware", the BIOS booting disk (a card, a path or a CutDisk)
    from the first IDE disk, or "kernel", platform's vmlinuz and initrd.img booted directly with
    append as the command line and disk as a virtio disk (the peer); disk_format: raw or qcow2
    (None: from the name's .qcow2); nics: (model, slot) pairs, or (model, slot, more of the
    device's options: "netdev=ID,mac=...") for a card on a wire; memory: in MiB; qemu_args: more
    arguments (further drives, credentials, consoles); quarra: with boot="kernel", a second disk
    (a path); accel: kvm or tcg (None: ACCEL); reboot: a reboot of the guest restarts it in the
    same QEMU process (which keeps its real-time clock) instead of ending QEMU. For a person at
    the terminal (person=True) the console shares it with QEMU's monitor: Ctrl-A X ends the
    machine, Ctrl-A H lists the other keys, and a reboot of the guest boots it again."""
    platform = Path(platform)
    accel = accel or ACCEL
    argv = ["qemu-system-i386", "-machine", "pc"]
    argv += ["-accel", "kvm", "-accel", "tcg"] if accel == "kvm" else ["-accel", accel]
    argv += ["-m", str(memory), "-smp", "1", "-nodefaults", "-display", "none"]
    if boot == "kernel":
        argv += [
            "-kernel", str(platform / "vmlinuz"), "-initrd", str(platform / "initrd.img"),
            "-append", ("root=/dev/vda console=ttyS0 quiet " + append).strip(),
            "-drive", f"file={disk},format={disk_format or format_of(disk)},if=none,id=disk",
            "-device", f"virtio-blk-pci,drive=disk,addr={ROOT_SLOT:#x}",
        ]
        if quarra is not None:
            argv += ["-drive", f"file={quarra},format={format_of(quarra)},if=none,id=quarra",
                     "-device", "virtio-blk-pci,drive=quarra,addr=0x14,physical_block_size=4096"]
    else:
        if isinstance(disk, CutDisk):
            # An error of the disk halts the guest: after the cut it runs no further.
            argv += ["-drive", f"file.driver=nbd,file.server.type=unix,file.server.path={disk.socket}"
                               ",format=raw,if=none,id=disk,cache=writeback,werror=stop,rerror=stop"]
        else:
            argv += ["-drive", f"file={disk},format={disk_format or format_of(disk)},if=none,id=disk"]
        # The card on the first IDE channel, the BIOS's boot disk, with the 4 KiB sectors of a
        # flash card of today: what it writes whole.
        # (A -kernel among qemu_args takes the first boot index: the card is then only a disk.)
        boot_index = "" if "-kernel" in qemu_args else ",bootindex=0"
        argv += ["-device", f"ide-hd,drive=disk,bus=ide.0,unit=0{boot_index},physical_block_size=4096"]
    if not (person or reboot):
        argv += ["-no-reboot"]
    # No boot ROM; without a backend a chip sits on the bus and carries no traffic.
    for model, slot, *wire in nics:
        argv += ["-device", ",".join([f"{model},addr={slot},romfile="] + wire)]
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


class Machine(Terminal):
    """One run of QEMU, its serial console on the terminal. QEMU's own messages go to log, apart
    from the console's stream."""

    name = "the machine"

    # The shell's prompt on the console.
    prompt = PROMPT

    def __init__(self, platform, disk, log, trace=None, append="", quarra=True, boot="firmware",
                 keyboard=None, slots_kept=True, **hardware):
        """disk: the card (raw, or qcow2 by its name, or a CutDisk, which is stopped with the
        machine); trace: the file for the parallel port's writes; append: more of the kernel's
        command line (written to the card's boot environment); quarra=False: the card's
        configuration partition wiped first. boot="kernel": the peer's direct boot, with quarra
        None or a second disk. hardware: qemu_command's nics, disk_format, qemu_args, accel,
        reboot and memory. keyboard: a socket path for QEMU's monitor, through which send_keys
        types on the machine's keyboard. slots_kept=False: an update may write a slot (else the
        close checks that slot A is the image's)."""
        self.trace = Path(trace) if trace else None
        self.keyboard = Path(keyboard) if keyboard else None
        self.boot = boot
        self.slots_kept = slots_kept
        # The slot as the image of this machine's time has it (a rebuild may follow meanwhile).
        self.slot_expected = manifest_field("slot-a")[0] if boot == "firmware" else None
        if self.trace is not None and self.trace.exists():
            self.trace.unlink()
        self.disk = disk
        if boot == "firmware":
            card = disk.image if isinstance(disk, CutDisk) else disk
            write_boot_env(card, extra_cmdline=" ".join(filter(None, (AUTOLOGIN, append))))
            if quarra is False:
                wipe_quarra(card)
            quarra = None
        argv = qemu_command(platform, disk, self.trace, append, quarra=quarra, boot=boot,
                            **hardware)
        if self.keyboard is not None:
            if self.keyboard.exists():
                self.keyboard.unlink()
            argv += ["-chardev", f"socket,id=keyboard,path={self.keyboard},server=on,wait=off",
                     "-mon", "chardev=keyboard,mode=readline"]
        self._lines = None
        self.log = Path(log)
        super().__init__(["/bin/sh", "-c", 'exec "$@" 2>>"$0"', str(log)] + argv, None, ROWS,
                         COLS, ConsoleScreen(COLS, ROWS, history=20000), DEADLINE)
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

    def rows(self):
        return self.lines()

    def text(self, last=40):
        return "\n".join(row.rstrip() for row in self.lines()[-last:])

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

    # The shell on the console, once the interview is done --------------------------------

    def wait_shell(self, timeout=BOOT_DEADLINE, start=0):
        """Waits for the shell's prompt in the console's stream from offset start."""
        self.wait_raw(self.prompt, start, timeout=timeout)
        # Kernel messages would land in the middle of command output.
        self.run("dmesg -n 1")
        if self.settles:
            self.wait_settled(timeout)

    # The configuration's reader writes its findings (a certificate's fingerprint, a bad line) to
    # the console when it ends, which may come after the autologin: a command's output would
    # have them in its middle. Settled: the reader has no start job left, or the interview still
    # waits on another console (the reader comes after it).
    settles = True
    # The update client's report after the boot and the slot's mark write to the console or
    # follow the reader: they are waited for too.
    SETTLED = ('[ -z "$(systemctl list-jobs --no-legend fwconfig.service quarra-update-boot.service '
               'brackwall-mark-good.service)" ] || '
               '[ "$(systemctl show -P ActiveState firstrun.service)" = activating ] && echo settled')

    def wait_settled(self, timeout=DEADLINE):
        polling.wait_for_value(lambda: self.run(self.SETTLED), lambda ran: ran[1] == "settled",
                               "the configuration's reader to be done with the console", timeout,
                               interval=1, describe=lambda ran: f"{ran[1]!r}")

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
        self.wait_raw(self.prompt, end.end(), timeout)
        return int(end.group(1)), output

    def check(self, command, timeout=DEADLINE):
        status, output = self.run(command, timeout)
        assert status == 0, f"{command!r} exited {status}:\n{output}"
        return output

    # What a stuck unit waits on, for a failure's message.
    UNIT_DIAGNOSIS = ("systemctl list-jobs --no-pager; systemd-cgls --no-pager -u {unit}; "
                      "ps -eo pid,ppid,stat,wchan:24,etime,args --forest | tail -n 80; "
                      "journalctl -b --no-pager -o short-monotonic -n 60")

    def wait_unit_done(self, unit="fwconfig.service", timeout=DEADLINE):
        """Waits for a oneshot unit to end its start (active or failed) and returns that state;
        past the deadline the failure shows the jobs, the unit's processes and the journal."""
        command = f"systemctl show -P ActiveState {unit}"
        try:
            return polling.wait_for_value(
                lambda: self.run(command),
                lambda ran: ran[0] == 0 and ran[1] in ("active", "failed"), f"{unit} to be done",
                timeout, interval=1,
                describe=lambda ran: f"{command!r} gave {ran[0]}: {ran[1]}")[1]
        except polling.WaitTimeout as timeout_error:
            _, diagnosis = self.run(self.UNIT_DIAGNOSIS.format(unit=unit))
            raise polling.WaitTimeout(f"{timeout_error}\n{diagnosis}") from None

    # The keyboard ---------------------------------------------------------------------------

    # QEMU's names of the keys of a US keyboard that are not their own character, and the
    # characters typed with Shift.
    KEYS = {" ": "spc", "\r": "ret", "-": "minus", "=": "equal", ".": "dot", ",": "comma",
            "/": "slash", ";": "semicolon", "'": "apostrophe", "[": "bracket_left",
            "]": "bracket_right", "\\": "backslash", "`": "grave_accent"}
    SHIFTED = dict(zip('!@#$%^&*()_+:"<>?{}|~', "1234567890-=;',./[]\\`"))

    def send_keys(self, text, timeout=DEADLINE):
        """Types text on the machine's keyboard (PS/2, through QEMU's monitor), key by key, each
        held 20 ms of the machine's time: QEMU queues them in order."""
        import socket

        def key_of(char):
            if char.isascii() and (char.islower() or char.isdigit()):
                return char
            if char.isascii() and char.isupper():
                return f"shift-{char.lower()}"
            if char in self.SHIFTED:
                return f"shift-{key_of(self.SHIFTED[char])}"
            return self.KEYS[char]

        keys = [key_of(char) for char in text]
        with socket.socket(socket.AF_UNIX) as monitor:
            monitor.settimeout(timeout)
            monitor.connect(str(self.keyboard))
            received = b""

            def prompt():
                nonlocal received
                while not received.endswith(b"(qemu) "):
                    chunk = monitor.recv(4096)
                    assert chunk, "QEMU's monitor closed"
                    received += chunk
                received = b""

            prompt()
            for key in keys:
                monitor.sendall(f"sendkey {key} 20\n".encode())
                prompt()

    # Ending ---------------------------------------------------------------------------------

    def wait_exit(self, timeout=DEADLINE):
        """Reads the console to its end, once the guest has powered the machine off."""
        polling.wait_until(lambda: self.eof, "the machine to power off", timeout, step=self.pump,
                           seen=lambda: f"console:\n{self.text()}")
        self.child.close()

    def power_cut(self):
        """Ends QEMU at once. On a CutDisk that is a power cut: what the guest had not flushed to
        it is lost (some, none or all of it, as the disk's seed draws), and the disk is final
        when this returns. Elsewhere it is a crash of the guest: every write QEMU took is kept."""
        if self.child.isalive():
            os.kill(self.child.pid, signal.SIGKILL)
            # A killed QEMU takes a while to give its memory back on a busy machine.
            try:
                polling.wait_until(lambda: not self.child.isalive(), "QEMU to end", DEADLINE)
            except polling.WaitTimeout:
                pass  # closed by force below
        self.child.close(force=True)
        self.eof = True
        if isinstance(self.disk, CutDisk):
            self.disk.stop()

    def close(self):
        if not self.eof or self.child.isalive():
            self.power_cut()
        elif isinstance(self.disk, CutDisk):
            self.disk.stop()
        # Kept beside QEMU's log for whoever reads a failure.
        self.log.with_suffix(".console").write_bytes(bytes(self.raw))
        self.log.with_suffix(".screen").write_text("\n".join(r.rstrip() for r in self.lines()))
        if self.boot == "firmware" and self.slots_kept:
            # The running system never writes its root: slot A is the image's, byte for byte.
            card = self.disk.image if isinstance(self.disk, CutDisk) else self.disk
            assert slot_hash(card) == self.slot_expected, f"{card}: slot A was written by the machine"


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
    """A copy of the card source (a raw image)."""
    subprocess.run(["cp", "--sparse=always", str(source), str(target)], check=True)
    return Path(target)


def overlay_disk(source, target):
    """A qcow2 overlay target (name it .qcow2) over the card source, which must stay as it is
    while the overlay lives. Takes no time and no room: what the machine writes lands in the
    overlay."""
    _overlay(source, target)
    return Path(target)


def _overlay(base, top):
    base = Path(base).resolve()
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", format_of(base), "-b",
                    str(base), str(top)], check=True)


class CutDisk:
    """A card whose power the test cuts: nbdkit serving image (a raw file, the card as far as it
    is durable) through powercut_disk.py, which keeps the guest's writes in a volatile cache
    until it flushes them. One per boot: pass it as Machine's disk.

    arm(k) makes the k-th write or flush from then on the cut (the guest halts there, and
    cut_time() says when); requests() lists what the guest asked of the disk; Machine's
    power_cut() and close() stop the server, which drops the unflushed writes that the seed's
    draw loses."""

    def __init__(self, image, folder, name, seed):
        folder = Path(folder)
        self.image = Path(image)
        self.socket = folder / f"{name}.sock"
        self.log = folder / f"{name}.nbd.log"
        self.control = folder / f"{name}.control"
        pidfile = folder / f"{name}.nbd.pid"
        for path in (self.socket, self.log, self.control, pidfile):
            if path.exists():
                path.unlink()
        self.log.touch()
        with open(folder / f"{name}.nbdkit.log", "ab") as errors:
            self.server = subprocess.Popen(
                ["nbdkit", "--foreground", "--exit-with-parent", "--unix", str(self.socket),
                 "--pidfile", str(pidfile), "python", str(HERE / "powercut_disk.py"),
                 f"file={self.image}", f"log={self.log}", f"control={self.control}",
                 f"seed={seed}"], stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        # The pid file comes once the socket listens.
        polling.wait_until(
            pidfile.exists, "nbdkit to listen", DEADLINE, interval=0.05,
            ended=lambda: None if self.server.poll() is None else (
                f"nbdkit ended with {self.server.returncode}: "
                f"{(folder / f'{name}.nbdkit.log').read_text()}"))

    def arm(self, requests):
        partial = self.control.with_suffix(".partial")
        partial.write_text(f"cut {requests}\n")
        partial.rename(self.control)

    def requests(self):
        """(time, kind, offset, length, fua) of every write, zero and flush; the cut or the
        power-off as (time, kind, kept, lost, False); the client's open and close; time on
        time.monotonic()'s clock."""
        result = []
        for line in self.log.read_text().splitlines():
            fields = line.split()
            if len(fields) >= 4:
                result.append((float(fields[0]), fields[1], int(fields[2]), int(fields[3]),
                               len(fields) > 4 and fields[4] == "1"))
        return result

    def cut_time(self):
        """When the armed cut came, or None while it has not."""
        return next((entry[0] for entry in self.requests() if entry[1] == "cut"), None)

    def stop(self):
        """Ends the server once the guest is gone; the image is then the disk after the power
        went."""
        if self.server.poll() is None:
            # The plugin has done with the disk once QEMU's connection has closed.
            def gone():
                kinds = [entry[1] for entry in self.requests()]
                return "open" not in kinds or "close" in kinds

            polling.wait_until(gone, "nbdkit to see QEMU go", DEADLINE, interval=0.05,
                               seen=lambda: f"its log: {self.log}")
            self.server.terminate()
            self.server.wait(DEADLINE)


def wait_for_splash(trace, folder, timeout=DEADLINE):
    """Decodes the port's trace (lcdtrace) until the controller shows the splash screen; returns
    what lcdtrace gives then."""
    from panel_screens import SPLASH  # noqa: E402 (tests/lib is on the path)

    return polling.wait_for_value(
        lambda: lcdtrace(trace, folder), lambda decoded: decoded[0] is not None and
        decoded[0].rows == SPLASH, "the splash screen on the port", timeout, interval=1,
        describe=lambda decoded: f"panel {decoded[0]}")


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


def user_network(ssh_port, https_port):
    """eth0 (the first card) on QEMU's user network: its DHCP server gives the box 10.0.2.15 and
    the route through 10.0.2.2, which is also where the host's connections come from. restrict=on:
    the guest reaches nothing beyond QEMU itself; only the two ports forwarded from the host's
    loopback reach it (ssh and https). Returns (nics, qemu_args)."""
    nics = ((NICS[0][0], NICS[0][1], "netdev=wan"),) + NICS[1:]
    return nics, ["-netdev", f"user,id=wan,restrict=on,hostfwd=tcp:127.0.0.1:{ssh_port}-:22,"
                             f"hostfwd=tcp:127.0.0.1:{https_port}-:443"]


if __name__ == "__main__":
    # scripts/appliance-vm.sh takes the machine from here: PLATFORM DISK TRACE SSH_PORT
    # HTTPS_PORT, the command out null-separated; the configuration disk beside DISK is started
    # as shipped when missing.
    import sys

    platform_dir, card, port_trace, ssh, https = sys.argv[1:6]
    PLATFORM = Path(platform_dir)
    FIRMWARE = PLATFORM / "firmware.img"
    write_boot_env(card, extra_cmdline=AUTOLOGIN)
    wan_nics, wan_args = user_network(int(ssh), int(https))
    sys.stdout.write("\0".join(qemu_command(platform_dir, card, port_trace, person=True,
                                            nics=wan_nics, qemu_args=wan_args)) + "\0")
