"""FTP from inside to the outside's server through the masquerade: with the configuration's
"fixup ftp" (as the answers file writes it) active and passive transfers both arrive whole; with
that line taken out of the file and the configuration reloaded, the active one (the server
connecting back to the address the client named) fails, the passive one still works.
"""

import base64

import pytest

from net_case import (BOX_INSIDE, BOX_OUTSIDE, NEEDS, Network, answers_file,
                      reachable, wait_applied, wait_for)
from peer import OUTSIDE_SERVER

pytestmark = NEEDS

PASSIVE, ACTIVE = "passive", "active"

# Python's FTP client on the lan host: in active mode its PORT names the address of its end of
# the control connection, the inside host's.
CLIENT = ("import ftplib, hashlib, sys\n"
          "ftp = ftplib.FTP(sys.argv[1], timeout=30)\n"
          "ftp.login()\n"
          "ftp.set_pasv(sys.argv[2] == 'passive')\n"
          "digest = hashlib.sha256()\n"
          "ftp.retrbinary('RETR blob', digest.update)\n"
          "print(digest.hexdigest())\n")


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("ftp"), answers_file())
    try:
        assert wait_applied(network.box) == "active"
        reachable(network.peer, "lan", BOX_INSIDE)
        network.peer.check(f"echo {base64.b64encode(CLIENT.encode()).decode()} | base64 -d "
                           ">/run/peer/ftp_client.py")
        yield network
    finally:
        network.close()


def fetch(peer, mode):
    """(the client's status, the SHA-256 of what arrived) of the server's blob, from the lan
    host."""
    status, output = peer.in_ns("lan", f"python3 /run/peer/ftp_client.py {OUTSIDE_SERVER} {mode}",
                                120)
    return status, output.split()[-1] if status == 0 else output


def test_active_and_passive_with_the_fixup(net):
    box, peer = net.box, net.peer
    assert "fixup ftp" in box.check("cat /mnt/quarra/config").splitlines()
    want = peer.check("cat /srv/ftp/blob.sha256")
    assert fetch(peer, PASSIVE) == (0, want)
    assert fetch(peer, ACTIVE) == (0, want)
    # The server was told to connect back to the box's outside address, never the inside one.
    log = peer.server_log("ftp.log")
    assert f"PORT {BOX_OUTSIDE.replace('.', ',')}," in log and "PORT 192,168," not in log, log


def test_active_fails_without_the_fixup(net):
    box, peer = net.box, net.peer
    box.check("sed -i '/^fixup ftp$/d' /mnt/quarra/config && systemctl reload fwconfig.service")
    wait_for(box, "systemctl show -P ActiveState fwconfig.service",
             lambda state: state == "active", "the reload")
    assert "fixup ftp" not in box.check("cat /mnt/quarra/config").splitlines()
    want = peer.check("cat /srv/ftp/blob.sha256")
    assert fetch(peer, PASSIVE) == (0, want)
    status, output = fetch(peer, ACTIVE)
    assert status != 0, output
