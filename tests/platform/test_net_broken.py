"""A broken configuration fails closed: the appliance, working from its answers file (a scan from
the administrator's host finds its ssh port open), is given a configuration with a line that
makes no sense and boots again. A scan from outside and from both inside networks then finds
nothing open, the journal names the line by its number without its value, and the panel runs.
"""

import pytest

from machine import BOOT_DEADLINE, wait_for_splash
from net_case import (BOX_INSIDE, BOX_OFFICE, BOX_OUTSIDE, NEEDS, Network, answers_file,
                      reachable, wait_applied, wait_for, wait_ssh_server)

pytestmark = NEEDS

GOOD_LINE = f"interface eth1 address {BOX_INSIDE}/24"
BAD_VALUE = "192.168.1.300/24"


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("broken"), answers_file(), reboot=True)
    try:
        assert wait_applied(network.box) == "active"
        yield network
    finally:
        network.close()


def test_a_line_that_makes_no_sense_opens_nothing_and_is_named(net):
    box, peer = net.box, net.peer
    # The scan finds what is open: the administrator's ssh, before the file breaks.
    reachable(peer, "admin", BOX_INSIDE)
    wait_ssh_server(box)
    assert 22 in peer.open_tcp_ports("admin", BOX_INSIDE)

    lines = box.check("cat /mnt/quarra/config").splitlines()
    number = lines.index(GOOD_LINE) + 1
    box.check(f"sed -i 's|^{GOOD_LINE}$|interface eth1 address {BAD_VALUE}|' /mnt/quarra/config")
    assert box.check("cat /mnt/quarra/config").splitlines()[number - 1].endswith(BAD_VALUE)
    start = len(box.raw)
    box.type("systemctl reboot\r")
    # The shell's prompt comes back once before the machine goes down: the next boot's login
    # first.
    login = box.wait_raw(rb"login: root \(automatic login\)", start, BOOT_DEADLINE)
    box.wait_shell(BOOT_DEADLINE, start=login.end())
    # Only the lines that name it: the whole journal is slow over the serial console.
    text = wait_for(box, f"journalctl -b -o cat --no-pager | grep -F 'config:{number}: '",
                    lambda text: f"config:{number}: " in text, "the journal to name the line")
    named = text.splitlines()
    assert named and not any(BAD_VALUE in line or "192.168.1.300" in line for line in named), named

    for namespace, address in (("outside", BOX_OUTSIDE), ("admin", BOX_INSIDE),
                               ("lan", BOX_INSIDE), ("office", BOX_OFFICE)):
        assert peer.open_tcp_ports(namespace, address) == [], (namespace, address)

    # The panel runs: its service, and the splash drawn again on the port after the reboot.
    assert box.check("systemctl is-active panelmon.service") == "active"
    wait_for_splash(box.trace, net.folder / "panel")
