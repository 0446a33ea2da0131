"""eth0 by PPPoE, on the peer's wire, the account typed in the first boot's interview on the
console: the peer's provider checks the password (CHAP) and opens the session, the box's default
route goes through it, and an inside host reaches the outside over it, masqueraded behind the
session's address.
"""

import re

import pytest

from net_case import (ADMIN_PASSWORD, BOX_INSIDE, BOX_OFFICE, DOMAIN, HOSTNAME, NEEDS,
                      TIMEZONE, UPDATE_PASSWORD, Network, interview, reachable,
                      wait_applied, wait_for)
from peer import (ADMIN_HOST, NAME_SERVER, OUTSIDE_SERVER, PPPOE_CLIENTS, PPPOE_PASSWORD,
                  PPPOE_SERVER, PPPOE_USER)

pytestmark = NEEDS


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("pppoe"), None)
    try:
        interview(network.box, {
            "Enter the hostname for this system: ": HOSTNAME,
            "Enter the domain name for this system: ": DOMAIN,
            "Enter a DNS server address: ": NAME_SERVER,
            "Enter an administration password: ": ADMIN_PASSWORD,
            "Enter Address: ": ["pppoe", f"{BOX_INSIDE}/24", f"{BOX_OFFICE}/16", ADMIN_HOST],
            "Enter PPPoE Username: ": PPPOE_USER,
            "Enter PPPoE password: ": PPPOE_PASSWORD,
            "Enter Timezone: ": TIMEZONE,
            "Time server [": OUTSIDE_SERVER,
            "New date time: ": "",
            "Enter username: ": "acme",
            "Enter update password: ": UPDATE_PASSWORD,
        })
        assert wait_applied(network.box) == "active"
        # The secret stays off the console (the configuration's own line holds it).
        assert PPPOE_PASSWORD.encode() not in network.box.raw
        yield network
    finally:
        network.close()


def test_a_session_with_the_typed_account_carries_the_default_route_and_the_inside(net):
    box, peer = net.box, net.peer
    assert box.check("grep -c '^interface eth0 address pppoe$' /mnt/quarra/config") == "1"
    shown = wait_for(box, "ip -4 -o addr show dev ppp0", lambda output: PPPOE_SERVER in output,
                     "the PPPoE session", 300)
    session = re.search(rf"inet ({PPPOE_CLIENTS}\d+) peer {re.escape(PPPOE_SERVER)}/32", shown)
    assert session, shown
    # The provider checked the account's password before it opened the session.
    log = peer.server_log("pppd.log")
    assert re.search(rf'name = "{re.escape(PPPOE_USER)}"\]\nsent \[CHAP Success', log), log
    assert f"Peer {PPPOE_USER} failed CHAP authentication" not in log, log
    # pppd adds the default route a moment after the session's address.
    over_ppp0 = rf"default (via {re.escape(PPPOE_SERVER)} )?dev ppp0\b.*"
    wait_for(box, "ip -4 route show default", lambda route: re.fullmatch(over_ppp0, route),
             "the default route over the session")

    reachable(peer, "lan", BOX_INSIDE)
    assert peer.fetch("lan", OUTSIDE_SERVER) == (0, session[1])
