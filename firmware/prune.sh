#!/usr/bin/env bash
# Takes out of the firmware's tree what the appliance never uses, run by make_image.sh:
#
#   prune.sh [--modules-only] TREE KERNEL_VERSION
#
# The kernel's modules are those of the cards, the disks, the file systems, the firewall and what
# these need; the rest goes: the package manager and its state, documentation, translations,
# manual pages, Perl (only Debian's maintainer scripts use it), the udev hardware database's
# sources, the character sets of iconv, the compiler's leftovers. --modules-only prunes the
# modules alone (the chip table is made from what stays).
set -euo pipefail
modules_only=false
if [ "${1:-}" = --modules-only ]; then modules_only=true; shift; fi
[ $# -eq 2 ] || { echo "usage: prune.sh [--modules-only] TREE KERNEL_VERSION" >&2; exit 2; }
tree=$(realpath "$1") kernel_version=$2
modules=$tree/lib/modules/$kernel_version

# Folders of the kernel's modules that stay, below kernel/.
keep=(
  drivers/net/ethernet drivers/net/ppp drivers/net/phy drivers/net/mdio drivers/net/pcs
  drivers/net/mii.ko drivers/net/dummy.ko drivers/net/veth.ko drivers/net/virtio_net.ko
  drivers/net/net_failover.ko drivers/net/macvlan.ko drivers/net/tun.ko
  drivers/ata drivers/scsi/sd_mod.ko drivers/scsi/scsi_mod.ko drivers/scsi/scsi_common.ko
  drivers/scsi/sg.ko drivers/block/virtio_blk.ko drivers/block/loop.ko drivers/virtio
  drivers/md/dm-mod.ko drivers/md/dm-verity.ko drivers/md/dm-bufio.ko
  drivers/usb/host drivers/usb/storage drivers/usb/core drivers/usb/common drivers/hid/usbhid
  drivers/hid/hid.ko drivers/hid/hid-generic.ko drivers/char/hw_random drivers/rtc
  drivers/i2c/algos drivers/dca drivers/ptp drivers/pps drivers/net/wireguard
  fs/autofs fs/squashfs fs/overlayfs fs/ext4 fs/jbd2 fs/mbcache.ko fs/fat fs/nls/nls_cp437.ko
  fs/nls/nls_iso8859-1.ko fs/nls/nls_utf8.ko fs/nls/nls_ascii.ko
  net/netfilter net/ipv4 net/ipv6 net/bridge net/8021q net/llc net/802 net/packet
  net/core net/xfrm net/key net/unix
  crypto arch/x86/crypto lib
)
# Ethernet drivers of chips that no board of this class carries (10 to 200 Gbit/s server and
# data-centre cards, SoC-only and FPGA controllers): several megabytes, no PCI slot of the board.
drop=(
  mellanox intel/ice intel/i40e intel/iavf intel/ixgbe intel/ixgbevf intel/idpf intel/fm10k
  broadcom/bnx2x broadcom/bnxt chelsio qlogic cavium emulex sfc netronome huawei amazon
  pensando marvell/octeontx2 marvell/prestera mscc microsoft fungible brocade cisco google
  myricom neterion solarflare
)

prune_modules() {
  local kept=() path
  for path in "${keep[@]}"; do
    if [ -e "$modules/kernel/$path" ]; then kept+=("kernel/$path"); fi
  done
  # Out-of-tree modules (xtables-addons' IPMARK) stay whole: updates/ and extra/.
  (
    cd "$modules"
    find kernel -name '*.ko*' | LC_ALL=C sort >/tmp/prune.all.$$
    for path in "${kept[@]}"; do find "$path" -name '*.ko*'; done | LC_ALL=C sort -u >/tmp/prune.kept.$$
    for path in "${drop[@]}"; do
      if [ -e "kernel/drivers/net/ethernet/$path" ]; then
        find "kernel/drivers/net/ethernet/$path" -name '*.ko*'
      fi
    done | LC_ALL=C sort -u >/tmp/prune.drop.$$
    # The kernel's self-tests are no module of a box.
    comm -23 /tmp/prune.kept.$$ /tmp/prune.drop.$$ | grep -v '/test_[^/]*$' >/tmp/prune.want.$$
    # What the kept modules need comes along, whatever folder it is in.
    while :; do
      needed=$(while read -r module; do
        modinfo -F depends "$module" | tr , '\n'
      done </tmp/prune.want.$$ | sed '/^$/d' | LC_ALL=C sort -u)
      more=$(for name in $needed; do
        grep -E "/${name//[-_]/[-_]}\.ko(\.[a-z]+)?\$" /tmp/prune.all.$$ || true
      done | LC_ALL=C sort -u | comm -23 - /tmp/prune.want.$$)
      [ -z "$more" ] && break
      printf '%s\n' $more | LC_ALL=C sort -u - /tmp/prune.want.$$ >/tmp/prune.next.$$
      mv /tmp/prune.next.$$ /tmp/prune.want.$$
    done
    comm -23 /tmp/prune.all.$$ /tmp/prune.want.$$ | xargs -r rm -f
    rm -f /tmp/prune.*.$$
  )
  find "$modules/kernel" -depth -type d -empty -delete
  # Debian ships xtables-addons' modules with their debug information.
  find "$modules" \( -path "$modules/updates/*" -o -path "$modules/extra/*" \) -name '*.ko' \
    -exec strip --strip-debug {} +
  depmod -b "$tree" "$kernel_version"
}

prune_modules
if $modules_only; then exit 0; fi

# The package manager and its state: the firmware changes as a whole, by an update of its slot.
rm -rf "$tree"/var/lib/dpkg "$tree"/var/lib/apt "$tree"/var/cache/apt "$tree"/etc/apt \
  "$tree"/usr/lib/apt "$tree"/var/cache/debconf "$tree"/usr/share/debconf \
  "$tree"/var/log/* "$tree"/var/cache/ldconfig "$tree"/usr/share/initramfs-tools \
  "$tree"/etc/initramfs-tools "$tree"/var/lib/initramfs-tools "$tree"/usr/share/lintian \
  "$tree"/usr/share/bug "$tree"/usr/share/menu "$tree"/usr/share/pixmaps
rm -f "$tree"/usr/bin/apt* "$tree"/usr/bin/dpkg* "$tree"/usr/sbin/dpkg-* "$tree"/usr/bin/debconf* \
  "$tree"/usr/sbin/mkinitramfs "$tree"/usr/sbin/update-initramfs "$tree"/usr/sbin/unmkinitramfs \
  "$tree"/usr/bin/lsinitramfs "$tree"/etc/cron.daily/apt-compat "$tree"/etc/cron.daily/dpkg
# Documentation, manual pages and translations; each package's licence stays.
find "$tree/usr/share/doc" -mindepth 1 ! -type d ! -name copyright -delete 2>/dev/null || true
find "$tree/usr/share/doc" -depth -mindepth 1 -type d -empty -delete 2>/dev/null || true
rm -rf "$tree"/usr/share/man "$tree"/usr/share/info "$tree"/usr/share/locale \
  "$tree"/usr/share/i18n "$tree"/usr/share/zsh "$tree"/usr/share/doc-base \
  "$tree"/usr/share/bash-completion "$tree"/usr/share/zoneinfo/right \
  "$tree"/usr/share/common-licenses
# Perl: Debian's maintainer scripts are its only users, and they never run on the firmware.
rm -rf "$tree"/usr/bin/perl* "$tree"/usr/lib/i386-linux-gnu/perl* "$tree"/usr/share/perl* \
  "$tree"/usr/lib/i386-linux-gnu/perl-base "$tree"/usr/share/perl5
# The libraries of what left above: the package manager's, Perl's, the old initrd's klibc.
rm -rf "$tree"/usr/lib/i386-linux-gnu/libapt-pkg.so.* "$tree"/usr/lib/i386-linux-gnu/libapt-private.so.* \
  "$tree"/usr/lib/i386-linux-gnu/libperl.so.* "$tree"/usr/lib/klibc* "$tree"/usr/lib/i386-linux-gnu/klibc*
# The hardware database's sources and its compiled form: the cards' names come from udev's
# built-in rules, not from it.
rm -rf "$tree"/usr/lib/udev/hwdb.d "$tree"/usr/lib/udev/hwdb.bin "$tree"/etc/udev/hwdb.bin \
  "$tree"/etc/udev/hwdb.d
# iconv's character sets: the programs speak ASCII and UTF-8, which the C library has built in.
rm -rf "$tree"/usr/lib/i386-linux-gnu/gconv
# The kernel's own files that the boot partition's GRUB never reads; vmlinuz and the initrd stay
# (the boot loader loads them from the slot, so each slot carries its own kernel).
rm -f "$tree"/boot/System.map-* "$tree"/boot/config-* "$tree"/boot/initrd.img-*
rm -f "$tree"/initrd.img "$tree"/initrd.img.old "$tree"/vmlinuz.old
# The initrd's busybox: no shell of the root needs it.
rm -f "$tree"/bin/busybox "$tree"/usr/bin/busybox
# Whatever the build left in the temporary folders.
rm -rf "$tree"/tmp/* "$tree"/var/tmp/* "$tree"/root/.cache
