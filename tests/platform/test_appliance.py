"""The appliance around the programs, booted for real on copies of the boot test's image: the
hardware clock that the interview sets and a reboot that comes up at that time, the boot's status
lines after the interview, the firewall's kernel modules with iptables, and a boot with two
consoles, whose serial line is told where the questions wait and gets its login prompt while the
interview waits on the screen.

Each module fixture boots its own copy of the image.
"""

import base64
import calendar
import os
import re
import time
from pathlib import Path

import pytest

from firstrun_driver import SECRETS
from machine import BOOT_DEADLINE, DEADLINE, PROMPT, Machine, copy_disk

PLATFORM = Path(os.environ.get("PLATFORM_DIR", "/nonexistent"))

pytestmark = pytest.mark.skipif(not (PLATFORM / "disk.img").exists(),
                                reason="no appliance image (built by the platform.image test)")

ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS
SET_CLOCK = "05/17/2031 13:45:00"
SET_CLOCK_EPOCH = calendar.timegm((2031, 5, 17, 13, 45, 0))
COMPLETED = "Setup interview completed. Press ENTER to continue loading the system."
NOTICE = "The first-boot setup is waiting on tty0."

# What the service manager writes on the console while it boots.
STATUS_LINE = re.compile(r"\[\s*(OK|FAILED|DEPEND|TIME)\s*\]|\bStart(ing|ed) \S|Reached target|"
                         r"A (start|stop) job is running")


class Answers:
    """The interview's answers by the question at the cursor, whatever the number of cards: the
    first card fixed, the others inactive; dates answered in turn, then accepted."""

    def __init__(self, hostname, user, dates=(), on_date=None):
        self.hostname, self.user = hostname, user
        self.dates = list(dates)
        self.on_date = on_date
        self.cards = 0
        self.gateway_asked = self.update_asked = False
        self.dated_at = {}

    def reply(self, row):
        """The answer to the question that row (the cursor's row up to the cursor) ends in, or
        None when it holds no question."""
        fixed = {
            "Enter the hostname for this system: ": self.hostname,
            "Enter the domain name for this system: ": "example.net",
            "Enter a DNS server address: ": "192.168.1.53",
            "Enter an administration password: ": ADMIN_PASSWORD,
            "Enter Timezone: ": "pst",
            "Enter username: ": self.user,
        }
        if row in fixed:
            return fixed[row]
        if row == "Confirm the password: ":
            return UPDATE_PASSWORD if self.update_asked else ADMIN_PASSWORD
        if row == "Enter update password: ":
            self.update_asked = True
            return UPDATE_PASSWORD
        if row == "Enter the default gateway address: ":
            self.gateway_asked = True
            return "192.168.1.254"
        if row == "Enter Address: ":
            if self.gateway_asked:
                return "192.168.1.0/24"
            self.cards += 1
            return "192.168.1.1/24" if self.cards == 1 else ""
        if row.startswith("Time server [") and row.endswith("]: "):
            return ""
        if row == "New date time: ":
            if not self.dates:
                return ""
            date = self.dates.pop(0)
            if self.on_date:
                self.on_date(date)
            self.dated_at[date] = time.monotonic()
            return date
        return None


def drive_interview(read_screen, type_line, answers, timeout=BOOT_DEADLINE + 600):
    """Answers every question until the completion line shows. read_screen() gives (rows, x, y),
    the screen and its cursor; type_line(text) types the text and Enter. A question is answered
    once: the next answer waits until the screen has changed."""
    end = time.monotonic() + timeout
    answered = None
    while True:
        state = read_screen()
        rows, x, y = state
        if any(COMPLETED in row for row in rows):
            return rows
        if state != answered:
            reply = answers.reply(rows[y][:x])
            if reply is not None:
                type_line(reply)
                answered = state
                continue
        if time.monotonic() > end:
            raise AssertionError("the interview did not finish; screen:\n" +
                                 "\n".join(row.rstrip() for row in rows))


def serial_screen(machine):
    """The serial console's screen, once more of the stream is read."""
    def read():
        if machine.eof:
            raise AssertionError(f"the machine ended; console:\n{machine.text()}")
        machine.pump()
        screen = machine.screen
        return tuple(screen.display), screen.cursor.x, screen.cursor.y
    return read


def boot(folder, name, **options):
    disk = folder / f"{name}.img"
    copy_disk(PLATFORM / "disk.img", disk)
    return Machine(PLATFORM, disk, folder / f"{name}.qemu.log", **options), disk


def rtc_epoch(machine):
    """The guest's real-time clock, as its driver reads it (UTC)."""
    date, clock = machine.check("cat /sys/class/rtc/rtc0/date /sys/class/rtc/rtc0/time").split()
    return calendar.timegm(time.strptime(f"{date} {clock}", "%Y-%m-%d %H:%M:%S"))


# The clock, the status lines and the modules: one quiet first boot on the serial console, which
# reboots inside the same QEMU process ------------------------------------------------------------

