"""The appliance booted for real: Debian's i386 kernel and systemd in QEMU, the project's packages
installed with dpkg, no seam. The first boot's interview over the serial console, the clock it
sets, the files it writes, the panel seen through QEMU's trace of the parallel port, a second boot
that asks nothing, and power cuts in the middle of a forced re-run's final write.

The tests run in order on one disk: each boot starts from what the one before left.
"""

import base64
import calendar
import os
import random
import re
import time
from pathlib import Path

import pytest

from firstrun_driver import HAPPY_ANSWERS, SECRETS, crypt
from machine import (BOOT_DEADLINE, DEADLINE, NIC_DRIVERS, NIC_IDS, Machine, copy_disk,
                     lcdtrace, read_state)
from panel_screens import SPLASH

PLATFORM = Path(os.environ.get("PLATFORM_DIR", "/nonexistent"))

pytestmark = pytest.mark.skipif(not (PLATFORM / "disk.img").exists(),
                                reason="no appliance image (built by the platform.image test)")

# The controller's wake-up and set-up, as the driver sends them, every byte a command.
INIT_SEQUENCE = [0x30, 0x30, 0x30, 0x3E, 0x08, 0x01, 0x0C, 0x0C]

ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS
SET_CLOCK = "05/17/2031 13:45:00"
SET_CLOCK_EPOCH = calendar.timegm((2031, 5, 17, 13, 45, 0))


def answers(hostname, user, date_time=""):
    """The end-to-end tests' whole interview on the machine's three cards (eth0 fixed, eth1
    inactive, eth2 fixed), with its own host name and update user, and the clock set when
    date_time is given (then accepted with an empty answer)."""
    steps = []
    for prompt, answer in HAPPY_ANSWERS:
        if prompt == "Enter the hostname for this system: ":
            answer = hostname
        elif prompt == "Enter username: ":
            answer = user
        elif prompt == "New date time: " and date_time:
            steps.append((prompt, date_time))
        steps.append((prompt, answer))
    return steps


def check_config(data, hostname):
    """The configuration of answers(hostname), line for line; the hash must be the password's."""
    lines = data.decode().split("\n")
    assert lines[-1] == "", "the file must end with a line feed"
    lines = lines[:-1]
    hashed = lines[8].removeprefix("password admin ").removesuffix(" encrypted")
    assert hashed.startswith("$1$") and crypt(ADMIN_PASSWORD, hashed) == hashed, lines[8]
    assert lines == [
        "# Brackwall Firewall Configuration File",
        "config version 2.00",
        f"hostname {hostname}",
        "hardware autodetect",
        "domain-name example.net",
        "name-server 192.168.1.53",
        "clock timezone pst",
        f"clock server {lines[7].removeprefix('clock server ')}",
        f"password admin {hashed} encrypted",
        f"password debug {hashed} encrypted",
        "interface eth0 address 192.168.1.1/24",
        "interface eth2 address 10.0.0.1/255.0.0.0",
        "route 0.0.0.0/0 192.168.1.254",
        "fixup ftp", "fixup irc", "fixup h323", "fixup mms",
        "ssh server enable", "ssh 192.168.1.0/24",
        "http server enable", "http 192.168.1.0/24",
    ]
    assert len(lines[7]) > len("clock server "), "the built-in time server"


def reginfo(user):
    return f"UPDATE_USER={user}\nUPDATE_PASS={UPDATE_PASSWORD}\n".encode()


def chars(text):
    return [("chr", ord(c)) for c in text]


