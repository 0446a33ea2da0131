#!/usr/bin/env bash
# Builds the firmware: one disk image that is written to the board's flash card and boots through
# the BIOS, from Debian 12 i386 packages and the project's own packages only.
#
#   make_image.sh OUT NICLIST_TOOL DEB...
#
# Leaves in OUT:
#   brackwall-2.00.N.img        the card: MBR with GRUB, boot partition, root slots A and B, the
#                               configuration partition (docs/firmware.md draws the layout)
#   brackwall-2.00.N.manifest   version, SHA-256 of the image and of each slot, the package list
#   brackwall-2.00.N.bmap       bmaptool's map of the image's written blocks
#   brackwall-2.00.N.slot       slot A's file system alone (what an update writes into a slot)
#   brackwall-2.00.N.raucb      the update bundle: that file system, signed (RAUC, verity format)
#   firmware.img, firmware.manifest  links to the newest of these
#   base-KEY.tar                Debian's part, reused while firmware/packages and image_modules.sh
#                               stay the same
#
# Settings (environment):
#   FIRMWARE_BUILD     N of the version 2.00.N (digits, at most 11): the build's number, which must
#                      grow with every release; default: the number of commits of the source tree
#   SOURCE_DATE_EPOCH  every time stamp in the image; default: the source tree's last commit
#   FIRMWARE_MIRROR    Debian's mirror (default: deb.debian.org)
#   FIRMWARE_BASE_DIR  where Debian's part is kept between builds (default: OUT)
#   FIRMWARE_SIGNING_KEY, FIRMWARE_SIGNING_CERT  the maker's key and certificate that sign the
#                      update bundle (PEM files); the image's keyring holds the certificate. Unset:
#                      a development pair, made once in FIRMWARE_KEYS_DIR (default:
#                      FIRMWARE_BASE_DIR/keys) and never part of the source tree
#   FIRMWARE_OVERLAY   a folder whose files are copied over the root last (a vendor's own files;
#                      the boot test's next versions)
#   FIRMWARE_UPDATE_CA the certificate authority that the maker's update server's certificate
#                      must chain to (/etc/quarra/update-ca.pem); unset: a development authority
#                      made once beside the development signing pair (update-ca.crt, .key)
#
# The same base, packages and settings give the same bytes (check_reproducible.sh builds twice and
# compares). Needs root (the packages are installed in a chroot), mmdebstrap, mksquashfs,
# grub-mkimage (grub-pc-bin), mkfs.fat and mtools, mkfs.ext4, sfdisk; no loop device.
set -euo pipefail

usage() {
  echo "usage: make_image.sh OUT NICLIST_TOOL DEB..." >&2
  exit 2
}
[ $# -ge 3 ] || usage
here=$(dirname "$(realpath "$0")")
source_tree=$(dirname "$here")

for tool in mmdebstrap mksquashfs grub-mkimage mkfs.fat mcopy mkfs.ext4 sfdisk bmaptool cpio rauc \
  openssl; do
  if ! command -v "$tool" >/dev/null; then
    echo "make_image: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
for deb in "${@:3}"; do
  if [ ! -f "$deb" ]; then
    echo "make_image: $deb is missing: cmake --build --preset i386 --target package makes it" >&2
    exit 1
  fi
done
out=$1
niclist_tool=$(realpath "$2")
debs=()
for deb in "${@:3}"; do debs+=("$(realpath "$deb")"); done

# The version and the time stamps, from the source tree unless given.
git_of_tree() { git -C "$source_tree" "$@" 2>/dev/null; }
build=${FIRMWARE_BUILD:-$(git_of_tree rev-list --count HEAD || true)}
if ! [[ "$build" =~ ^[0-9]{1,11}$ ]]; then
  echo "make_image: FIRMWARE_BUILD must be the build's number, 1 to 11 digits (got '$build')" >&2
  exit 2
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git_of_tree log -1 --format=%ct || echo 0)}
version=2.00.$build
name=brackwall-$version

# The layout, in MiB: GRUB's core in the gap after the MBR, then the partitions.
boot_mib=8 slot_mib=48 quarra_mib=64
# The disk's signature names the slots and the configuration partition on the kernel's command
# line and in fstab (PARTUUID=SIGNATURE-NN). It is the product's, not the version's: an update
# writes a slot and never the MBR, so a new slot must find its partitions under the old name.
signature=$(printf 'brackwall firmware' | sha256sum | cut -c1-8)
# The file systems' own ids follow the version, so that two builds of one version are the same.
version_hash=$(printf '%s' "$version" | sha256sum | cut -c1-32)
quarra_uuid=${version_hash:0:8}-${version_hash:8:4}-4${version_hash:13:3}-8${version_hash:17:3}-${version_hash:20:12}
boot_volume_id=${version_hash:0:8}

