"""The second machine of the network cases: the peer on the appliance's wires. The same Debian
(i386 bookworm, Debian's 686 kernel), its disk made by build_peer.sh, no service manager: its
first process (peer-init) lays out the namespaces, starts the servers and leaves a root shell on
the serial console, driven like the appliance's (Machine's run and check).

The wires: every card of the appliance that the case wires (eth0, eth1, eth2, the e1000, rtl8139
and pcnet chips of machine.NICS) is joined to a card of the peer by QEMU's dgram backend over a
pair of Unix sockets in a folder of the test's own: no tap device, no host network, nothing
reaches past the two processes. Either machine may start first; a packet sent while the other is
not there is lost, as on a cable.

In the peer:
- namespace outside, on eth0's wire: 203.0.113.1/24 and .53, with dnsmasq (DHCP 203.0.113.100-149,
  router and name server 203.0.113.1; DNS answers www.outside.test with 203.0.113.80), chronyd
  serving the peer's clock (NTP), pppoe-server (the provider: 10.64.0.1, a client gets
  10.64.0.2 to .5, CHAP with the account PPPOE_USER / PPPOE_PASSWORD), an anonymous FTP server (pyftpdlib)
  with /srv/ftp/blob, and a web server on port 80 that answers with the address it sees;
- namespaces admin (192.168.1.10) and lan (192.168.1.20) on a switch with eth1's wire, gateway
  192.168.1.1; namespace office (172.16.0.10/16) on eth2's wire, gateway 172.16.0.1; each runs
  the same web server;
- namespace probe (only with Peer(probe=True)): a fourth card on the appliance's end of eth0's
  wire, so that the peer's servers can be tried on their own wire without an appliance.
Servers log to /run/peer/.
"""

import os
import re
import shlex
import shutil
import tempfile
from pathlib import Path

from machine import BOOT_DEADLINE, DEADLINE, Machine, overlay_disk

PEER = Path(os.environ.get("PEER_DIR", "/nonexistent"))
PEER_PROMPT = rb"root@peer:[^#\r\n]*# "

OUTSIDE_SERVER = "203.0.113.1"
# The outside's name server as a box's operator types it: another address of the same server,
# so that a box that took the DHCP server's (OUTSIDE_SERVER) instead is seen.
NAME_SERVER = "203.0.113.53"
OUTSIDE_NETWORK = "203.0.113.0/24"
DHCP_FIRST, DHCP_LAST = "203.0.113.100", "203.0.113.149"
OUTSIDE_NAME, OUTSIDE_NAME_ADDRESS = "www.outside.test", "203.0.113.80"
PPPOE_USER, PPPOE_PASSWORD = "dsl-user@isp.test", "Line-Secret-42"
# The provider's end, and the first four addresses after it for its clients, one a session.
PPPOE_SERVER, PPPOE_CLIENTS = "10.64.0.1", re.escape("10.64.0.")
ADMIN_HOST, LAN_HOST, OFFICE_HOST = "192.168.1.10", "192.168.1.20", "172.16.0.10"
INSIDE_NETWORK = "192.168.1.0/24"

# The peer's cards, by their hardware addresses (peer-init finds them by these): one per wire,
# and the probe's.
PEER_MACS = ("52:54:00:70:00:00", "52:54:00:70:00:01", "52:54:00:70:00:02")
PROBE_MAC = "52:54:00:70:00:03"
# Slots clear of the appliance's disks' (6 and 0x14): the peer boots on one disk only.
PEER_SLOTS = (3, 4, 5)
PROBE_SLOT = 7


