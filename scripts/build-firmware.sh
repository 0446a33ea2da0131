#!/usr/bin/env bash
# Builds the firmware: the project's i386 packages, then the card image from them and Debian 12's
# i386 packages (firmware/make_image.sh says what it holds and which settings it takes).
#
#   scripts/build-firmware.sh [OUT]       (default OUT: build/firmware)
#
# Leaves OUT/brackwall-2.00.N.img with its manifest, bmap and slot image; firmware.img names the
# newest. Needs root (the packages are installed in a chroot) and scripts/install-deps.sh's
# packages; Debian's part is downloaded once into FIRMWARE_BASE_DIR (default: build/firmware-base).
# FIRMWARE_DEBS (the packages' files, separated by colons) takes those as they are, building none.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 1 ]; then
  echo "usage: scripts/build-firmware.sh [OUT]" >&2
  exit 2
fi
out=${1:-build/firmware}
export FIRMWARE_BASE_DIR=${FIRMWARE_BASE_DIR:-build/firmware-base}
debs=()
if [ -n "${FIRMWARE_DEBS:-}" ]; then
  IFS=: read -r -a debs <<<"$FIRMWARE_DEBS"
else
  build=${FIRMWARE_PACKAGE_BUILD:-build/i386}
  if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset i386 -B "$build" >/dev/null; fi
  cmake --build "$build"
  cmake --build "$build" --target package >/dev/null
  # Every package of the project's but the debug symbols', as the boot test's image has them.
  for deb in "$build"/packages/*_i386.deb; do
    case $deb in *-dbgsym_*) ;; *) debs+=("$deb") ;; esac
  done
fi
if [ ${#debs[@]} -eq 0 ]; then
  echo "build-firmware: no package in $build/packages" >&2
  exit 1
fi
exec bash firmware/make_image.sh "$out" tools/niclist "${debs[@]}"