mirror=${FIRMWARE_MIRROR:-${PLATFORM_MIRROR:-http://deb.debian.org/debian}}
suite=bookworm
packages=$(grep -v '^#' "$here/packages" | grep -v '^$' | paste -sd, -)

mkdir -p "$out"
out=$(realpath "$out")
base_key=$( (printf '%s\n' "$mirror" "$suite" "$packages"; sha256sum <"$here/image_modules.sh") |
  sha256sum | cut -c1-16)
base_dir=${FIRMWARE_BASE_DIR:-$out}
mkdir -p "$base_dir"
base="$(realpath "$base_dir")/base-$base_key.tar"
# The maker's signing pair, or the development one.
keys_dir=${FIRMWARE_KEYS_DIR:-$base_dir/keys}
signing_key=${FIRMWARE_SIGNING_KEY:-$keys_dir/signing.key}
signing_cert=${FIRMWARE_SIGNING_CERT:-$keys_dir/signing.crt}
if [ -z "${FIRMWARE_SIGNING_KEY:-}${FIRMWARE_SIGNING_CERT:-}" ] && [ ! -s "$signing_cert" ]; then
  mkdir -p "$keys_dir"
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 3650 -subj "/O=Brackwall development/CN=Brackwall firmware signing (development)" \
    -keyout "$keys_dir/signing.key.partial" -out "$keys_dir/signing.crt.partial" 2>/dev/null)
  mv "$keys_dir/signing.key.partial" "$signing_key"
  mv "$keys_dir/signing.crt.partial" "$signing_cert"
  echo "make_image: made a development signing pair in $keys_dir (never ship it)"
fi
update_ca=${FIRMWARE_UPDATE_CA:-$keys_dir/update-ca.crt}
if [ -z "${FIRMWARE_UPDATE_CA:-}" ] && [ ! -s "$update_ca" ]; then
  mkdir -p "$keys_dir"
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 3650 -subj "/O=Brackwall development/CN=Brackwall update server authority (development)" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$keys_dir/update-ca.key.partial" -out "$keys_dir/update-ca.crt.partial" 2>/dev/null)
  mv "$keys_dir/update-ca.key.partial" "$keys_dir/update-ca.key"
  mv "$keys_dir/update-ca.crt.partial" "$update_ca"
fi
for file in "$signing_key" "$signing_cert" "$update_ca"; do
  [ -s "$file" ] || { echo "make_image: no signing key or certificate $file" >&2; exit 1; }
done
overlay=${FIRMWARE_OVERLAY:-}
if [ -n "$overlay" ] && [ ! -d "$overlay" ]; then
  echo "make_image: FIRMWARE_OVERLAY $overlay is no folder" >&2
  exit 2
fi
image_key=$( (echo "$base_key $version $SOURCE_DATE_EPOCH"; [ -z "$overlay" ] || (cd "$overlay" &&
  find . -type f -print0 | sort -z | xargs -0 -r sha256sum); sha256sum "${debs[@]}" "$niclist_tool" \
  "$signing_cert" "$update_ca";
  find "$here" -type f ! -name '*.md' -print0 | sort -z | xargs -0 sha256sum) |
  sha256sum | cut -c1-16)
if [ -s "$out/$name.img" ] && [ "$(cat "$out/$name.key" 2>/dev/null)" = "$image_key" ]; then
  echo "make_image: $out/$name.img is current"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "make_image: needs root to install the packages in the image's chroot" >&2
  # A developer's own account skips the boot test; CI runs as root and must not skip it.
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi
if [ ! -s "$base" ]; then
  echo "make_image: downloading Debian $suite for i386 from $mirror (once per package list)"
  rm -rf "$base_dir"/base-*.tar "$base_dir"/base.tar.partial
  quiet=--quiet
  if [ -t 2 ]; then quiet=; fi
  mmdebstrap $quiet --mode=root --format=tar --arch=i386 --variant=minbase --include="$packages" \
    --customize-hook="bash '$here/image_modules.sh' \"\$1\"" \
    "$suite" "$base_dir/base.tar.partial" "$mirror"
  mv "$base_dir/base.tar.partial" "$base"
fi

work="$out/work"
rm -rf "$work" "$out/$name.key"
[ -n "${FIRMWARE_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
tar -C "$tree" -xf "$base"

mkdir -p "$tree/tmp/packages"
cp "${debs[@]}" "$tree/tmp/packages/"
chroot "$tree" sh -c 'dpkg -i /tmp/packages/*.deb' </dev/null >"$work/dpkg.log" ||
  { cat "$work/dpkg.log" >&2; echo "make_image: the project's packages did not install" >&2; exit 1; }
rm -rf "$tree/tmp/packages"
# What the manifest lists: every package of the image with its version, before the package
# manager's own state leaves the image.
chroot "$tree" dpkg-query -W -f '${Package} ${Version} ${Architecture}\n' | LC_ALL=C sort \
  >"$work/packages"

kernel_version=$(ls "$tree/lib/modules")
bash "$here/image_files.sh" "$tree" "$kernel_version" "$version" "$signature" "$niclist_tool" \
  "$work"
# The update framework: the card's slots, the boot loader's back end, the certificate that may sign.
mkdir -p "$tree/etc/rauc" "$tree/usr/lib/brackwall"
sed -e "s/@SIGNATURE@/$signature/g" "$here/rauc/system.conf" >"$tree/etc/rauc/system.conf"
install -m 0644 "$signing_cert" "$tree/etc/rauc/keyring.pem"
install -m 0644 "$update_ca" "$tree/etc/quarra/update-ca.pem"
install -m 0755 "$here/rauc/boot-slots" "$here/rauc/mark-good" "$tree/usr/lib/brackwall/"
install -m 0644 "$here/rauc/brackwall-mark-good.service" "$tree/etc/systemd/system/"
systemctl --root="$tree" enable brackwall-mark-good.service >/dev/null 2>&1
# The initrd takes its busybox and modules from the tree before prune.sh takes what the root does
# not use; the boot loader reads both from the slot under fixed names.
bash "$here/make_initrd.sh" "$tree" "$kernel_version" "$tree/boot/initrd.img"
mv "$tree/boot/vmlinuz-$kernel_version" "$tree/boot/vmlinuz"
rm -f "$tree/vmlinuz" "$tree/vmlinuz.old" "$tree/initrd.img" "$tree/initrd.img.old"
bash "$here/prune.sh" "$tree" "$kernel_version"
if [ -n "$overlay" ]; then cp -a "$overlay/." "$tree/"; fi

# Slot A: the root, read-only and compressed, with every time stamp the build's.
env -u SOURCE_DATE_EPOCH mksquashfs "$tree" "$work/slot" -noappend -quiet -no-progress -comp xz -Xbcj x86 -b 256K \
  -mkfs-time "$SOURCE_DATE_EPOCH" -all-time "$SOURCE_DATE_EPOCH" -processors "$(nproc)" >/dev/null
slot_bytes=$(stat -c %s "$work/slot")
if [ "$slot_bytes" -gt $((slot_mib * 1024 * 1024)) ]; then
  echo "make_image: the root is $slot_bytes bytes, more than a slot's $slot_mib MiB" >&2
  exit 1
fi

# The boot partition: GRUB's configuration and its environment block (the boot counter's state).
boot_tree="$work/boot"
mkdir -p "$boot_tree/grub"
sed -e "s/@SIGNATURE@/$signature/g" "$here/grub.cfg" >"$boot_tree/grub/grub.cfg"
bash "$here/grubenv.sh" new >"$boot_tree/grub/grubenv"
find "$boot_tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkfs.fat -C -n BOOT -i "$boot_volume_id" --invariant "$work/boot.fat" $((boot_mib * 1024)) >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$work/boot.fat" "$boot_tree/grub" ::/

# The configuration partition: empty ext4 labelled quarra, with 4 KiB blocks (a cut that tears a
# commit block of 1 KiB blocks leaves a journal that the kernel refuses to mount); the inode
# tables and the journal written now, so that the kernel has nothing left to write on its own.
E2FSPROGS_FAKE_TIME=$SOURCE_DATE_EPOCH mkfs.ext4 -q -F -b 4096 -L quarra -U "$quarra_uuid" \
  -E lazy_itable_init=0,lazy_journal_init=0,hash_seed="$quarra_uuid" "$work/quarra.ext4" \
  "${quarra_mib}M"

# GRUB's core: every module it needs built in, so that nothing of GRUB lives on a file system; it
# reads its configuration from the boot partition of the disk the BIOS booted.
grub_dir=/usr/lib/grub/i386-pc
printf 'set root=(hd0,msdos1)\nset prefix=(hd0,msdos1)/grub\n' >"$work/early.cfg"
grub-mkimage -O i386-pc -o "$work/core.img" -c "$work/early.cfg" -p '(hd0,msdos1)/grub' \
  biosdisk part_msdos fat squash4 xzio normal linux loadenv test echo configfile serial \
  terminal boot
core_bytes=$(stat -c %s "$work/core.img")
if [ "$core_bytes" -gt $((1024 * 1024 - 512)) ]; then
  echo "make_image: GRUB's core ($core_bytes bytes) does not fit the gap before the first partition" >&2
  exit 1
fi

# The card.
image="$work/$name.img"
total_mib=$((1 + boot_mib + 2 * slot_mib + quarra_mib))
truncate -s "${total_mib}M" "$image"
mib=2048
sfdisk --quiet --no-reread --no-tell-kernel "$image" <<LAYOUT
label: dos
label-id: 0x$signature
unit: sectors

start=$((1 * mib)), size=$((boot_mib * mib)), type=c, bootable
start=$(((1 + boot_mib) * mib)), size=$((slot_mib * mib)), type=83
start=$(((1 + boot_mib + slot_mib) * mib)), size=$((slot_mib * mib)), type=83
start=$(((1 + boot_mib + 2 * slot_mib) * mib)), size=$((quarra_mib * mib)), type=83
LAYOUT
put() { dd if="$1" of="$image" bs=1M seek="$2" conv=notrunc,sparse status=none; }
put "$work/boot.fat" 1
put "$work/slot" $((1 + boot_mib))
put "$work/quarra.ext4" $((1 + boot_mib + 2 * slot_mib))
# The MBR's code (its first 440 bytes; the table after it stays) and GRUB's core right after it.
dd if="$grub_dir/boot.img" of="$image" bs=440 count=1 conv=notrunc status=none
dd if="$work/core.img" of="$image" bs=512 seek=1 conv=notrunc status=none

# The manifest.
sha() { sha256sum "$1" | cut -d' ' -f1; }
slot_hash=$(dd if="$image" bs=1M skip=$((1 + boot_mib)) count="$slot_mib" status=none | sha256sum |
  cut -d' ' -f1)
{
  echo "version $version"
  echo "build $build"
  echo "source-date-epoch $SOURCE_DATE_EPOCH"
  echo "kernel $kernel_version"
  echo "image $name.img $(stat -c %s "$image") $(sha "$image")"
  echo "slot-a $slot_hash $slot_bytes $(sha "$work/slot")"
  echo "slot-b $(dd if="$image" bs=1M skip=$((1 + boot_mib + slot_mib)) count="$slot_mib" \
    status=none | sha256sum | cut -d' ' -f1)"
  echo "layout boot=$((1))+$boot_mib slot-a=$((1 + boot_mib))+$slot_mib" \
    "slot-b=$((1 + boot_mib + slot_mib))+$slot_mib quarra=$((1 + boot_mib + 2 * slot_mib))+$quarra_mib"
  echo "signature $signature"
  sed 's/^/package /' "$work/packages"
} >"$work/$name.manifest"
bmaptool -q create -o "$work/$name.bmap" "$image"
# bmaptool stamps nothing but the image's blocks and checksums; the path is ours.
sed -i "s|$work/||" "$work/$name.bmap"

# The update bundle: the slot's file system, signed, in the format that RAUC checks block by block.
mkdir -p "$work/bundle"
cp "$work/slot" "$work/bundle/rootfs.img"
cat >"$work/bundle/manifest.raucm" <<MANIFEST
[update]
compatible=brackwall-i386
version=$version
build=$build

[bundle]
format=verity

[image.rootfs]
filename=rootfs.img
MANIFEST
rauc bundle --cert="$signing_cert" --key="$signing_key" "$work/bundle" "$work/$name.raucb" \
  >"$work/rauc.log" 2>&1 || { cat "$work/rauc.log" >&2; echo "make_image: no bundle" >&2; exit 1; }

# Renamed into place: a machine running on the last image keeps it.
for suffix in img manifest bmap raucb; do mv "$work/$name.$suffix" "$out/$name.$suffix"; done
ln -sfn "$name.raucb" "$out/firmware.raucb"
mv "$work/slot" "$out/$name.slot"
ln -sfn "$name.img" "$out/firmware.img"
ln -sfn "$name.manifest" "$out/firmware.manifest"
ln -sfn "$name.slot" "$out/firmware.slot"
echo "$image_key" >"$out/$name.key"
echo "make_image: $out/$name.img ($version, kernel $kernel_version, slot $((slot_bytes / 1024)) KiB" \
  "of $((slot_mib * 1024)))"
