"""The appliance as a gateway with fixed addresses, on the peer's wires: provisioned from an
answers file (eth0 203.0.113.2/24 outside, eth1 192.168.1.1/24 and eth2 172.16.0.1/16 inside,
the default route through the outside server, the administrator's host 192.168.1.10, GMT+5, the
outside's name and time server). An inside host pings eth1 and reaches the outside's web server,
which sees the box's outside address; the outside opens nothing, neither to an inside host nor
to the box's ssh; the administrator's host logs in over ssh as admin with the password, another
inside host cannot reach the port; the host name, a name resolved through the typed server, the
local time of GMT+5, the clock synchronised from the peer's NTP server; the panel's Address
screen shows the typed addresses and its data-rate screen moves under traffic.

One peer and one appliance for the whole file, booted once; the cases only look.
"""

import re
import time

import pytest

from net_case import (ADMIN_PASSWORD, BOX_ETH0_MAC, BOX_INSIDE, BOX_OFFICE, BOX_OUTSIDE, DOMAIN,
                      HOSTNAME, RATE_TITLE, NEEDS, UTC_OFFSET, Network,
                      address_screens, answers_file, expected_address_rows, reachable,
                      ssh_command, wait_applied, wait_for, wait_ssh_server, walk_devices)
from peer import (INSIDE_NETWORK, LAN_HOST, NAME_SERVER, OUTSIDE_NAME,
                  OUTSIDE_NAME_ADDRESS, OUTSIDE_SERVER)

pytestmark = NEEDS


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("gateway"), answers_file())
    try:
        assert wait_applied(network.box) == "active"
        yield network
    finally:
        network.close()


def test_inside_reaches_eth1_and_the_outside_through_the_masquerade(net):
    for namespace in ("lan", "admin"):
        reachable(net.peer, namespace, BOX_INSIDE)
    assert net.peer.fetch("lan", OUTSIDE_SERVER) == (0, BOX_OUTSIDE)
    assert net.peer.fetch("admin", OUTSIDE_SERVER) == (0, BOX_OUTSIDE)
    # The server saw the box, never an inside address.
    seen = net.peer.server_log("whoami-outside.log")
    assert BOX_OUTSIDE in seen and "192.168.1." not in seen, seen
    assert net.box.check("ip -4 route show default").startswith(
        f"default via {OUTSIDE_SERVER} dev eth0")


def test_the_outside_opens_nothing_inside_nor_the_box_ssh(net):
    peer = net.peer
    # Packets for the inside are sent to the box, as an outside router that knew the network
    # would: the box itself must drop them.
    peer.check_ns("outside", f"ip route replace {INSIDE_NETWORK} via {BOX_OUTSIDE}")
    status, output = peer.fetch("outside", LAN_HOST, timeout=10)
    assert status != 0, output
    assert "203.0.113." not in peer.server_log("whoami-lan.log")
    # Refused though the server listens.
    wait_ssh_server(net.box)
    status, output = peer.in_ns("outside", f"nc -z -w 10 {BOX_OUTSIDE} 22")
    assert status != 0, output
    # Those packets did go to the box: the peer found it on the wire.
    neighbour = peer.check_ns("outside", f"ip neigh show {BOX_OUTSIDE}")
    assert f"lladdr {BOX_ETH0_MAC}" in neighbour, neighbour


def test_the_administrators_host_logs_in_over_ssh_another_cannot(net):
    peer = net.peer
    reachable(peer, "admin", BOX_INSIDE)
    wait_ssh_server(net.box)
    output = peer.check_ns("admin", ssh_command("admin", ADMIN_PASSWORD, BOX_INSIDE,
                                                "'id -un; hostname'"), 120)
    assert output.splitlines()[-2:] == ["admin", HOSTNAME], output
    # A wrong password is refused (sshpass: 5).
    status, output = peer.in_ns("admin", ssh_command("admin", "not the password", BOX_INSIDE,
                                                     "true"), 120)
    assert status == 5, output
    # Root never over the network, with the administrator's password or any.
    status, output = peer.in_ns("admin", ssh_command("root", ADMIN_PASSWORD, BOX_INSIDE, "true"),
                                120)
    assert status != 0, output
    # Another inside host does not reach the port: dropped, not refused.
    started = time.monotonic()
    status, output = peer.in_ns("lan", f"nc -z -w 10 {BOX_INSIDE} 22")
    assert status != 0 and time.monotonic() - started >= 9, output
    assert peer.in_ns("lan", f"nc -z -w 10 {BOX_OFFICE} 22")[0] != 0