@pytest.fixture(scope="module")
def clock_boot(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clock")
    machine, disk = boot(folder, "clock", reboot=True)
    answers = Answers("fw1", "acme", dates=[SET_CLOCK])
    try:
        drive_interview(serial_screen(machine), lambda text: machine.type(text + "\r"), answers)
        machine.type("\r")
        machine.wait_shell()
        yield {"machine": machine, "set_at": answers.dated_at[SET_CLOCK]}
    finally:
        machine.close()
        disk.unlink()


def test_the_interview_sets_the_hardware_clock(clock_boot):
    machine = clock_boot["machine"]
    elapsed = time.monotonic() - clock_boot["set_at"]
    read_back = rtc_epoch(machine)
    assert SET_CLOCK_EPOCH <= read_back <= SET_CLOCK_EPOCH + elapsed + 60, \
        f"real-time clock {read_back}, answered {SET_CLOCK_EPOCH}, {elapsed:.0f} s ago"
    # The driver's own figure agrees: seconds since 1970 on the same clock.
    assert abs(int(machine.check("cat /sys/class/rtc/rtc0/since_epoch")) - read_back) <= 2
    assert not any("hardware clock refused" in row for row in machine.lines())


def test_a_quiet_boot_shows_no_status_lines_after_the_interview(clock_boot):
    machine = clock_boot["machine"]
    rows = machine.lines()
    completed = max(n for n, row in enumerate(rows) if COMPLETED in row)
    shell = next(n for n in range(completed, len(rows)) if "root@quarra" in rows[n])
    scribbled = [row.rstrip() for row in rows[completed:shell] if STATUS_LINE.search(row)]
    assert not scribbled, f"status lines after the interview: {scribbled}"
    # systemd's own marker of shown status lines: off, as the quiet boot had it.
    assert machine.run("test -e /run/systemd/show-status")[0] == 1


def test_two_dummy_devices(clock_boot):
    machine = clock_boot["machine"]
    machine.check("modprobe dummy numdummies=2")
    devices = machine.check("ls /sys/class/net").split()
    assert [name for name in devices if name.startswith("dummy")] == ["dummy0", "dummy1"]
    assert [line.split(":")[1].strip() for line in
            machine.check("ip -o -d link show type dummy").splitlines()] == ["dummy0", "dummy1"]


def counters(machine, tool, table, chain):
    """(packets, bytes) of each rule of the chain, in order."""
    rules = []
    # After the chain's title and the column heads (and iptables-nft's warning, once legacy
    # tables exist too), a line per rule.
    for line in machine.check(f"{tool} -t {table} -L {chain} -v -x -n").splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[0].isdigit() and fields[1].isdigit():
            rules.append((int(fields[0]), int(fields[1])))
    return rules


# A peer in a network namespace of its own, on the other end of a veth pair: its packets reach the
# appliance from 10.77.0.42, whose address IPMARK --addr src turns into the mark 0x0a4d002a.
PEER = ("ip netns add peer && ip link add fw0 type veth peer name peer0 netns peer && "
        "ip addr add 10.77.0.1/24 dev fw0 && ip link set fw0 up && "
        "ip -n peer addr add 10.77.0.42/24 dev peer0 && ip -n peer link set peer0 up")
PEER_MARK = 0x0A4D002A


@pytest.mark.parametrize("tool", ["iptables", "iptables-legacy"])
def test_ipmark_marks_the_packets_by_their_source(clock_boot, tool):
    machine = clock_boot["machine"]
    if machine.run("test -e /sys/class/net/fw0")[0] != 0:
        machine.check(PEER)
    machine.check(f"{tool} -t mangle -F PREROUTING && {tool} -F INPUT")
    machine.check(f"{tool} -t mangle -A PREROUTING -i fw0 -p udp -j IPMARK --addr src")
    machine.check(f"{tool} -A INPUT -i fw0 -p udp -m mark --mark {PEER_MARK:#x} && "
                  f"{tool} -A INPUT -i fw0 -p udp")
    machine.check("ip netns exec peer bash -c "
                  "'for n in 1 2 3 4 5; do echo marked >/dev/udp/10.77.0.1/9; done'")
    # The peer's first packet may wait for its neighbour's address.
    end = time.monotonic() + DEADLINE
    while counters(machine, tool, "filter", "INPUT")[1][0] < 5 and time.monotonic() < end:
        time.sleep(0.5)
    assert machine.check("lsmod | grep -c '^xt_IPMARK '") == "1"
    marked, every = counters(machine, tool, "filter", "INPUT")
    assert (marked[0], every[0]) == (5, 5), "every packet from the peer carries its mark"
    assert counters(machine, tool, "mangle", "PREROUTING")[0][0] == 5
    machine.check(f"{tool} -t mangle -F PREROUTING && {tool} -F INPUT")


@pytest.mark.parametrize("tool", ["iptables", "iptables-legacy"])
def test_quota_stops_matching_after_its_bytes(clock_boot, tool):
    machine = clock_boot["machine"]
    if machine.run("test -e /sys/class/net/dummy0")[0] != 0:
        machine.check("modprobe dummy numdummies=2")
    machine.check("ip addr replace 10.78.0.1/24 dev dummy0 && ip link set dummy0 up")
    machine.check(f"{tool} -F OUTPUT")
    # 1000 bytes of packets of 128 (IPv4 20, UDP 8, data 100): seven, then none.
    machine.check(f"{tool} -A OUTPUT -o dummy0 -p udp -m quota --quota 1000 && "
                  f"{tool} -A OUTPUT -o dummy0 -p udp")
    machine.check("for n in $(seq 20); do printf %0100d 0 >/dev/udp/10.78.0.2/9; done")
    quota, every = counters(machine, tool, "filter", "OUTPUT")
    assert every == (20, 20 * 128)
    assert quota == (7, 7 * 128)
    machine.check(f"{tool} -F OUTPUT")


def test_a_reboot_in_the_same_machine_comes_up_at_the_time_that_was_set(clock_boot):
    machine = clock_boot["machine"]
    first_boot = machine.check("cat /proc/sys/kernel/random/boot_id")
    start = len(machine.raw)
    machine.type("reboot\r")
    # The shell may still show a prompt before the machine goes down: the next boot's login.
    login = machine.wait_raw(rb"quarra login: root \(automatic login\)", start, BOOT_DEADLINE)
    machine.wait_raw(PROMPT, login.end(), BOOT_DEADLINE)
    machine.run("dmesg -n 1")
    guest = int(machine.check("date -u +%s"))
    elapsed = time.monotonic() - clock_boot["set_at"]
    assert machine.check("cat /proc/sys/kernel/random/boot_id") != first_boot
    assert machine.check("systemctl show -P ConditionResult firstrun.service") == "no"
    # The kernel takes the real-time clock's whole seconds at start.
    assert SET_CLOCK_EPOCH + elapsed - 30 <= guest <= SET_CLOCK_EPOCH + elapsed + 60, \
        f"guest clock {guest}, answered {SET_CLOCK_EPOCH}, {elapsed:.0f} s ago"
    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)


