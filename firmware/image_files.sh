#!/usr/bin/env bash
# What the firmware adds to Debian's tree and the project's packages, run by make_image.sh:
#
#   image_files.sh TREE KERNEL_VERSION VERSION SIGNATURE NICLIST_TOOL WORK
#
# The chip table and the version file that the programs read, the mounts of a read-only root, the
# journal in memory, and the settings that keep the image from reaching out or sharing secrets.
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: image_files.sh TREE KERNEL_VERSION VERSION SIGNATURE NICLIST_TOOL WORK" >&2; exit 2; }
tree=$1 kernel_version=$2 version=$3 signature=$4 niclist_tool=$5 work=$6
here=$(dirname "$(realpath "$0")")

mkdir -p "$tree/usr/config" "$tree/etc/quarra" "$tree/mnt/quarra"
# The chip table from the kernel's own modules, with the lines of the Ethernet drivers that
# prune.sh keeps. It is made from all of them first: a chip that a card's driver names only for its
# Ethernet class (pcnet32 and a Trident sound chip) must be left out because another module names
# it, even when that module (the sound driver) is not in the image. QEMU's RTL8139 is an
# RTL8139C+ (revision 0x20), which only 8139cp drives (8139too refuses it); the table's rule names
# 8139too, the driver of the common older RTL8139.
if ! "$niclist_tool" --prefer 10ec:8139=8139cp "$tree/lib/modules/$kernel_version" \
    >"$work/niclist.all" 2>"$work/niclist.log"; then
  cat "$work/niclist.log" >&2
  echo "image_files: no chip table from the kernel's modules in lib/modules/$kernel_version" \
    "(the reason above)" >&2
  exit 1
fi
bash "$here/prune.sh" --modules-only "$tree" "$kernel_version"
kept=$(sed -n 's|^.*/\([^/]*\)\.ko[^:]*:.*|\1|p' "$tree/lib/modules/$kernel_version/modules.dep" |
  tr - _ | LC_ALL=C sort -u)
while read -r chip driver; do
  if grep -qx "${driver//-/_}" <<<"$kept"; then echo "$chip $driver"; fi
done <"$work/niclist.all" >"$tree/usr/config/niclist"
if [ ! -s "$tree/usr/config/niclist" ]; then
  echo "image_files: no Ethernet driver of the chip table is left in the image" >&2
  exit 1
fi
# The panel and the status page show "2.00." and this file's first line.
echo "${version#2.00.}" >"$tree/etc/quarra/image_version"

# The root is read-only and the initrd puts memory over it; what must outlive a boot is on the
# configuration partition, named by the card's signature like the slots. nofail: a box whose
# configuration partition is broken still comes up to be looked at; firstrun's unit waits for the
# mount itself.
cat >"$tree/etc/fstab" <<FSTAB
PARTUUID=$signature-04 /mnt/quarra ext4 defaults,nofail 0 2
FSTAB
echo quarra >"$tree/etc/hostname"
# A new id at every boot, made in memory: no two boxes share the one of the build.
: >"$tree/etc/machine-id"

# The journal in memory: the flash card is not worn by it and the configuration partition never
# fills with it; what a box logged is gone at the reboot, as on its panel.
mkdir -p "$tree/etc/systemd/journald.conf.d"
cat >"$tree/etc/systemd/journald.conf.d/00-volatile.conf" <<'CONF'
[Journal]
Storage=volatile
RuntimeMaxUse=16M
CONF
rm -rf "$tree/var/log/journal"

# Nothing of the image reaches out on its own: the time client asks only the configured server
# (no pool of Debian's as a fallback), and no box shares the host keys that openssh-server's
# installation made here: each box makes its own at its first boot.
mkdir -p "$tree/etc/systemd/timesyncd.conf.d"
cat >"$tree/etc/systemd/timesyncd.conf.d/00-no-fallback.conf" <<'CONF'
[Time]
FallbackNTP=
CONF
rm -f "$tree"/etc/ssh/ssh_host_*
# The cards are the network manager's, which Debian installs disabled; with no .network file of
# the configuration's reader it leaves every card down.
systemctl --root="$tree" enable systemd-networkd.service >/dev/null 2>&1

# The panel's daemon owns the first parallel port: the printer drivers would probe it and drive
# its lines themselves.
cat >"$tree/etc/modprobe.d/front-panel.conf" <<'CONF'
blacklist parport_pc
blacklist parport
blacklist lp
blacklist ppdev
CONF

# The maintenance console: with brackwall.autologin on the kernel command line (which only the
# boot partition's environment gives), the serial line logs root in once the interview is done.
install -D -m 0755 "$here/console-autologin-generator" \
  "$tree/usr/lib/systemd/system-generators/brackwall-console-autologin"
