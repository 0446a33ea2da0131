#!/usr/bin/env bash
# Builds the appliance's disk image for the boot test: Debian 12 for i386 from Debian's packages,
# with systemd and Debian's 686 kernel, the firewall's kernel modules and iptables, the project's
# own packages installed with dpkg, and the chip table made from that kernel's own module aliases.
#
#   build_image.sh OUT NICLIST_TOOL DEB...
#
# The .debs are the project's packages (firstrun and panelmon, and those that came after them).
# Leaves in OUT: disk.img (ext4, the root file system), quarra.img (ext4 labelled quarra, empty:
# the configuration's own file system, mounted on /mnt/quarra), vmlinuz and initrd.img (the
# image's own kernel, booted directly by QEMU), base-KEY.tar (Debian's part with the modules that
# image_modules.sh builds, reused while the package list and that script stay the same) and
# disk.key (what the disks were made from: an unchanged key reuses them). Needs root to make them
# (the packages are installed in a chroot), mmdebstrap, arch-test and e2fsprogs.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: build_image.sh OUT NICLIST_TOOL DEB..." >&2
  exit 2
fi
for tool in mmdebstrap mkfs.ext4 qemu-system-i386; do
  if ! command -v "$tool" >/dev/null; then
    echo "build_image: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
for deb in "${@:3}"; do
  if [ ! -f "$deb" ]; then
    echo "build_image: $deb is missing: cmake --build --preset i386 --target package makes it" >&2
    exit 1
  fi
done
out=$1
niclist_tool=$(realpath "$2")
debs=()
for deb in "${@:3}"; do debs+=("$(realpath "$deb")"); done
here=$(dirname "$(realpath "$0")")

