"""A changed configuration without a reboot: eth1's address changed in the file and the
configuration reloaded; the old address is gone, the new one answers, and the administrator's
ssh session (from the office host over eth2, opened before) carries on. Reloading the same file
again changes nothing and keeps the session.
"""

import shlex

import pytest

from net_case import (ADMIN_PASSWORD, BOX_INSIDE, BOX_OFFICE, NEEDS, Network, addresses,
                      answers_file, reachable, ssh_command, wait_applied, wait_for,
                      wait_ssh_server)
from peer import OFFICE_HOST

pytestmark = NEEDS

NEW_INSIDE = "192.168.1.2"


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("reload"), answers_file(admin_address=OFFICE_HOST))
    try:
        assert wait_applied(network.box) == "active"
        yield network
    finally:
        network.close()


def say(peer, word):
    """A line through the open session: the box's end echoes it back."""
    # Not blocked by a session gone (a FIFO's writer waits for a reader).
    peer.check(f"timeout 30 sh -c 'echo {word} >/run/peer/ssh-in'")
    wait_for(peer, "cat /run/peer/ssh-out 2>&1; true", lambda output: f"got {word}" in output,
             f"{word!r} back through the session")
    # The session's own ssh client, still the one that started.
    assert peer.check("pgrep -x ssh") == net_ssh_pid(peer)


def net_ssh_pid(peer):
    return peer.check("cat /run/peer/ssh.pid")


def reload(box):
    box.check("systemctl reload fwconfig.service")
    wait_for(box, "systemctl show -P ActiveState fwconfig.service",
             lambda state: state == "active", "the reload")


def test_an_address_changed_by_a_reload_and_the_session_carries_on(net):
    box, peer = net.box, net.peer
    reachable(peer, "office", BOX_OFFICE)
    reachable(peer, "lan", BOX_INSIDE)
    remote = "'while read line; do echo \"got $line\"; done'"
    session = ("exec ip netns exec office "
               + ssh_command("admin", ADMIN_PASSWORD, BOX_OFFICE, remote)
               + " <>/run/peer/ssh-in >/run/peer/ssh-out 2>&1")
    wait_ssh_server(box)
    peer.check("mkfifo /run/peer/ssh-in")
    # -f: in the background, out of the console shell's session.
    peer.check(f"setsid -f sh -c {shlex.quote(session)} </dev/null >/dev/null 2>&1")
    # (What the client said, for a failure.)
    wait_for(peer, "pgrep -x ssh; cat /run/peer/ssh-out",
             lambda output: output.split("\n")[0].isdigit(), "the session's ssh client")
    peer.check("pgrep -x ssh >/run/peer/ssh.pid")
    say(peer, "before")

    box.check(f"sed -i 's|^interface eth1 address {BOX_INSIDE}/24$|"
              f"interface eth1 address {NEW_INSIDE}/24|' /mnt/quarra/config")
    assert f"interface eth1 address {NEW_INSIDE}/24" in box.check("cat /mnt/quarra/config")
    reload(box)
    wait_for(box, "ip -4 -o addr show dev eth1", lambda output: f"inet {NEW_INSIDE}/24" in output
             and f"inet {BOX_INSIDE}/" not in output, "eth1's new address alone")
    assert addresses(box, "eth1") == [f"{NEW_INSIDE}/24"]
    peer.check("ip -n lan neigh flush all")
    reachable(peer, "lan", NEW_INSIDE)
    status, output = peer.in_ns("lan", f"ping -c 2 -W 2 {BOX_INSIDE}")
    assert status != 0, output
    say(peer, "after")

    # The same file again: nothing changes, the session stays.
    reload(box)
    assert addresses(box, "eth1") == [f"{NEW_INSIDE}/24"]
    say(peer, "again")
