"""What the network cases (test_net_*.py) share: the appliance on the peer's wires, provisioned
from an answers file handed over as a credential (no interview, as in test_provision.py), or
through the interview on its console; the reader's work waited for; the journal and the panel's
screens read back.

The appliance's cards: eth0 (e1000) on the outside's wire, eth1 (rtl8139) on the inside switch
of the administrator's host and another, eth2 (pcnet) on the office's wire (peer.py).
"""

import base64
import re
from pathlib import Path

import pytest

import polling
from firstrun_driver import SECRETS, crypt
from guest_panel import GuestDaemon, start_guest_panel, stop_guest_panel
from interview import COMPLETED, drive_interview
from machine import BOOT_DEADLINE, DEADLINE, FIRMWARE, NICS, PLATFORM, Machine, overlay_disk
from bus_trace import latched, parse
from panel_screens import MAIN, NETWORK, open_screen
from peer import ADMIN_HOST, NAME_SERVER, OUTSIDE_SERVER, PEER, Peer, Wires

# Both machines' images (platform.image and platform.peer_image build them).
NEEDS = pytest.mark.needs("firmware.img", PEER / "disk.img")

ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS
ADMIN_HASH = crypt(ADMIN_PASSWORD, "$1$fleet001$")
HOSTNAME, DOMAIN = "gw1", "example.net"
BOX_OUTSIDE, BOX_INSIDE, BOX_OFFICE = "203.0.113.2", "192.168.1.1", "172.16.0.1"
# QEMU's own hardware address for the first card of a machine.
BOX_ETH0_MAC = "52:54:00:12:34:56"
# GMT+5 is five hours ahead of GMT.
TIMEZONE, UTC_OFFSET = "GMT+5", "+0500"

# The fixed-address box: eth0 outside, eth1 and eth2 inside, the default route through the
# outside server, the administrator's host the one that may log in.
FIXED = {
    "hostname": HOSTNAME, "domain": DOMAIN, "dns-server": NAME_SERVER,
    "admin-password-hash": ADMIN_HASH,
    "eth0": f"{BOX_OUTSIDE}/24", "eth1": f"{BOX_INSIDE}/24", "eth2": f"{BOX_OFFICE}/255.255.0.0",
    "gateway": OUTSIDE_SERVER, "admin-address": ADMIN_HOST, "timezone": TIMEZONE,
    "time-server": OUTSIDE_SERVER, "update-user": "acme", "update-password": UPDATE_PASSWORD,
}


def answers_file(**changes):
    """FIXED's answers with changes (a key's _ as -; None leaves a key out)."""
    answers = dict(FIXED)
    for key, value in changes.items():
        answers[key.replace("_", "-")] = value
    return "".join(f"{key} {value}\n" for key, value in answers.items() if value is not None)


def credential(text):
    """The QEMU arguments that hand text to the guest's service manager as firstrun.answers."""
    encoded = base64.b64encode(text.encode()).decode()
    return ["-smbios", f"type=11,value=io.systemd.credential.binary:firstrun.answers={encoded}"]


class Network:
    """The peer and the appliance on three wires, in folder. answers: the answers file's text,
    or None for the interview on the console (the caller drives it: interview())."""

    def __init__(self, folder, answers, reboot=False):
        self.folder = Path(folder)
        self.wires = Wires()
        self.peer = Peer(self.folder, self.wires)
        nics, args = self.wires.appliance(NICS)
        if answers is not None:
            args += credential(answers)
        disk = overlay_disk(FIRMWARE, self.folder / "box.qcow2")
        self.box = Machine(PLATFORM, disk, self.folder / "box.qemu.log",
                           trace=self.folder / "box.trace", nics=nics, qemu_args=args,
                           reboot=reboot)
        self.peer.wait_ready()

    def close(self):
        for machine in (self.box, self.peer):
            machine.close()
        self.wires.close()


def interview(box, answers):
    """Answers the console's interview by the rows' questions: answers maps a prompt to its
    answer, or to a list of answers in turn; a confirmation repeats the secret just typed."""
    typed = {}

    class Replies:
        def reply(self, line):
            if line == "Confirm the password: ":
                return typed.get("secret")
            for prompt, answer in answers.items():
                if line == prompt or (prompt.endswith("[") and line.startswith(prompt)
                                      and line.endswith("]: ")):
                    if isinstance(answer, list):
                        answer = answer.pop(0)
                    if "password" in prompt:
                        typed["secret"] = answer
                    return answer
            return None

    box.wait_for_text("Brackwall initial configuration generator", BOOT_DEADLINE)
    drive_interview(box.cursor_screen, box.type_line, Replies(), until=COMPLETED)
    box.type("\r")


