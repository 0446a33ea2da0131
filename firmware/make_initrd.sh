#!/usr/bin/env bash
# The firmware's initrd, run by make_image.sh: busybox, the disk controllers' and file systems'
# modules, and init (initrd-init), which mounts the slot that the boot loader names with memory
# over it. Debian's own initrd is 26 MB, which the BIOS reads at a few MB a second; this one is
# a tenth of that.
#
#   make_initrd.sh TREE KERNEL_VERSION OUT
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: make_initrd.sh TREE KERNEL_VERSION OUT" >&2; exit 2; }
tree=$(realpath "$1") kernel_version=$2 out=$3
here=$(dirname "$(realpath "$0")")
modules=lib/modules/$kernel_version

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{bin,dev,proc,sys,ro,rw,root,"$modules"}
cp "$tree/bin/busybox" "$work/bin/busybox"
for applet in sh mount umount mkdir switch_root insmod dd hexdump sleep cat; do
  ln -s busybox "$work/bin/$applet"
done
install -m 0755 "$here/initrd-init" "$work/init"

# The disk controllers (every ATA and PATA driver: the board's flash card sits on one of them),
# the disks, the slot's and the overlay's file systems. modules.chains has one line per module:
# its name, then the files that loading it takes, in the order that modules.dep gives; init loads
# the disks' and file systems' always, a controller's only where a PCI device names it.
chain() {
  chroot "$tree" modprobe --set-version "$kernel_version" --show-depends "$1" 2>/dev/null |
    sed -n 's|^insmod \([^ ]*\).*|\1|p' | paste -sd' ' -
}
ata=()
for path in "$tree/$modules"/kernel/drivers/ata/*.ko*; do
  name=$(basename "${path%%.ko*}")
  # Only drivers of their own (libata and the like have no PCI ids).
  if grep -q " ${name}\$" "$tree/$modules/modules.alias"; then ata+=("$name"); fi
done
: >"$work/modules.chains"
for module in sd_mod squashfs overlay "${ata[@]}"; do
  files=$(chain "$module")
  [ -n "$files" ] || { echo "make_initrd: no module $module in $modules" >&2; exit 1; }
  echo "$module $files" >>"$work/modules.chains"
  for path in $files; do
    mkdir -p "$work/$(dirname "$path")"
    cp "$tree/$path" "$work/$path"
  done
done
# The aliases of the controllers, for init to load the driver of each PCI device alone.
grep -E " ($(IFS='|'; echo "${ata[*]}"))\$" "$tree/$modules/modules.alias" | grep ' pci:' |
  LC_ALL=C sort >"$work/modules.alias"

find "$work" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-0}" {} +
(cd "$work" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0 --reproducible) |
  gzip -9 -n >"$out"
