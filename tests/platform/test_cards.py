"""The network cards of the booted appliance are the interview's: the interface ethN is card N of
the interview (the PCI list's order, counting the chips the image's chip table knows), whatever
order the drivers probe in, on a machine with five cards: two e1000s, an RTL8139 and a PCnet, and
a virtio network card that the chip table does not know.

The first boot names them from udev's predictable names; the second from the kernel's own names
in probe order, with the e1000 driver held back until after the boot, so that its cards appear
last, into names that others hold. The panel's data-rate screen lists the cards, and the image's
chip table holds Ethernet drivers only.

Self-contained: one module fixture boots an overlay of the image, one machine after the other.
"""

import base64
import os
import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from firstrun_driver import HAPPY_ANSWERS
from interview_steps import drive_interview
from bus_trace import latched, parse
from guest_panel import GuestDaemon, start_guest_panel, stop_guest_panel
from machine import BOOT_DEADLINE, DEADLINE
from panel_daemon import wait_for as wait_until
from panel_screens import MAIN, NETWORK, open_screen

# The e1000s in the lowest and a high slot, the RTL8139 between: their drivers load in another
# order than the bus (the small RTL8139 driver first). Slot 6 is the disk.
NICS = (("e1000", 3), ("rtl8139", 4), ("pcnet", 5), ("e1000", 7), ("virtio-net-pci", 8))
# The interview's cards in bus order: (PCI address, the driver that takes the chip). QEMU's RTL8139
# is an RTL8139C+, which only 8139cp drives; the image's chip table says so.
CARDS = (("0000:00:03.0", "e1000"), ("0000:00:04.0", "8139cp"), ("0000:00:05.0", "pcnet32"),
         ("0000:00:07.0", "e1000"))
CARD_NAMES = [f"eth{n}" for n in range(len(CARDS))]
# No chip table line: virtio_net sits on the virtio bus, not on a PCI id.
OTHER = "0000:00:08.0"

ETHERNET_FOLDERS = ("kernel/drivers/net/ethernet/", "kernel/drivers/net/vmxnet3/")


def answers():
    """The end-to-end tests' interview with a fourth card (fixed address) after their three."""
    steps = []
    cards = 0
    for prompt, answer in HAPPY_ANSWERS:
        steps.append((prompt, answer))
        if prompt == "Enter Address: ":
            cards += 1
            if cards == 3:
                steps.append((prompt, "172.16.0.1/16"))
    return steps


PCI_ADDRESS = re.compile(r"[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]")


def interfaces(machine):
    """{name: (PCI address or "", bound driver or "")} of every interface in the guest; a virtio
    card's address is its PCI function's, the parent of its virtio device."""
    listing = machine.check(
        "for d in /sys/class/net/*; do printf '%s %s %s\\n' \"${d##*/}\" "
        "\"$(readlink -f \"$d/device\")\" \"$(basename \"$(readlink \"$d/device/driver\")\")\"; done")
    found = {}
    for line in listing.splitlines():
        name, path, driver = (line.split(" ") + ["", ""])[:3]
        addresses = [part for part in path.split("/") if PCI_ADDRESS.fullmatch(part)]
        found[name] = (addresses[-1] if addresses else "", driver if path else "")
    return found


def pci_cards(machine):
    """The interview's cards as the guest's own files give them, by the interview's rule: the PCI
    addresses, in the list's order, of the devices whose first chip-table line names a driver, and
    those drivers."""
    table = {}
    for line in machine.check("cat /usr/config/niclist").splitlines():
        table.setdefault(line[:9].strip().upper(), line[9:].strip())
    cards = []
    for line in machine.check("cat /proc/bus/pci/devices").splitlines():
        slot, device = line.split()[:2]
        driver = table.get(f"{device[:4]}:{device[4:8]}".upper(), "")
        if driver:
            value = int(slot, 16)
            cards.append((f"0000:{value >> 8:02x}:{(value & 0xFF) >> 3:02x}.{value & 7}", driver))
    return cards


def check_card_names(machine, present=len(CARDS)):
    """ethN is card N, with the driver the chip table names, for every card that has an interface
    (cards 0 to present - 1 must have one), and the virtio card carries the name of no card that is
    there (the name of a card whose driver is not loaded yet it may hold: it moves when that card
    comes). Returns the interfaces."""
    assert pci_cards(machine) == list(CARDS)
    found = interfaces(machine)
    by_address = {address: name for name, (address, _) in found.items() if address}
    for n, (address, driver) in enumerate(CARDS):
        if n < present or address in by_address:
            assert by_address.get(address) == f"eth{n}", (n, address, found)
            assert found[f"eth{n}"] == (address, driver), found
    # (The virtio card may have no interface yet: its driver may come late too.)
    there = [f"eth{n}" for n, (address, _) in enumerate(CARDS) if address in by_address]
    assert by_address.get(OTHER) not in there, found
    if present == len(CARDS):
        assert by_address.get(OTHER) not in CARD_NAMES, found
    return found


