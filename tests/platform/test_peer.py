"""The peer machine of the network cases on its own: its servers answer on the wire that the
appliance's eth0 takes, tried from a probe card on the appliance's end of that wire. DHCP with
the router and the name server, DNS of the outside's own name, NTP with the peer's clock, the
web server that reports the client's address, active and passive FTP, and a PPPoE session that
the provider's account decides (a wrong password gets none); the inside hosts are up on their
switches.
"""

import re
import time

import pytest

from peer import (ADMIN_HOST, DHCP_FIRST, DHCP_LAST, LAN_HOST, NAME_SERVER, OFFICE_HOST,
                  OUTSIDE_NAME, OUTSIDE_NAME_ADDRESS, OUTSIDE_SERVER, PEER, PPPOE_CLIENTS,
                  PPPOE_PASSWORD, PPPOE_SERVER, PPPOE_USER, Peer, Wires)

# The peer alone: its own image only.
pytestmark = pytest.mark.needs(PEER / "disk.img")


def address_value(address):
    return tuple(int(part) for part in address.split("."))


@pytest.fixture(scope="module")
def peer(tmp_path_factory):
    folder = tmp_path_factory.mktemp("peer")
    wires = Wires()
    machine = Peer(folder, wires, probe=True)
    try:
        machine.wait_ready()
        yield machine
    finally:
        machine.close()
        wires.close()


def test_dhcp_gives_a_lease_with_the_router_and_the_name_server(peer):
    output = peer.check_ns("probe", "busybox udhcpc -i probe0 -n -q -f -t 10 "
                                    "-s /etc/peer/udhcpc-lease")
    lease = re.search(r"lease ip=(\S+) subnet=(\S+) router=(\S+) dns=(\S+)", output)
    assert lease, output
    ip, subnet, router, dns = lease.groups()
    assert address_value(DHCP_FIRST) <= address_value(ip) <= address_value(DHCP_LAST), ip
    assert (subnet, router, dns) == ("255.255.255.0", OUTSIDE_SERVER, OUTSIDE_SERVER)
    assert re.search(rf"DHCPACK\(out0\) {re.escape(ip)} 52:54:00:70:00:03",
                     peer.server_log("dnsmasq.log")), peer.server_log("dnsmasq.log")
    peer.check_ns("probe", f"ip addr add {ip}/24 dev probe0")

    for server in (OUTSIDE_SERVER, NAME_SERVER):
        _, answer = peer.in_ns("probe", f"busybox nslookup -type=a {OUTSIDE_NAME} {server}")
        assert f"Name:\t{OUTSIDE_NAME}\nAddress: {OUTSIDE_NAME_ADDRESS}" in answer, answer
    _, answer = peer.in_ns("probe", f"busybox nslookup -type=a nowhere.example {OUTSIDE_SERVER}")
    assert "NXDOMAIN" in answer and "Address: 2" not in answer, answer

    # The web server answers with the address it sees.
    assert peer.fetch("probe", OUTSIDE_SERVER) == (0, ip)


def test_ntp_serves_the_peers_clock(peer):
    peer.check_ns("probe", "ip addr show dev probe0 | grep -q 'inet ' || "
                           "ip addr add 203.0.113.99/24 dev probe0")
    before = time.time()
    output = peer.check_ns("probe", f"python3 /etc/peer/sntp.py {OUTSIDE_SERVER}")
    leap, stratum, served = re.fullmatch(r"leap=(\d) stratum=(\d+) time=(\S+)", output).groups()
    # Leap 3 would be "unsynchronised": a client would refuse the time.
    assert leap != "3" and 1 <= int(stratum) < 16, output
    peer_clock = float(peer.check("date +%s.%N"))
    assert abs(float(served) - peer_clock) < 30, (served, peer_clock, before)


def test_ftp_active_and_passive(peer):
    peer.check_ns("probe", "ip addr show dev probe0 | grep -q 'inet ' || "
                           "ip addr add 203.0.113.99/24 dev probe0")
    want = peer.check("cat /srv/ftp/blob.sha256")
    for mode in ("", "--ftp-port - --disable-eprt"):
        got = peer.check_ns("probe", f"curl -sS --max-time 30 {mode} "
                                     f"ftp://{OUTSIDE_SERVER}/blob | sha256sum")
        assert got.split()[0] == want, (mode, got)
    log = peer.server_log("ftp.log")
    assert "PORT" in log and ("PASV" in log or "EPSV" in log), log


def test_pppoe_session_needs_the_account(peer):
    connect = ("pppd plugin rp-pppoe.so nic-probe0 user {user} password {password} noauth "
               "noipdefault nodefaultroute nodetach maxfail 1 persist:no lcp-echo-interval 0 "
               "logfd 1")
    command = connect.format(user=PPPOE_USER, password="not-the-secret").replace(
        " persist:no", "")
    status, output = peer.in_ns("probe", f"timeout 120 {command}", 240)
    assert status != 0, output
    assert f"Peer {PPPOE_USER} failed CHAP authentication" in peer.server_log("pppd.log"), \
        peer.server_log("pppd.log")
    assert "ppp" not in peer.check_ns("probe", "ip -o link")

    command = connect.format(user=PPPOE_USER, password=PPPOE_PASSWORD).replace(
        " nodetach", " updetach").replace(" persist:no", "")
    output = peer.check_ns("probe", f"timeout 120 {command}", 240)
    shown = peer.check_ns("probe", "ip -4 -o addr show dev ppp0")
    assert re.search(rf"inet {PPPOE_CLIENTS}\d+ peer {PPPOE_SERVER}/32", shown), (shown, output)
    peer.check_ns("probe", f"ping -c 1 -W 10 {PPPOE_SERVER}")
    assert re.search(rf'name = "{re.escape(PPPOE_USER)}"\]\nsent \[CHAP Success',
                     peer.server_log("pppd.log")), peer.server_log("pppd.log")
    peer.check_ns("probe", "kill $(pidof pppd)")


def test_inside_hosts_are_up_on_their_switches(peer):
    peer.check_ns("admin", f"ping -c 1 -W 10 {LAN_HOST}")
    for namespace, address in (("lan", ADMIN_HOST), ("office", OFFICE_HOST)):
        assert peer.fetch(namespace, address)[0] == 0
