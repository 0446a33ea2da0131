"""eth0 by DHCP, on the peer's wire: the appliance (provisioned from an answers file, eth1 fixed)
takes the peer's lease and its default route, keeps the typed name server as its resolver (not
the one the lease offers), masquerades the inside behind the leased address, and the panel's
Address screen shows the lease on eth0 and the typed address on eth1.
"""

import pytest

from net_case import (BOX_ETH0_MAC, BOX_INSIDE, BOX_OFFICE, NEEDS, Network, addresses,
                      address_screens, answers_file, expected_address_rows, reachable,
                      wait_applied, wait_for)
from peer import DHCP_FIRST, DHCP_LAST, NAME_SERVER, OUTSIDE_NAME, OUTSIDE_NAME_ADDRESS, \
    OUTSIDE_SERVER

pytestmark = NEEDS


def value(address):
    return tuple(int(part) for part in address.split("."))


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("dhcp"), answers_file(eth0="dhcp", gateway=None))
    try:
        assert wait_applied(network.box) == "active"
        yield network
    finally:
        network.close()


def test_the_box_takes_the_lease_and_its_default_route(net):
    box, peer = net.box, net.peer
    wait_for(box, "ip -4 route show default", lambda output: output.startswith(
        f"default via {OUTSIDE_SERVER} dev eth0"), "the lease's default route")
    (leased,) = addresses(box, "eth0")
    address, prefix = leased.split("/")
    assert prefix == "24" and value(DHCP_FIRST) <= value(address) <= value(DHCP_LAST), leased
    leases = peer.check("cat /run/peer/dnsmasq.leases")
    assert any(line.split()[1:3] == [BOX_ETH0_MAC, address] for line in leases.splitlines()), \
        leases
    net.lease = address

    # The typed name server, though the lease offers another.
    resolv = box.check("cat /etc/resolv.conf")
    assert f"nameserver {NAME_SERVER}" in resolv and f"nameserver {OUTSIDE_SERVER}" not in resolv, \
        resolv
    assert box.check(f"getent ahostsv4 {OUTSIDE_NAME}").split()[0] == OUTSIDE_NAME_ADDRESS

    reachable(peer, "lan", BOX_INSIDE)
    assert peer.fetch("lan", OUTSIDE_SERVER) == (0, address)


def test_the_address_screen_shows_the_lease_and_the_typed_address(net):
    lease = getattr(net, "lease", None)
    assert lease, "needs the lease"
    assert sorted(address_screens(net.box)) == [expected_address_rows("eth0", lease),
                                        expected_address_rows("eth1", BOX_INSIDE),
                                        expected_address_rows("eth2", BOX_OFFICE)]
