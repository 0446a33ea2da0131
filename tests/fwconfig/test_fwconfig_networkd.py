"""The cards' files that fwconfig writes, read by the real systemd-networkd: fwconfig runs over a
staged root, then networkd runs in a network and mount namespace made for this test (root), on
veth pairs named as the box's cards, with the files in its own /run. A fixed address and the
default route come up, forwarding is on, and a card without a line stays down with no address;
eth0 on DHCP takes a lease and its route from a DHCP server on the far end of its wire (the same
networkd serving it); and a reload through the real networkctl, over a system bus of the
namespace's own, moves an address and takes down a card that left the file."""

import os
import pathlib
import shutil
import subprocess

import pytest

FWCONFIG = os.environ.get("FWCONFIG_BIN", "")
NETWORKD = "/lib/systemd/systemd-networkd"

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="network namespaces of the test's own need root"),
    pytest.mark.skipif(not os.access(NETWORKD, os.X_OK), reason=f"{NETWORKD} is not installed"),
]

# The programs that would change this machine do nothing; systemctl says networkd is not running
# yet, as at boot.
RECORDER = '#!/bin/sh\n[ "$(basename "$0") $1" = "systemctl is-active" ] && exit 3\nexit 0\n'

# In the namespace: a /run of its own, a read-only sysfs of the namespace (so that networkd takes
# the links as udev-less containers have them), two cards with their far ends, networkd for as
# long as the wait lasts. The wait polls with a deadline.
INNER = r"""
set -e
mount -t tmpfs none /run
mount -t sysfs -o ro none /sys
mkdir -p /run/systemd/network /run/systemd/netif/links /run/systemd/netif/leases
chown -R systemd-network:systemd-network /run/systemd/netif 2>/dev/null || true
cp "$FILES"/*.network /run/systemd/network/
for n in $CARDS; do
  ip link add eth$n type veth peer name far$n
  ip link set far$n up
done
"$NETWORKD" >"$LOG" 2>&1 &
pid=$!
deadline=$(( $(date +%s) + 60 ))
until ip -4 -o addr show dev $CARD | grep -q "inet $WANT" && ip route show default | grep -q via; do
  if [ "$(date +%s)" -gt "$deadline" ]; then echo "no address in time" >&2; break; fi
  sleep 0.2
done
for n in $CARDS; do
  echo "== eth$n"; ip -4 -o addr show dev eth$n; ip -o link show dev eth$n
done
echo "== route"; ip route show default
echo "== forward"; cat /proc/sys/net/ipv4/ip_forward
kill $pid
"""