def wait_for_splash(trace, folder, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while True:
        state, taken = lcdtrace(trace, folder)
        if state is not None and state.rows == SPLASH:
            return state, taken
        if time.monotonic() > end:
            raise AssertionError(f"no splash screen on the port; panel: {state}")
        time.sleep(1)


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


def drive_interview(machine, steps, deadline=BOOT_DEADLINE):
    """Answers every question; the first waits for the boot."""
    for n, (prompt, answer) in enumerate(steps):
        machine.ask(prompt, answer, deadline if n == 0 else DEADLINE)


@pytest.fixture(scope="module")
def appliance(tmp_path_factory):
    folder = tmp_path_factory.mktemp("appliance")
    disk = folder / "disk.img"
    copy_disk(PLATFORM / "disk.img", disk)
    machines = []

    def boot(name, trace=True, append=""):
        machine = Machine(PLATFORM, disk, folder / f"{name}.qemu.log",
                          trace=folder / f"{name}.trace" if trace else None, append=append)
        machines.append(machine)
        return machine

    yield {"folder": folder, "boot": boot, "first": {}}
    for machine in machines:
        machine.close()
    # The logs stay for whoever reads a failure; the disk is half a gigabyte.
    disk.unlink()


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
    assert machine.check("ls -A /mnt/quarra").split() == ["config", "reginfo"]
    appliance["first"].update(config=config, reginfo=reginfo("acme"))

    assert machine.check("systemctl is-active panelmon.service") == "active"
    pid = machine.check("cat /var/run/panelmon.pid")
    assert machine.check(f"cat /proc/{pid}/comm") == "panelmon"
    check_panel_started(machine.trace, appliance["folder"] / "panel-first")

    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)
    check_rebooting_shown(machine.trace, appliance["folder"] / "panel-first")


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


POWER_CUTS = 20


def check_survivors(files, candidates):
    """After a cut: both files whole, each the old or the new one, mode 0600, nothing beside them.
    Returns the (hostname, user) that the configuration and the account file hold."""
    names = sorted(Path(name).name for name in files)
    assert names == ["config", "reginfo"], f"left in /mnt/quarra: {names}"
    mode, config = files["/mnt/quarra/config"]
    assert mode == "600"
    held = None
    for hostname, user in candidates:
        if config.startswith(f"# Brackwall Firewall Configuration File\nconfig version 2.00\n"
                             f"hostname {hostname}\n".encode()):
            check_config(config, hostname)
            held = hostname
    assert held is not None, f"configuration neither old nor new: {config!r}"
    mode, account = files["/mnt/quarra/reginfo"]
    assert mode == "600"
    users = [user for _, user in candidates if account == reginfo(user)]
    assert users, f"account file neither old nor new: {account!r}"
    return held, users[0]


def test_power_cuts_during_the_final_write_leave_the_old_or_the_new_files(appliance):
    first = appliance["first"]
    assert first, "needs the first boot"
    rng = random.Random(int(os.environ.get("POWER_CUT_SEED", time.time_ns())))
    current = previous_new = ("fw1", "acme")
    window = None
    outcomes = []
    # Run 0 is not cut: it measures how long the final write takes from the last Enter.
    for run in range(POWER_CUTS + 2):
        machine = appliance["boot"]("cut", trace=False,
                                    append="init=/usr/local/sbin/powercut-init")
        machine.wait_raw(rb"@@STATE-END@@", 0, BOOT_DEADLINE)
        new = (f"cut{run}", f"acme{run}")
        held = check_survivors(read_state(machine.raw), [current, previous_new])
        if held == current:
            outcomes.append("old")
        else:
            outcomes.append("new" if held == previous_new else "mixed")
        current = held
        if run == POWER_CUTS + 1:
            machine.power_cut()
            break
        steps = answers(*new)
        drive_interview(machine, steps[:-1])
        machine.wait_question(steps[-1][0])
        if run == 0:
            machine.type(steps[-1][1] + "\r")
            sent = time.monotonic()
            machine.wait_for_text("Setup interview completed.")
            window = time.monotonic() - sent
            previous_new = new
            machine.power_cut()
            continue
        delay = rng.uniform(0, window * 1.5)
        machine.type(steps[-1][1] + "\r")
        time.sleep(delay)
        machine.power_cut()
        previous_new = new
    assert len(outcomes) == POWER_CUTS + 2
    assert outcomes[1] == "new", "the uncut run's files must stand"
    # Beside the image, for whoever wants to know where the cuts fell.
    (PLATFORM / "power-cuts.txt").write_text(
        f"write window {window:.3f} s; outcomes after each cut: {' '.join(outcomes[2:])}\n")
    print(f"power cuts: write window {window:.3f} s, "
          f"{outcomes[2:].count('old')} old, {outcomes[2:].count('new')} new")