# The same mirror as the build machine's own sources.
mirror=${PLATFORM_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
# What the appliance needs beyond the minimal base: the init system and the kernel; the programs'
# own libraries come with the packages' dependencies, which dpkg checks; the firewall's iptables
# with xtables-addons' extensions, whose kernel modules image_modules.sh builds for the kernel,
# and iproute2 for its interfaces; what the configuration's reader drives: nftables, OpenSSH's
# server, pppd (with its PPPoE plugin), the time client, the time zones, openssl for the HTTPS
# certificate; the status page's HTTP library. systemd-networkd comes with systemd; D-Bus carries
# networkctl's requests to it.
packages=systemd-sysv,udev,kmod,linux-image-686,login,procps,libncurses6,libtinfo6,libcrypt1,libstdc++6
packages+=,iptables,xtables-addons-common,iproute2
packages+=,nftables,openssh-server,ppp,systemd-timesyncd,tzdata,openssl,libmicrohttpd12,dbus

mkdir -p "$out"
out=$(realpath "$out")
base_key=$( (printf '%s\n' "$mirror" "$suite" "$packages"; sha256sum <"$here/image_modules.sh") |
  sha256sum | cut -c1-16)
base="$out/base-$base_key.tar"
disk_key=$( (echo "$base_key"; sha256sum "${debs[@]}" "$niclist_tool" "$0" "$here/powercut-init" |
  cut -d' ' -f1) | sha256sum | cut -c1-16)
if [ -s "$base" ] && [ -s "$out/disk.img" ] && [ -s "$out/quarra.img" ] &&
  [ "$(cat "$out/disk.key" 2>/dev/null)" = "$disk_key" ]; then
  echo "build_image: disk image is current"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "build_image: needs root to install the packages in the image's chroot" >&2
  # A developer's own account skips the boot test; CI runs as root and must not skip it.
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi
if [ ! -s "$base" ]; then
  echo "build_image: downloading Debian $suite for i386 from $mirror (once per package list)"
  rm -rf "$out"/base-*.tar "$out"/base.tar.partial
  # A person at a terminal sees the download go; a test's log gets the result alone.
  quiet=--quiet
  if [ -t 2 ]; then quiet=; fi
  mmdebstrap $quiet --mode=root --format=tar --arch=i386 --variant=minbase --include="$packages" \
    --customize-hook="bash '$here/image_modules.sh' \"\$1\"" \
    "$suite" "$out/base.tar.partial" "$mirror"
  mv "$out/base.tar.partial" "$base"
fi

tree="$out/tree"
rm -rf "$tree" "$out"/*.partial "$out/disk.key"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"
tar -C "$tree" -xf "$base"

mkdir -p "$tree/tmp/packages"
cp "${debs[@]}" "$tree/tmp/packages/"
chroot "$tree" sh -c 'dpkg -i /tmp/packages/*.deb' </dev/null
rm -rf "$tree/tmp/packages"

# What the firmware image supplies beside the programs.
kernel_version=$(ls "$tree/lib/modules")
mkdir -p "$tree/usr/config" "$tree/etc/quarra" "$tree/mnt/quarra"
# The chip table from the kernel's own modules. QEMU's RTL8139 is an RTL8139C+ (revision 0x20),
# which only 8139cp drives (8139too refuses it); the table's rule names 8139too, the driver of the
# common older RTL8139, so this image says which one its machine needs.
if ! "$niclist_tool" --prefer 10ec:8139=8139cp "$tree/lib/modules/$kernel_version" \
    >"$tree/usr/config/niclist" 2>"$out/niclist.log"; then
  cat "$out/niclist.log" >&2
  echo "build_image: no chip table from the kernel's modules in lib/modules/$kernel_version" \
    "(the reason above)" >&2
  exit 1
fi
cat "$out/niclist.log"
echo "2.00.boot-test" >"$tree/etc/quarra/image_version"
# The configuration lives on a file system of its own, apart from the firmware; nofail, so that a
# box whose configuration disk is missing or broken still comes up to be looked at. firstrun's unit
# waits for the mount itself.
cat >"$tree/etc/fstab" <<'FSTAB'
/dev/vda / ext4 defaults 0 1
LABEL=quarra /mnt/quarra ext4 defaults,nofail 0 2
FSTAB
echo quarra >"$tree/etc/hostname"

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
systemctl --root="$tree" enable systemd-networkd.service

# The panel's daemon owns the first parallel port: the printer drivers would probe it and drive
# its lines themselves.
cat >"$tree/etc/modprobe.d/front-panel.conf" <<'CONF'
blacklist parport_pc
blacklist parport
blacklist lp
blacklist ppdev
CONF

# For the test and the person at the VM: the serial console logs root in once the interview is
# done, so the guest can be asked what it holds.
mkdir -p "$tree/etc/systemd/system/serial-getty@ttyS0.service.d"
cat >"$tree/etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf" <<'CONF'
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin root --noclear --keep-baud 115200,57600,38400,9600 %I $TERM
CONF
install -m 0755 "$here/powercut-init" "$tree/usr/local/sbin/powercut-init"

cp "$tree/boot/vmlinuz-$kernel_version" "$out/vmlinuz"
cp "$tree/boot/initrd.img-$kernel_version" "$out/initrd.img"
# Made beside and renamed over the old ones: a machine still running on an old disk keeps it.
mkfs.ext4 -q -F -L appliance -d "$tree" "$out/disk.img.partial" 2G
# Blocks of the disk's own 4 KiB sectors: the journal's commit block is then written whole or not
# at all (with mkfs's 1 KiB blocks for a file system this small, a cut that tears a commit block
# leaves a journal that the kernel refuses to mount: "Structure needs cleaning"). The inode tables
# and the journal are written now, so that the kernel has nothing left to write in the background.
mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 -L quarra \
  "$out/quarra.img.partial" 64M
mv "$out/disk.img.partial" "$out/disk.img"
mv "$out/quarra.img.partial" "$out/quarra.img"
echo "$disk_key" >"$out/disk.key"
echo "build_image: $out/disk.img with kernel $kernel_version"