def staged_files(tmp_path, cards):
    """The cards' files that fwconfig writes for a configuration with these card lines."""
    assert FWCONFIG, "FWCONFIG_BIN names the fwconfig binary"
    root = tmp_path / "root"
    for folder in ["mnt/quarra", "usr/sbin", "usr/bin", "usr/share/fwconfig", "etc", "dev",
                   "proc/sys/kernel"]:
        (root / folder).mkdir(parents=True)
    for program in ["usr/sbin/nft", "usr/bin/networkctl", "usr/bin/systemctl", "usr/bin/hostname",
                    "usr/sbin/useradd", "usr/sbin/chpasswd"]:
        (root / program).write_text(RECORDER)
        (root / program).chmod(0o755)
    (root / "mnt/quarra/config").write_text(
        "# Brackwall Firewall Configuration File\nconfig version 2.00\nhostname fw1\n" + cards +
        "fixup ftp\n")
    done = subprocess.run([FWCONFIG, "apply"], env=dict(os.environ, FWCONFIG_ROOT=str(root)),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return root / "run/systemd/network"


def run_networkd(tmp_path, files, cards, card, want):
    """networkd on the cards in a namespace until card has want and a default route; the
    sections of what it made, and its log."""
    log = tmp_path / "networkd.log"
    env = dict(os.environ, FILES=str(files), LOG=str(log), NETWORKD=NETWORKD, CARDS=cards,
               CARD=card, WANT=want)
    out = subprocess.run(["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
                          INNER], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr + log.read_text()
    return dict(part.split("\n", 1) for part in out.stdout.split("== ")[1:]), log.read_text()


def test_networkd_takes_the_cards_files(tmp_path):
    # The default route leaves through eth0, the outside, whose network holds the gateway.
    files = staged_files(tmp_path, "interface eth0 address 192.168.7.1/255.255.255.0\n"
                                   "route 0.0.0.0/0 192.168.7.254\n")
    assert sorted(p.name for p in files.iterdir()) == ["10-fwconfig-eth0.network",
                                                       "99-fwconfig-down.network"]
    sections, log = run_networkd(tmp_path, files, "0 1", "eth0", "192.168.7.1/24")
    assert "inet 192.168.7.1/24 " in sections["eth0"], f"{sections}\n{log}"
    assert sections["route"].startswith("default via 192.168.7.254 dev eth0"), sections
    assert sections["forward"].strip() == "1"
    # eth1 has no line: down, without an address.
    assert "inet " not in sections["eth1"]
    assert "state DOWN" in sections["eth1"], sections["eth1"]
    assert "10-fwconfig-eth0.network" in log


def test_eth0_on_dhcp_takes_a_lease_and_its_route(tmp_path):
    files = staged_files(tmp_path, "interface eth0 address dhcp\n")
    # The far end of eth0's wire: a DHCP server of networkd's own, on the test's side.
    (files / "05-far0.network").write_text(
        "[Match]\nName=far0\n\n[Network]\nAddress=10.9.0.1/24\nDHCPServer=yes\n\n"
        "[DHCPServer]\nPoolOffset=100\nPoolSize=20\nEmitRouter=yes\n")
    sections, log = run_networkd(tmp_path, files, "0", "eth0", "10.9.0.1")
    assert "inet 10.9.0.1" in sections["eth0"] and "dynamic" in sections["eth0"], sections
    assert sections["route"].startswith("default via 10.9.0.1 dev eth0 proto dhcp"), sections
    assert "10-fwconfig-eth0.network" in log


# A reload as on the box: networkd up with the system bus, the reader's files where networkd reads
# them, the real networkctl asked by the reader.
RELOAD = r"""
set -e
mount -t tmpfs none /run
mount -t sysfs -o ro none /sys
mkdir -p /run/systemd/network /run/systemd/netif/links /run/systemd/netif/leases /run/dbus
chown -R systemd-network:systemd-network /run/systemd/netif
mkdir -p "$ROOT/run/systemd/network"
mount --bind "$ROOT/run/systemd/network" /run/systemd/network
for n in 1 2; do ip link add eth$n type veth peer name far$n; ip link set far$n up; done
dbus-daemon --system --fork --nopidfile
FWCONFIG_ROOT="$ROOT" "$FWCONFIG" apply
"$NETWORKD" >"$LOG" 2>&1 &
pid=$!
wait_for() {
  deadline=$(( $(date +%s) + 60 ))
  until sh -c "$1"; do
    if [ "$(date +%s)" -gt "$deadline" ]; then echo "timed out: $1" >&2; break; fi
    sleep 0.2
  done
}
wait_for 'ip -4 -o addr show dev eth1 | grep -q "inet 192.168.7.1/24" &&
          ip -4 -o addr show dev eth2 | grep -q "inet 10.1.0.1/16"'
echo "== before"; ip -4 -o addr show
cp "$ROOT/config.next" "$ROOT/mnt/quarra/config"
FWCONFIG_ROOT="$ROOT" "$FWCONFIG" apply --reload
echo "== status"; echo $?
wait_for 'ip -4 -o addr show dev eth1 | grep -q "inet 192.168.8.1/24" &&
          ! ip -4 -o addr show | grep -q -e "192.168.7.1" -e "10.1.0.1"'
echo "== after"; ip -4 -o addr show
echo "== eth2"; ip -o link show dev eth2
kill $pid
"""


@pytest.mark.skipif(shutil.which("dbus-daemon") is None, reason="the system bus needs dbus-daemon")
def test_a_reload_moves_an_address_and_takes_a_card_down(tmp_path):
    files = staged_files(tmp_path, "interface eth1 address 192.168.7.1/24\n"
                                   "interface eth2 address 10.1.0.1/16\n")
    root = files.parents[2]
    shutil.rmtree(root / "run")
    (root / "usr/bin/networkctl").unlink()
    (root / "usr/bin/networkctl").symlink_to(shutil.which("networkctl"))
    (root / "config.next").write_text(
        "# Brackwall Firewall Configuration File\nconfig version 2.00\nhostname fw1\n"
        "interface eth1 address 192.168.8.1/24\nfixup ftp\n")
    log = tmp_path / "networkd.log"
    env = dict(os.environ, ROOT=str(root), LOG=str(log), NETWORKD=NETWORKD, FWCONFIG=FWCONFIG)
    out = subprocess.run(["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
                          RELOAD], env=env, capture_output=True, text=True, timeout=180)
    assert out.returncode == 0, out.stderr + (log.read_text() if log.exists() else "")
    sections = dict(part.split("\n", 1) for part in out.stdout.split("== ")[1:])
    assert "inet 192.168.7.1/24" in sections["before"] and "inet 10.1.0.1/16" in sections["before"]
    assert sections["status"].strip() == "0", out.stderr
    # The old address and the card that left the file are gone; the new address stands.
    assert "inet 192.168.8.1/24" in sections["after"], out.stdout + log.read_text()
    assert "192.168.7.1" not in sections["after"] and "10.1.0.1" not in sections["after"]
    assert "state DOWN" in sections["eth2"], sections["eth2"]