# Two consoles: the serial line and the screen, the interview on the screen (the last console) --

def screen_of(machine, vt=1):
    """The text of virtual terminal vt and its cursor, read through /dev/vcsaN from the serial
    shell: (rows, x, y)."""
    output = machine.check(f"base64 -w 0 /dev/vcsa{vt}")
    data = base64.b64decode(output)
    lines, cols, x, y = data[:4]
    cells = data[4:4 + 2 * lines * cols:2].decode("cp437")
    return tuple(cells[n * cols:(n + 1) * cols] for n in range(lines)), x, y


def type_on(machine, text, vt=1):
    """Types text and Enter into virtual terminal vt, as its keyboard would (TIOCSTI)."""
    assert "'" not in text
    machine.check(f"perl -e 'open(my $t, \"<\", \"/dev/tty{vt}\") or die $!; "
                  f"for (split(//, $ARGV[0]), \"\\r\") {{ my $c = $_; ioctl($t, 0x5412, $c) "
                  f"or die $! }}' '{text}'")


@pytest.fixture(scope="module")
def two_consoles(tmp_path_factory):
    folder = tmp_path_factory.mktemp("consoles")
    # Status lines on for this boot, to see that they come back after the interview.
    machine, disk = boot(folder, "consoles", append="console=tty0 systemd.show_status=1",
                         qemu_args=["-device", "VGA"])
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

    drive_interview(read, lambda text: type_on(machine, text), answers, DEADLINE * 4)
    set_at = answers.dated_at[SET_CLOCK]
    type_on(machine, "")
    end = time.monotonic() + DEADLINE
    while machine.run("systemctl is-active firstrun.service")[1] != "inactive":
        assert time.monotonic() < end, "the interview did not end"
        time.sleep(1)
    assert machine.check("ls -A /mnt/quarra").split() == ["answers", "config", "lost+found",
                                                          "reginfo"]
    assert "hostname fw2\n" in machine.check("cat /mnt/quarra/config") + "\n"
    read_back = rtc_epoch(machine)
    assert SET_CLOCK_EPOCH <= read_back <= SET_CLOCK_EPOCH + time.monotonic() - set_at + 60
    # The screen's own login prompt follows the interview; the status lines are back on, as
    # this boot had them.
    end = time.monotonic() + DEADLINE
    while not any("quarra login:" in row for row in screen_of(machine)[0]):
        assert time.monotonic() < end, "no login prompt on the screen:\n" + \
            "\n".join(screen_of(machine)[0])
        time.sleep(1)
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
        drive_interview(serial_screen(machine), lambda text: machine.type(text + "\r"),
                        Answers("fw3", "acme3"))
        machine.type("\r")
        machine.wait_shell()
        assert machine.check("cat /sys/class/tty/console/active") == "tty0 ttyS0"
        assert b"first-boot setup is waiting" not in machine.raw
        rows, _, _ = screen_of(machine)
        told = [n for n, row in enumerate(rows) if "The first-boot setup is waiting on ttyS0."
                in row]
        prompt = [n for n, row in enumerate(rows) if "quarra login:" in row]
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
