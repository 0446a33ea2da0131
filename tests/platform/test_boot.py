"""The appliance booted for real: Debian's i386 kernel and systemd in QEMU, the project's packages
installed with dpkg, no seam. The first boot's interview over the serial console, the clock it
sets, the files it writes on the configuration's own file system, the panel seen through QEMU's
trace of the parallel port, and a second boot that asks nothing.

The tests run in order on one machine: each boot starts from what the one before left.
"""

import base64
import calendar
import re
import subprocess
import time
from pathlib import Path

import pytest

import polling

from interview_steps import answers, check_config, drive_interview, reginfo
from machine import (BOOT_DEADLINE, DEADLINE, NIC_DRIVERS, NIC_IDS, QUARRA_DEVICE, lcdtrace,
                     read_partition, wait_for_splash)
from panel_screens import SPLASH

# The controller's wake-up and set-up, as the driver sends them, every byte a command.
INIT_SEQUENCE = [0x30, 0x30, 0x30, 0x3E, 0x08, 0x01, 0x0C, 0x0C]

SET_CLOCK = "05/17/2031 13:45:00"
SET_CLOCK_EPOCH = calendar.timegm((2031, 5, 17, 13, 45, 0))


def chars(text):
    return [("chr", ord(c)) for c in text]


def check_panel_started(trace, folder):
    """The daemon's start as the controller took it: the initialisation, a clear and the splash,
    every byte taken in time."""
    state, taken = wait_for_splash(trace, folder)
    kinds = [(kind, value) for kind, value, _ in taken]
    init = [("cmd", value) for value in INIT_SEQUENCE]
    starts = [i for i in range(len(kinds)) if kinds[i:i + len(init)] == init]
    assert len(starts) == 1, f"one initialisation expected: {kinds}"
    after = kinds[starts[0] + len(init):]
    splash = ([("cmd", 0x01), ("cmd", 0x80)] + chars(SPLASH[0]) + [("cmd", 0xA8)] +
              chars(SPLASH[1]))
    assert after[:len(splash)] == splash
    lost = [byte for byte in taken[starts[0]:] if byte[2]]
    assert not lost, f"bytes sent while the controller was busy: {lost}"
    assert state.display and not state.cursor and state.shift == 0
    return state


def check_rebooting_shown(trace, folder):
    state, taken = lcdtrace(trace, folder)
    assert state.rows == ("Rebooting...    ", " " * 16), state
    assert state.display and not state.cursor, state
    kinds = [(kind, value) for kind, value, _ in taken]
    last = [("cmd", 0x01), ("cmd", 0x0C), ("cmd", 0x80)] + chars("Rebooting...")
    assert kinds[-len(last):] == last
    assert not any(lost for _, _, lost in taken[-len(last):])


# What the service manager writes on the console while it boots.
STATUS_LINE = re.compile(r"\[\s*(OK|FAILED|DEPEND|TIME)\s*\]|\bStart(ing|ed) \S|Reached target|"
                         r"A (start|stop) job is running")


def check_no_status_lines(rows):
    """No status line of the boot among the interview's rows, from its title to its last line."""
    first = max(n for n, row in enumerate(rows)
                if "Brackwall initial configuration generator" in row)
    last = max(n for n, row in enumerate(rows) if "Setup interview completed." in row)
    scribbled = [row.rstrip() for row in rows[first:last + 1] if STATUS_LINE.search(row)]
    assert not scribbled, f"the boot wrote over the interview: {scribbled}"


@pytest.fixture(scope="module")
def appliance(machines):
    disk = machines.overlay("disk")

    def boot(name, trace=True, append=""):
        return machines.boot(disk, name, trace=trace, append=append)

    return {"folder": machines.folder, "boot": boot, "first": {}, "disk": disk}


def check_configuration_file_system(machine):
    """/mnt/quarra is the card's configuration partition, mounted before the interview began, and
    the root's own directory beneath it stayed empty."""
    source, fstype, label = machine.check("findmnt -n -o SOURCE,FSTYPE,LABEL /mnt/quarra").split()
    assert (source, fstype, label) == (QUARRA_DEVICE, "ext4", "quarra")
    # The fourth partition of the disk on the chipset's IDE controller: the card.
    device = machine.check(f"readlink -f /sys/class/block/{source.removeprefix('/dev/')}")
    assert "/0000:00:01.1/" in device and device.endswith("/sda/sda4"), device
    assert "/mnt/quarra" in machine.check("systemctl show -P RequiresMountsFor firstrun.service")
    mounted = int(machine.check("systemctl show -P ActiveEnterTimestampMonotonic mnt-quarra.mount"))
    asked = int(machine.check(
        "systemctl show -P ExecMainStartTimestampMonotonic firstrun.service"))
    assert 0 < mounted < asked, f"mounted at {mounted} us, the interview started at {asked} us"
    assert machine.check("mkdir -p /run/bare && mount --bind / /run/bare && "
                         "ls -A /run/bare/mnt/quarra; umount /run/bare") == ""