def helper_log(machine):
    """What the card-naming helper told the kernel log: its renames."""
    status, text = machine.run("dmesg | grep -o 'firstrun-nicnames: .*'")
    return text.splitlines() if status == 0 else []


# The panel, emulated in the guest -----------------------------------------------------------------

# Holds a button until the daemon's status read returned it, then releases it until a status read
# returned no button, as panel_emu.Panel.press does on the host: one press, one step.
def data_rate_names(machine):
    """The interface names that the real panelmon's data-rate screen steps through, on the
    emulated panel in the guest (the service stopped: one daemon). Down held steps at every poll
    and stops at the last interface; the titles drawn on the way are read back from the port
    trace, as the display controller latched them."""
    folder = "/run/panel-emu"
    panel = start_guest_panel(machine, folder)
    try:
        daemon = GuestDaemon(panel)
        open_screen(daemon, MAIN, "Network Info")
        open_screen(daemon, NETWORK, "Data Rates")
        title = re.compile(r"(\S+) Bps rate\s*")
        first = title.fullmatch(panel.wait_for(lambda s: title.fullmatch(s.rows[0])).rows[0])[1]
        start = int(machine.check(f"stat -c %s {folder}/trace"))
        machine.check(f"echo down >{folder}/.b && mv {folder}/.b {folder}/buttons")
        # Held until the title stays while the daemon reads the held button again and again: a
        # held button steps at every poll, so the last interface is reached.
        last = None
        while True:
            shown = panel.wait_for(lambda s: title.fullmatch(s.rows[0])).rows[0]
            if shown == last:
                break
            last = shown
            offset = int(machine.check(f"stat -c %s {folder}/trace"))
            wait_until(lambda: int(machine.check(
                f"tail -c +{offset + 1} {folder}/trace | grep -c ' in 379 ef$' || true")) >= 3,
                "the daemon to read the held Down button three times", DEADLINE)
        machine.check(f": >{folder}/.b && mv {folder}/.b {folder}/buttons")
        trace = base64.b64decode(machine.check(f"tail -c +{start + 1} {folder}/trace | base64 -w 0"))
        # The texts the controller took, each from the command (set the address) before it.
        texts = [""]
        for is_data, value in latched(parse(trace.decode().splitlines())):
            if is_data:
                texts[-1] += chr(value)
            else:
                texts.append("")
        names = [first]
        for text in texts:
            shown = title.fullmatch(text)
            if shown and shown[1] != names[-1]:
                names.append(shown[1])
        assert title.fullmatch(last)[1] == names[-1], (last, names)
        return names
    finally:
        stop_guest_panel(machine)


def eth_lines(machine):
    """The interfaces of /proc/net/dev that the panel's network screens list, in its order."""
    lines = machine.check("cat /proc/net/dev").splitlines()[2:]
    return [line.split(":")[0].strip() for line in lines if "eth" in line or "ppp0" in line]


# The boots --------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def cards_machine(machines):
    disk = machines.overlay("cards")

    def boot(name, append=""):
        # One machine at a time on the disk: the first boot's goes on into the tests of a running
        # system, and one that a failed test left running ends too.
        for earlier in machines.booted:
            if not earlier.eof:
                try:
                    earlier.type("poweroff\r")
                    earlier.wait_exit(BOOT_DEADLINE)
                except AssertionError:
                    pass
            earlier.close()
        return machines.boot(disk, name, append=append, nics=NICS)

    return {"boot": boot, "shown": {}}


