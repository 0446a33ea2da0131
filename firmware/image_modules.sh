#!/usr/bin/env bash
# The firewall's kernel modules for the image, run by make_image.sh as mmdebstrap's customize
# hook on Debian's part of the image (cached, so this runs once per package list):
#
#   image_modules.sh CHROOT
#
# Debian's kernel has `dummy` and the `quota` match (xt_quota); the IPMARK target comes from
# Debian's xtables-addons, whose kernel modules Debian ships as source only. They are built here
# with module-assistant from xtables-addons-source against linux-headers-686 of the image's own
# kernel, into Debian's own package (xtables-addons-modules-KVER), which is installed; then the
# compiler, the headers and every other build tool are purged again, so that the image holds the
# built modules and no compiler. The iptables userspace (iptables, xtables-addons-common) comes
# with the image's package list.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1/lib/modules" ]; then
  echo "usage: image_modules.sh CHROOT (a Debian tree with its kernel installed)" >&2
  exit 2
fi
root=$1
export DEBIAN_FRONTEND=noninteractive
in_root() { chroot "$root" "$@" </dev/null; }

kernels=("$root"/lib/modules/*)
if [ ${#kernels[@]} -ne 1 ]; then
  echo "image_modules: expected one kernel in $root/lib/modules, found ${#kernels[@]}" >&2
  exit 1
fi
kernel_version=$(basename "${kernels[0]}")
build_tools=(linux-headers-686 xtables-addons-source module-assistant dh-dkms debhelper
             build-essential)

echo "image_modules: building xtables-addons for $kernel_version"
in_root dpkg-query -W -f '${Package}\n' | sort >"$root/tmp/packages-before"
in_root apt-get install --yes --quiet --no-install-recommends "${build_tools[@]}" >/dev/null
headers=/usr/src/linux-headers-$kernel_version
if [ ! -d "$root$headers" ]; then
  echo "image_modules: linux-headers-686 brought no $headers: the headers and the kernel" \
       "differ in version" >&2
  exit 1
fi
# The chroot's processes see the build machine's 64-bit kernel: the build is told the image's
# kernel and, through setarch, a 32-bit machine.
log=/var/cache/modass/build.log
mkdir -p "$root/var/cache/modass"
if ! in_root setarch i686 m-a --text-mode --non-inter --kvers-list "$kernel_version" \
     --kernel-dir "$headers" build xtables-addons >"$root$log" 2>&1; then
  tail -n 40 "$root$log" >&2
  echo "image_modules: the xtables-addons modules did not build (above: the end of the log)" >&2
  exit 1
fi
debs=("$root"/usr/src/xtables-addons-modules-"$kernel_version"_*.deb)
if [ ! -f "${debs[0]}" ]; then
  echo "image_modules: module-assistant left no xtables-addons-modules-$kernel_version package" >&2
  exit 1
fi
in_root dpkg --install "/usr/src/$(basename "${debs[0]}")" >/dev/null

# Nothing of the build stays: the tools, what they brought, the unpacked source, the package file.
# What Debian's packages only suggest or recommend (perl suggests make) goes too, and the headers
# of the image's kernel by name (apt never removes them by itself: 01autoremove-kernels).
in_root apt-get purge --yes --quiet --autoremove -o APT::AutoRemove::SuggestsImportant=false \
  -o APT::AutoRemove::RecommendsImportant=false "${build_tools[@]}" \
  "linux-headers-$kernel_version" >/dev/null
rm -rf "$root/usr/src/modules" "$root/var/cache/modass" "${debs[@]}"
in_root dpkg-query -W -f '${Package}\n' | sort >"$root/tmp/packages-after"
added=$(comm -13 "$root/tmp/packages-before" "$root/tmp/packages-after")
removed=$(comm -23 "$root/tmp/packages-before" "$root/tmp/packages-after")
rm -f "$root/tmp/packages-before" "$root/tmp/packages-after"
if [ "$added" != "xtables-addons-modules-$kernel_version" ] || [ -n "$removed" ]; then
  echo "image_modules: the build changed more than the modules' package;" \
       "added: ${added:-none}; removed: ${removed:-none}" >&2
  exit 1
fi
for tool in cc gcc make; do
  if in_root sh -c "command -v $tool" >/dev/null; then
    echo "image_modules: $tool is still in the image" >&2
    exit 1
  fi
done
for module in dummy xt_quota xt_IPMARK; do
  if ! in_root modinfo -k "$kernel_version" -F filename "$module" >/dev/null; then
    echo "image_modules: no $module module for $kernel_version" >&2
    exit 1
  fi
done
echo "image_modules: dummy, xt_quota and xt_IPMARK for $kernel_version; no compiler left"