def wait_applied(box, timeout=DEADLINE):
    """The shell on the console, and the reader's unit done with the configuration."""
    box.wait_shell(BOOT_DEADLINE)
    return box.wait_unit_done("fwconfig.service", timeout)


def wait_ssh_server(box, timeout=DEADLINE):
    """The reader starts the ssh server without waiting for it: it listens once its unit is
    active."""
    wait_for(box, "systemctl is-active ssh.service || true", lambda state: state == "active",
             "the ssh server", timeout)


def wait_for(machine, command, accept, what, timeout=DEADLINE):
    """Runs command in machine until accept(its output) holds; returns the output."""
    return polling.wait_for_value(
        lambda: machine.run(command), lambda ran: ran[0] == 0 and accept(ran[1]), what, timeout,
        interval=1, describe=lambda ran: f"{command!r} gave {ran[0]}: {ran[1]}")[1]


def reachable(peer, namespace, address, timeout=DEADLINE):
    """Pings address from the namespace until it answers (cards and routes take a moment to
    come up on a box that has just booted or reloaded)."""
    wait_for(peer, f"ip netns exec {namespace} ping -c 1 -W 2 {address} >/dev/null && echo up",
             lambda output: output == "up", f"{address} to answer from {namespace}", timeout)


def addresses(box, card):
    """The IPv4 addresses/prefixes of the box's card."""
    return re.findall(r"inet (\S+)", box.check(f"ip -4 -o addr show dev {card}"))


def journal(box):
    return box.check("journalctl -b -o cat --no-pager")


def ssh_command(user, password, address, command, timeout=30):
    """The peer's ssh login to the box with a password (sshpass), no key and no host key kept."""
    return (f"sshpass -p '{password}' ssh -o StrictHostKeyChecking=no "
            f"-o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no "
            f"-o PreferredAuthentications=password,keyboard-interactive "
            f"-o ConnectTimeout={timeout} {user}@{address} {command}")


def walk_devices(box, screen, title, then=None):
    """Opens screen of the Network Info menu on the guest's emulated panel and holds Down until
    the last device's title stays (a held button steps at every poll, so every device is drawn
    on the way). Returns [(title, [the value rows drawn under it])] for every device in order,
    decoded from the emulator's port trace as the display controller latched them. then(panel),
    when given, runs on the last device's screen before the panel stops."""
    panel = start_guest_panel(box)
    folder = panel.folder
    try:
        daemon = GuestDaemon(panel)
        open_screen(daemon, MAIN, "Network Info")
        start = int(box.check(f"stat -c %s {folder}/trace"))
        open_screen(daemon, NETWORK, screen)
        panel.wait_for(lambda s: title.fullmatch(s.rows[0]))
        box.check(f"echo down >{folder}/.b && mv {folder}/.b {folder}/buttons")
        last = None
        while True:
            shown = panel.wait_for(lambda s: title.fullmatch(s.rows[0])).rows[0]
            if shown == last:
                break
            last = shown
            offset = int(box.check(f"stat -c %s {folder}/trace"))
            wait_for(box, f"tail -c +{offset + 1} {folder}/trace | grep -c ' in 379 ef$' || true",
                     lambda count: int(count) >= 3, "three reads of the held Down button")
        box.check(f": >{folder}/.b && mv {folder}/.b {folder}/buttons")
        if then is not None:
            then(panel)
        trace = base64.b64decode(box.check(f"tail -c +{start + 1} {folder}/trace | base64 -w 0"))
    finally:
        stop_guest_panel(box)
    texts = [""]
    for is_data, value in latched(parse(trace.decode().splitlines())):
        if is_data:
            texts[-1] += chr(value)
        else:
            texts.append("")
    devices = []
    for text in texts:
        if title.fullmatch(text):
            if not devices or devices[-1][0] != text.rstrip():
                devices.append((text.rstrip(), []))
        elif devices and text:
            devices[-1][1].append(text.rstrip())
    return devices


ADDRESS_TITLE = re.compile(r"Device: (\S+)\s*")
RATE_TITLE = re.compile(r"(\S+) Bps rate\s*")


def address_screens(box):
    """The Address Info screen's devices: [(title, the address first shown)]."""
    return [(title, values[0] if values else None)
            for title, values in walk_devices(box, "Address Info", ADDRESS_TITLE)]


def expected_address_rows(card, address):
    return (f"Device: {card}", address)