def test_first_boot_names_the_interviews_cards(cards_machine):
    machine = cards_machine["boot"]("first")
    machine.wait_for_text("Brackwall initial configuration generator", BOOT_DEADLINE)
    drive_interview(machine, answers())
    machine.wait_for_text("Setup interview completed. Press ENTER to continue loading the system.")
    machine.type("\r")
    machine.wait_shell()

    # The interview's own numbering: card N is ethN, with the driver of the chip table.
    shown = [row.strip() for row in machine.lines() if row.startswith("Network ")]
    assert [r.removeprefix("Network interface: ") for r in shown[0::2]] == CARD_NAMES, shown
    assert [r.removeprefix("Network driver type: ") for r in shown[1::2]] == \
        [driver for _, driver in CARDS], shown
    config = machine.check("cat /mnt/quarra/config")
    assert "interface eth3 address 172.16.0.1/16" in config.splitlines()

    # From udev's predictable names (ens3, ...) to the interview's; the virtio card keeps its own.
    found = check_card_names(machine)
    other = next(name for name, (address, _) in found.items() if address == OTHER)
    assert re.fullmatch(r"en(s|p0s)8", other) and found[other][1] == "virtio_net", found
    # The firmware's initrd loads no card's driver: the cards come up in the root, where the
    # helper takes them from the kernel's names or from udev's, whichever it meets first.
    log = helper_log(machine)
    assert any(re.fullmatch(r"firstrun-nicnames: (ens\d+|eth\d) is now eth\d", line)
               for line in log), log

    # The panel lists them, in the order of /proc/net/dev (the virtio card's ens8 is no "eth").
    names = data_rate_names(machine)
    assert names == eth_lines(machine)
    assert sorted(names) == CARD_NAMES
    # The running machine goes on to the renames of a running system below.
    cards_machine["running"] = machine


def running(cards_machine):
    machine = cards_machine.get("running")
    if machine is None:
        pytest.fail("the first boot did not come up with its cards named")
    return machine


def preinst_base64():
    """firstrun's package's preinst, as dpkg would run it, in base64."""
    deb = next(path for path in os.environ["PLATFORM_DEBS"].split(":")
               if Path(path).name.startswith("firstrun_"))
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-e", deb, folder], check=True)
        return base64.b64encode((Path(folder) / "preinst").read_bytes()).decode()


def name_of(machine, address):
    return next(name for name, (at, _) in interfaces(machine).items() if at == address)


def add_events(machine):
    """Every network interface's add event again, as a card plugged in would give one."""
    machine.check("udevadm trigger --action=add --subsystem-match=net && udevadm settle")


@pytest.fixture
def renamed(cards_machine):
    """The running machine; after the test, every card down and named by an add event again, so
    that a failed test leaves the next one its own start."""
    machine = running(cards_machine)
    yield machine
    machine.run("udevadm control --start-exec-queue; rm -f /run/firstrun-nicnames.next-boot; "
                "for d in /sys/class/net/*; do ip link set \"${d##*/}\" down; done; "
                "ip link set lo up")
    add_events(machine)


def test_installing_on_a_running_system_renames_nothing_before_the_next_boot(renamed):
    # udevd reads the rule as soon as the package is unpacked; the package's preinst (dpkg keeps
    # it) marks the running system, whose cards stay as they are until /run is cleared.
    machine = renamed
    machine.check("ip link set eth1 name lan1")
    # The firmware keeps no package state: the preinst comes from the package itself.
    machine.check(f"echo {preinst_base64()} | base64 -d >/run/firstrun.preinst && "
                  "sh /run/firstrun.preinst upgrade 2.0.0")
    add_events(machine)
    assert name_of(machine, CARDS[1][0]) == "lan1"
    assert "firstrun-nicnames: installed while the system runs: the cards keep their names until " \
        "the next boot" in helper_log(machine)
    # As after the next boot, which clears /run.
    machine.check("rm /run/firstrun-nicnames.next-boot")
    add_events(machine)
    check_card_names(machine)


@pytest.mark.parametrize("up", [1, 2])
def test_a_card_that_is_up_keeps_its_name_and_leaves_no_temporary_name(renamed, up):
    # Cards 1 and 2 at each other's names, one of them up: the kernel refuses to rename a card
    # that is up (EBUSY), whichever step of the swap that falls on. Nothing may stay at a
    # temporary name; the card that is up stays, the other is at a name of the eth range, the
    # log names both, and the next add event once the card is down names them.
    machine = renamed
    # The network manager would set the cards up and down by their names while they are
    # swapped: here only the test does.
    machine.check("systemctl stop systemd-networkd.socket systemd-networkd")
    machine.check("ip link set eth1 name swap0 && ip link set eth2 name eth1 && "
                  "ip link set swap0 name eth2")
    held = name_of(machine, CARDS[up][0])
    machine.check(f"ip link set {held} up")
    assert "UP" in machine.check(f"ip -o link show {held}").split(">")[0], held
    status, text = machine.run("/lib/udev/firstrun-nicnames 2>&1")
    lines = [line.removeprefix("firstrun-nicnames: ") for line in text.splitlines()]
    assert status == 1, text
    found = interfaces(machine)
    assert not any(name.startswith("nictmp") for name in found), (found, lines)
    assert name_of(machine, CARDS[up][0]) == held
    other = 3 - up
    moved = name_of(machine, CARDS[other][0])
    assert re.fullmatch(r"eth\d", moved), (found, lines)
    assert any(re.fullmatch(rf"cannot rename {held} to \S+: Device or resource busy", line)
               for line in lines), lines
    for card, name in ((up, held), (other, moved)):
        assert f"card {card} ({CARDS[card][0]}) is {name} for now; it becomes eth{card} at the " \
            "next add event" in lines, lines

    machine.check(f"ip link set {held} down")
    add_events(machine)
    check_card_names(machine)