class Wires:
    """count wires, each two Unix datagram sockets: the appliance's end and the peer's. The folder
    is short-named in /tmp (a socket's path has at most 107 bytes)."""

    def __init__(self, count=3):
        self.count = count
        self.folder = Path(tempfile.mkdtemp(prefix="wires-"))

    def _netdev(self, n, ours, theirs, name):
        path = self.folder / f"{ours}{n}"
        # A socket file left by an earlier run of this end would make QEMU's bind fail.
        path.unlink(missing_ok=True)
        return ["-netdev", f"dgram,id={name},local.type=unix,local.path={path},"
                           f"remote.type=unix,remote.path={self.folder / f'{theirs}{n}'}"]

    def appliance(self, nics):
        """(nics, qemu_args) for the appliance's Machine: its cards nics (machine.NICS's shape),
        the first count of them on the wires."""
        cards, args = [], []
        for n, (model, slot) in enumerate(nics):
            if n < self.count:
                args += self._netdev(n, "a", "p", f"wire{n}")
                cards.append((model, slot, f"netdev=wire{n}"))
            else:
                cards.append((model, slot))
        return tuple(cards), args

    def peer(self, probe=False):
        cards, args = [], []
        for n in range(self.count):
            args += self._netdev(n, "p", "a", f"wire{n}")
            cards.append(("virtio-net-pci", PEER_SLOTS[n], f"netdev=wire{n},mac={PEER_MACS[n]}"))
        if probe:
            # The appliance's end of eth0's wire.
            args += self._netdev(0, "a", "p", "probe")
            cards.append(("virtio-net-pci", PROBE_SLOT, f"netdev=probe,mac={PROBE_MAC}"))
        return tuple(cards), args

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Peer(Machine):
    """The peer, booted on an overlay of build_peer.sh's disk in folder, its cards on wires."""

    prompt = PEER_PROMPT
    # No service manager: nothing to wait for.
    settles = False

    def __init__(self, folder, wires, name="peer", probe=False):
        folder = Path(folder)
        disk = overlay_disk(PEER / "disk.img", folder / f"{name}.qcow2")
        nics, args = wires.peer(probe)
        super().__init__(PEER, disk, folder / f"{name}.qemu.log", quarra=None, boot="kernel",
                         append="rw init=/usr/local/sbin/peer-init", nics=nics, qemu_args=args,
                         memory=256)

    def wait_ready(self, timeout=BOOT_DEADLINE):
        self.wait_for_text("peer: ready", timeout)
        self.wait_shell(timeout)

    def in_ns(self, namespace, command, timeout=DEADLINE):
        """run() of command (a shell command line) in the namespace."""
        return self.run(f"ip netns exec {namespace} sh -c {shlex.quote(command)}", timeout)

    def check_ns(self, namespace, command, timeout=DEADLINE):
        status, output = self.in_ns(namespace, command, timeout)
        assert status == 0, f"{command!r} in {namespace} exited {status}:\n{output}"
        return output

    def fetch(self, namespace, address, timeout=20):
        """The web server at address as seen from the namespace: (curl's status, the body, which
        is the address the server saw)."""
        return self.in_ns(namespace, f"curl -sS --max-time {timeout} http://{address}/",
                          timeout + DEADLINE)

    def server_log(self, name):
        """A server's log in /run/peer (dnsmasq.log, pppd.log, ftp.log, whoami-NAMESPACE.log)."""
        return self.check(f"cat /run/peer/{name} 2>/dev/null || true")

    def open_tcp_ports(self, namespace, address, ports="1-1024,2000-2010,8000-8100,8443"):
        """The TCP ports that nmap finds open at address from the namespace, without a ping
        first (a closed box answers no ping)."""
        output = self.check_ns(namespace, f"nmap -n -Pn -T4 --max-retries 1 -p {ports} -oG - "
                                          f"{address}", DEADLINE * 3)
        found = []
        for line in output.splitlines():
            if "Ports:" in line:
                for entry in line.split("Ports:", 1)[1].split(","):
                    fields = entry.strip().split("/")
                    if len(fields) > 1 and fields[1] == "open":
                        found.append(int(fields[0]))
        # A box that answers not even the neighbour discovery of its address counts as down,
        # with nothing open.
        assert re.search(r"^# Nmap done at .* -- 1 IP address \([01] hosts? up\)", output, re.M), \
            output
        return found