def disk_files(disk, folder):
    """The regular files in the root folder of the card's configuration partition (disk: qcow2),
    read by the host's debugfs."""
    raw = read_partition(disk, "quarra", Path(folder) / "quarra-read.img")
    try:
        listing = subprocess.run(["debugfs", "-R", "ls -p /", str(raw)], check=True,
                                 capture_output=True, text=True).stdout
        files = {}
        # ls -p: /inode/mode/uid/gid/name/size/
        for line in listing.splitlines():
            fields = line.strip().strip("/").split("/")
            if len(fields) >= 5 and fields[1].startswith("100"):
                files[fields[4]] = subprocess.run(["debugfs", "-R", f"cat /{fields[4]}", str(raw)],
                                                  check=True, capture_output=True).stdout
        return files
    finally:
        raw.unlink()


def test_first_boot_asks_on_the_console_writes_the_files_sets_the_clock(appliance):
    machine = appliance["boot"]("first")
    machine.wait_for_text("Brackwall initial configuration generator", BOOT_DEADLINE)
    steps = answers("fw1", "acme", SET_CLOCK)
    drive_interview(machine, steps)
    answered = time.monotonic()
    machine.wait_for_text("Setup interview completed. Press ENTER to continue loading the system.")
    check_no_status_lines(machine.lines())
    machine.type("\r")
    machine.wait_shell()
    read_back = int(machine.check("date -u +%s"))

    # The cards in bus order, each with the driver that the image's chip table gives for the id in
    # the kernel's own PCI list.
    shown = [row.strip() for row in machine.lines() if row.startswith("Network ")]
    interfaces = [row.removeprefix("Network interface: ") for row in shown[0::2]]
    drivers = [row.removeprefix("Network driver type: ") for row in shown[1::2]]
    assert interfaces == ["eth0", "eth1", "eth2"], shown
    pci = [line.split()[1] for line in machine.check("cat /proc/bus/pci/devices").splitlines()]
    table = {}
    for line in machine.check("cat /usr/config/niclist").splitlines():
        table.setdefault(line[:9].upper(), line[9:].strip())
    ids = [f"{word[:4]}:{word[4:8]}" for word in pci]
    known = [table[i.upper()] for i in ids if i.upper() in table]
    assert [i for i in ids if i.upper() in table] == list(NIC_IDS)
    assert drivers == known, shown
    assert all(driver in choices for driver, choices in zip(drivers, NIC_DRIVERS)), drivers

    # The clock: the answered time, plus what the rest of the boot took.
    elapsed = time.monotonic() - answered
    assert SET_CLOCK_EPOCH <= read_back <= SET_CLOCK_EPOCH + elapsed + 60, \
        f"guest clock {read_back}, answered {SET_CLOCK_EPOCH}, {elapsed:.0f} s ago"

    assert machine.check("stat -c '%a %U' /mnt/quarra/config /mnt/quarra/reginfo").split("\n") \
        == ["600 root", "600 root"]
    config = base64.b64decode(machine.check("base64 -w 0 /mnt/quarra/config"))
    check_config(config, "fw1")
    assert base64.b64decode(machine.check("base64 -w 0 /mnt/quarra/reginfo")) == reginfo("acme")
    # Beside them, the record of the interview (its own boot test is test_provision.py).
    # And the configuration reader's host keys (ssh) and certificate (tls).
    # The reader makes them once the interview has ended: its unit done first.
    machine.wait_unit_done("fwconfig.service")
    assert machine.check("ls -A /mnt/quarra").split() == ["answers", "config", "lost+found",
                                                          "reginfo", "ssh", "tls"]
    check_configuration_file_system(machine)
    appliance["first"].update(config=config, reginfo=reginfo("acme"))

    assert machine.check("systemctl is-active panelmon.service") == "active"
    pid = machine.check("cat /var/run/panelmon.pid")
    assert machine.check(f"cat /proc/{pid}/comm") == "panelmon"
    check_panel_started(machine.trace, appliance["folder"] / "panel-first")

    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)
    check_rebooting_shown(machine.trace, appliance["folder"] / "panel-first")
    # Read from the card's configuration partition by the host: the files are there.
    files = disk_files(appliance["disk"], appliance["folder"])
    assert sorted(files) == ["answers", "config", "reginfo"]
    assert (files["config"], files["reginfo"]) == (config, reginfo("acme"))
    assert b"\nhostname fw1\n" in files["answers"]


def test_second_boot_asks_nothing_and_brings_the_panel_up_again(appliance):
    first = appliance["first"]
    assert first, "needs the first boot"
    machine = appliance["boot"]("second")
    machine.wait_shell(BOOT_DEADLINE)
    assert not any("Brackwall initial configuration" in row for row in machine.lines())
    assert machine.check("systemctl show -P ConditionResult firstrun.service") == "no"
    assert base64.b64decode(machine.check("base64 -w 0 /mnt/quarra/config")) == first["config"]
    assert base64.b64decode(machine.check("base64 -w 0 /mnt/quarra/reginfo")) == first["reginfo"]
    assert machine.check("systemctl is-active panelmon.service") == "active"
    check_panel_started(machine.trace, appliance["folder"] / "panel-second")
    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)
    check_rebooting_shown(machine.trace, appliance["folder"] / "panel-second")
