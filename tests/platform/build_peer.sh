#!/usr/bin/env bash
# Builds the disk of the boot test's second machine, the peer on the appliance's wires: Debian 12
# for i386 from Debian's packages with Debian's 686 kernel (the appliance's), no service manager,
# and the servers and clients that the network cases drive in its namespaces (peer.py says which).
#
#   build_peer.sh OUT
#
# Leaves in OUT: disk.img (ext4, the root file system), vmlinuz and initrd.img (its own kernel,
# booted directly by QEMU), base-KEY.tar (Debian's part, reused while the package list stays the
# same) and disk.key (what the disk was made from: an unchanged key reuses it). Needs root (the
# packages are unpacked as root), mmdebstrap and e2fsprogs.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: build_peer.sh OUT" >&2
  exit 2
fi
for tool in mmdebstrap mkfs.ext4; do
  if ! command -v "$tool" >/dev/null; then
    echo "build_peer: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
here=$(dirname "$(realpath "$0")")
mirror=${PLATFORM_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
# The kernel and the tools for the wires and namespaces; the outside's servers: DHCP and DNS,
# NTP, PPPoE, FTP, and python3 for the web server; the clients: ssh with a password from a
# script, curl, busybox's DHCP client, nmap for the scans.
packages=kmod,linux-image-686,procps,iproute2,iputils-ping,nftables,iptables,python3,netcat-openbsd
packages+=,dnsmasq-base,chrony,pppoe,ppp,python3-pyftpdlib
packages+=,openssh-client,sshpass,curl,busybox,nmap

out=$1
mkdir -p "$out"
out=$(realpath "$out")
base_key=$(printf '%s\n' "$mirror" "$suite" "$packages" | sha256sum | cut -c1-16)
base="$out/base-$base_key.tar"
disk_key=$( (echo "$base_key"; sha256sum "$0" "$here/peer-init" $(find "$here/peer-files" -type f |
  LC_ALL=C sort) | cut -d' ' -f1) | sha256sum | cut -c1-16)
if [ -s "$base" ] && [ -s "$out/disk.img" ] &&
  [ "$(cat "$out/disk.key" 2>/dev/null)" = "$disk_key" ]; then
  echo "build_peer: disk image is current"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "build_peer: needs root to unpack the packages" >&2
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi
if [ ! -s "$base" ]; then
  echo "build_peer: downloading Debian $suite for i386 from $mirror (once per package list)"
  rm -rf "$out"/base-*.tar "$out"/base.tar.partial
  quiet=--quiet
  if [ -t 2 ]; then quiet=; fi
  mmdebstrap $quiet --mode=root --format=tar --arch=i386 --variant=minbase --include="$packages" \
    "$suite" "$out/base.tar.partial" "$mirror"
  mv "$out/base.tar.partial" "$base"
fi

tree="$out/tree"
rm -rf "$tree" "$out"/*.partial "$out/disk.key"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"
tar -C "$tree" -xf "$base"
install -m 0755 "$here/peer-init" "$tree/usr/local/sbin/peer-init"
# The servers' settings (peer-files/peer) and the PPPoE provider's accounts (peer-files/ppp).
cp -r "$here/peer-files/." "$tree/etc/"
chmod 0600 "$tree/etc/ppp/chap-secrets"
echo peer >"$tree/etc/hostname"
kernel_version=$(ls "$tree/lib/modules")
cp "$tree/boot/vmlinuz-$kernel_version" "$out/vmlinuz"
cp "$tree/boot/initrd.img-$kernel_version" "$out/initrd.img"
mkfs.ext4 -q -F -L peer -d "$tree" "$out/disk.img.partial" 1G
mv "$out/disk.img.partial" "$out/disk.img"
echo "$disk_key" >"$out/disk.key"
echo "build_peer: $out/disk.img with kernel $kernel_version"