def test_host_name_resolver_local_time_and_ntp(net):
    box = net.box
    assert box.check("hostname") == HOSTNAME
    assert box.check("hostname -f") == f"{HOSTNAME}.{DOMAIN}"
    assert box.check(f"getent hosts {HOSTNAME}.{DOMAIN}").split()[1:2] == [f"{HOSTNAME}.{DOMAIN}"]
    resolv = box.check("cat /etc/resolv.conf")
    assert re.search(rf"^nameserver {re.escape(NAME_SERVER)}$", resolv, re.M), resolv
    assert re.search(rf"^search {re.escape(DOMAIN)}$", resolv, re.M), resolv
    assert box.check(f"getent ahostsv4 {OUTSIDE_NAME}").split()[0] == OUTSIDE_NAME_ADDRESS
    assert f"query[A] {OUTSIDE_NAME} from {BOX_OUTSIDE}" in net.peer.server_log("dnsmasq.log")

    # Local time five hours ahead of UTC, on the shell and in the journal.
    assert box.check("date +%z") == UTC_OFFSET
    utc, local = box.check("date -u +%H:%M; date +%H:%M").split()
    hours = (int(local[:2]) - int(utc[:2])) % 24
    assert hours == 5, (utc, local)

    wait_for(box, "test -e /run/systemd/timesync/synchronized && "
                  "timedatectl show-timesync --property=ServerAddress --value",
             lambda output: output == OUTSIDE_SERVER, "the clock synchronised from the peer",
             300)
    # Synchronised: the box's clock is the peer's, within the time it takes to ask both.
    peer_clock = float(net.peer.check("date +%s"))
    box_clock = float(box.check("date +%s"))
    assert abs(box_clock - peer_clock) < 30, (box_clock, peer_clock)


def test_the_panel_shows_the_addresses_and_the_traffic(net):
    box, peer = net.box, net.peer
    # In the order of the kernel's list of devices, which the card names do not follow.
    assert sorted(address_screens(box)) == [expected_address_rows("eth0", BOX_OUTSIDE),
                                            expected_address_rows("eth1", BOX_INSIDE),
                                            expected_address_rows("eth2", BOX_OFFICE)]

    # Traffic to every card while the data-rate screens are walked: the received rate leaves
    # zero on the screen where the walk ends (the kernel counts what a card receives before
    # the filter decides on it).
    pids = []
    for namespace, address in (("outside", BOX_OUTSIDE), ("lan", BOX_INSIDE),
                               ("office", BOX_OFFICE)):
        pids.append(peer.check(f"ip netns exec {namespace} ping -q -i 0.1 -s 1200 -w 600 "
                               f"{address} >/dev/null 2>&1 & echo $!"))
    rates = re.compile(r"r:\s*(\S+) t:\s*(\S+)\s*")
    last = [line.split(":")[0].strip() for line in box.check("cat /proc/net/dev").splitlines()
            if line.strip().startswith("eth")][-1]

    def moving(panel):
        def shown(state):
            found = rates.fullmatch(state.rows[1])
            return bool(found and found[1] != "0")
        panel.wait_for(lambda state: state.rows[0].startswith(f"{last} ") and shown(state))

    try:
        walked = walk_devices(box, "Data Rates", RATE_TITLE, moving)
    finally:
        peer.run(f"kill {' '.join(pids)}")
    assert sorted(title for title, _ in walked) == \
        ["eth0 Bps rate", "eth1 Bps rate", "eth2 Bps rate"], walked
    assert walked[-1][0] == f"{last} Bps rate", walked
    drawn = walked[-1][1]
    assert any(rates.fullmatch(value) and not value.startswith("r:    0") for value in drawn), \
        drawn
    box.check("systemctl start panelmon.service")
    assert box.check("systemctl is-active panelmon.service") == "active"
