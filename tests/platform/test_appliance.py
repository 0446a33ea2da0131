"""The appliance around the programs, booted for real on a copy of the boot test's image: the
hardware clock that the interview sets and a reboot that comes up at that time, the boot's status
lines after the interview, and the firewall's kernel modules with iptables.
"""

import time

import pytest

import polling
from appliance_boot import (COMPLETED, SET_CLOCK, SET_CLOCK_EPOCH, STATUS_LINE, Answers, boot,
                            rtc_epoch)
from interview import drive_interview
from machine import BOOT_DEADLINE, DEADLINE, PROMPT


@pytest.fixture(scope="module")
def clock_boot(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clock")
    machine, disk = boot(folder, "clock", reboot=True)
    answers = Answers("fw1", "acme", dates=[SET_CLOCK])
    try:
        drive_interview(machine.cursor_screen, machine.type_line, answers, until=COMPLETED)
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
    shell = next(n for n in range(completed, len(rows)) if "root@" in rows[n])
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
    polling.wait_for_value(lambda: counters(machine, tool, "filter", "INPUT"),
                           lambda rules: rules[1][0] >= 5, "the peer's five packets", DEADLINE,
                           interval=0.5)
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
    login = machine.wait_raw(rb"[A-Za-z0-9.-]+ login: root \(automatic login\)", start, BOOT_DEADLINE)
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
