"""Boots with two consoles on copies of the boot test's image: the console that the interview does
not run on is told once where the questions wait and gets its login prompt while the interview
waits on the other.

Each module fixture boots its own copy of the image.
"""

import base64
import re
import time

import pytest

import polling
from appliance_boot import NOTICE, SET_CLOCK, SET_CLOCK_EPOCH, Answers, boot, rtc_epoch
from interview import COMPLETED, drive_interview
from machine import BOOT_DEADLINE, DEADLINE

# A getty's login prompt, whatever the host name.
LOGIN = re.compile(r"[A-Za-z0-9.-]+ login:")


# Two consoles: the serial line and the screen, the interview on the screen (the last console) --

def screen_of(machine, vt=1):
    """The text of virtual terminal vt and its cursor, read through /dev/vcsaN from the serial
    shell: (rows, x, y)."""
    output = machine.check(f"base64 -w 0 /dev/vcsa{vt}")
    data = base64.b64decode(output)
    lines, cols, x, y = data[:4]
    cells = data[4:4 + 2 * lines * cols:2].decode("cp437")
    return tuple(cells[n * cols:(n + 1) * cols] for n in range(lines)), x, y


def type_on(machine, text):
    """Types text and Enter on the machine's keyboard, into the virtual terminal in front."""
    machine.send_keys(text + "\r")


@pytest.fixture(scope="module")
def two_consoles(tmp_path_factory):
    folder = tmp_path_factory.mktemp("consoles")
    # Status lines on for this boot, to see that they come back after the interview.
    machine, disk = boot(folder, "consoles", append="console=tty0 systemd.show_status=1",
                         qemu_args=["-device", "VGA"], keyboard=folder / "consoles.hmp")
    try:
        machine.wait_shell(BOOT_DEADLINE)
        yield {"machine": machine, "folder": folder}
    finally:
        machine.close()
        disk.unlink()


def test_the_serial_line_is_told_where_the_interview_waits_then_gets_its_prompt(two_consoles):
    machine = two_consoles["machine"]
    raw = bytes(machine.raw).decode(errors="replace")
    assert raw.count(NOTICE) == 1, raw
    assert raw.index(NOTICE) < raw.index("quarra login:") < raw.index("root@quarra")
    # The login prompt came while the interview still waits on the screen, and only there.
    assert machine.run("systemctl is-active firstrun.service")[1] == "activating"
    assert machine.run("systemctl is-active getty@tty1.service")[1] == "inactive"
    assert machine.check("cat /sys/class/tty/console/active") == "ttyS0 tty0"
    rows, _, _ = screen_of(machine)
    assert any("Brackwall initial configuration generator" in row for row in rows)
    assert not any("first-boot setup is waiting" in row for row in rows)
    # The status lines are off while the questions are on the screen.
    assert machine.run("test -e /run/systemd/show-status")[0] == 1


def test_the_interview_on_the_screen_finishes_and_the_screen_gets_its_prompt(two_consoles):
    machine = two_consoles["machine"]

    def on_date(date):
        # The first time: the real-time clock is held open (it takes one user at a time), so it
        # refuses; the second time it is free again.
        if date == "01/02/2031 03:04:05":
            machine.check("exec 7</dev/rtc0")
        else:
            rows, _, _ = screen_of(machine)
            assert any("The hardware clock refused the new time: /dev/rtc0: Device or resource "
                       "busy." in row for row in rows), "\n".join(rows)
            machine.check("exec 7<&-")

    answers = Answers("fw2", "acme2", dates=["01/02/2031 03:04:05", SET_CLOCK], on_date=on_date)

    def read():
        time.sleep(0.3)
        return screen_of(machine)

    drive_interview(read, lambda text: type_on(machine, text), answers, until=COMPLETED,
                    first_timeout=DEADLINE * 4, timeout=DEADLINE * 4)
    set_at = answers.dated_at[SET_CLOCK]
    type_on(machine, "")
    polling.wait_for_value(lambda: machine.run("systemctl is-active firstrun.service")[1],
                           lambda state: state == "inactive", "the end of the interview",
                           DEADLINE, interval=1)
    # (ssh and tls: the configuration reader's host keys and certificate.)
    # The reader makes them once the interview has ended: its unit done first.
    machine.wait_unit_done("fwconfig.service")
    assert machine.check("ls -A /mnt/quarra").split() == ["answers", "config", "lost+found",
                                                          "reginfo", "ssh", "tls"]
    assert "hostname fw2\n" in machine.check("cat /mnt/quarra/config") + "\n"
    read_back = rtc_epoch(machine)
    assert SET_CLOCK_EPOCH <= read_back <= SET_CLOCK_EPOCH + time.monotonic() - set_at + 60
    # The screen's own login prompt follows the interview; the status lines are back on, as
    # this boot had them.
    polling.wait_for_value(lambda: screen_of(machine)[0],
                           lambda rows: any(LOGIN.search(row) for row in rows),
                           "the login prompt on the screen", DEADLINE, interval=1,
                           describe=lambda rows: "screen:\n" + "\n".join(rows))
    assert machine.check("systemctl is-active getty@tty1.service") == "active"
    assert machine.run("test -e /run/systemd/show-status")[0] == 0
    raw = bytes(machine.raw).decode(errors="replace")
    assert raw.count(NOTICE) == 1
    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)


def test_the_screen_is_told_when_the_interview_is_on_the_serial_line(tmp_path_factory):
    # console=tty0 console=ttyS0: /dev/console is the serial line, the screen is told.
    folder = tmp_path_factory.mktemp("serial-last")
    machine, disk = boot(folder, "serial-last", append="console=tty0 console=ttyS0",
                         qemu_args=["-device", "VGA"])
    try:
        drive_interview(machine.cursor_screen, machine.type_line, Answers("fw3", "acme3"),
                        until=COMPLETED)
        machine.type("\r")
        machine.wait_shell()
        assert machine.check("cat /sys/class/tty/console/active") == "tty0 ttyS0"
        assert b"first-boot setup is waiting" not in machine.raw
        rows, _, _ = screen_of(machine)
        told = [n for n, row in enumerate(rows) if "The first-boot setup is waiting on ttyS0."
                in row]
        prompt = [n for n, row in enumerate(rows) if LOGIN.search(row)]
        assert len(told) == 1 and prompt and told[0] < prompt[0], "\n".join(rows)
        # The screen's login prompt came while the interview still waited.
        prompt_at = int(machine.check(
            "systemctl show -P ActiveEnterTimestampMonotonic getty@tty1.service"))
        interview_end = int(machine.check(
            "systemctl show -P ExecMainExitTimestampMonotonic firstrun.service"))
        assert 0 < prompt_at < interview_end
        machine.type("poweroff\r")
        machine.wait_exit(BOOT_DEADLINE)
    finally:
        machine.close()
        disk.unlink()