def test_an_interface_before_its_add_event_keeps_its_predictable_name(renamed):
    # The virtio card comes back while card 3 is off its name, and the kernel gives it eth3, card
    # 3's: a card's event that runs while the virtio card's own add event still waits must leave
    # it there, or udev makes its name from a name it no longer has. Its own event moves it.
    machine = renamed
    virtio = name_of(machine, OTHER)
    device = machine.check(f"basename $(readlink /sys/class/net/{virtio}/device)")
    machine.check("ip link set eth3 name lan3")
    card = machine.check("cat /sys/class/net/lan3/ifindex")
    machine.check("udevadm control --stop-exec-queue")
    try:
        machine.check(f"echo {device} >/sys/bus/virtio/drivers/virtio_net/unbind && "
                      f"echo {device} >/sys/bus/virtio/drivers/virtio_net/bind")
        assert name_of(machine, OTHER) == "eth3", interfaces(machine)
        # What card 3's add event would run.
        machine.run(f"/lib/udev/firstrun-nicnames --udev {card}")
    finally:
        machine.check("udevadm control --start-exec-queue && udevadm settle")
    assert name_of(machine, OTHER) == virtio, interfaces(machine)
    check_card_names(machine)


def test_the_images_chip_table_holds_ethernet_drivers_only(cards_machine):
    # Read on the first boot's running machine: the table is the image's, whatever ran before.
    machine = running(cards_machine)
    table = [line.split() for line in machine.check("cat /usr/config/niclist").splitlines()]
    assert all(re.fullmatch(r"[0-9a-f]{4}:[0-9a-f]{4}", chip) for chip, _ in table)
    chips = dict(table)
    # The image builder's choice for QEMU's RTL8139C+; the e1000 and the PCnet of this machine.
    assert (chips["10ec:8139"], chips["8086:100e"], chips["1022:2000"]) == \
        ("8139cp", "e1000", "pcnet32")
    # Not the Trident sound chip that pcnet32 names only in the Ethernet class, no virtio.
    assert "1023:2000" not in chips and not any(chip.startswith("1af4:") for chip in chips)
    release = machine.check("uname -r")
    paths = machine.check("for d in $(cut -d' ' -f2 /usr/config/niclist | sort -u); do "
                          "modinfo -n \"$d\"; done").splitlines()
    assert len(paths) == len(set(chips.values())) > 50, paths
    prefix = f"/lib/modules/{release}/"
    outside = [path for path in paths
               if not path.removeprefix(prefix).startswith(ETHERNET_FOLDERS)]
    assert outside == [], outside


def test_second_boot_names_them_from_the_kernels_probe_order(cards_machine):
    # The kernel's names in the order the drivers probe, the e1000s only after the boot: they come
    # last, as eth names that the others may hold, and must take card 0's and card 3's.
    # The virtio card's driver comes last too: on the firmware every driver loads in the root,
    # side by side, and virtio_net, first to register, would take eth0 and be brought up by the
    # network manager as that card before the e1000 comes (an interface that is up keeps its name).
    machine = cards_machine["boot"]("second",
                                    append="net.ifnames=0 modprobe.blacklist=e1000,virtio_net")
    machine.wait_shell(BOOT_DEADLINE)
    assert not any("Brackwall initial configuration" in row for row in machine.lines())
    found = check_card_names(machine, present=0)
    assert {address for address, _ in found.values()} & {CARDS[0][0], CARDS[3][0]} == set()
    assert found["eth1"][0] == CARDS[1][0] and found["eth2"][0] == CARDS[2][0], found

    machine.check("modprobe e1000 && udevadm settle")
    check_card_names(machine)
    machine.check("modprobe virtio_net && udevadm settle")
    found = check_card_names(machine)
    # Every interface has a kernel name: the virtio card keeps one that is no card's.
    assert all(re.fullmatch(r"(eth\d+|lo)", name) for name in found), found
    log = helper_log(machine)
    assert any(re.fullmatch(r"firstrun-nicnames: eth\d+ is now (eth\d+|nictmp\d+)", line)
               for line in log), log

    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)
