#!/usr/bin/env bash
# The firmware's next versions for the update cases, built beside the boot test's own image from
# the same packages, Debian's part and keys (the signing pair: their bundles are the maker's):
#
#   build_next.sh PLATFORM_DIR NICLIST_TOOL DEB...
#
# PLATFORM_DIR/next: version N+1 (N the image's own), with one file more
# (/etc/quarra/release-note); PLATFORM_DIR/broken: version N+2, whose configuration reader fails
# at every boot, so that its slot never comes up good.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: build_next.sh PLATFORM_DIR NICLIST_TOOL DEB..." >&2; exit 2; }
platform=$(realpath "$1")
shift
source_tree=$(dirname "$(dirname "$(dirname "$(realpath "$0")")")")
build=$(sed -n 's/^build //p' "$platform/firmware.manifest")
[ -n "$build" ] || { echo "build_next: no build number in $platform/firmware.manifest" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/next/etc/quarra" "$work/broken/etc/systemd/system/fwconfig.service.d"
echo "the next version" >"$work/next/etc/quarra/release-note"
cat >"$work/broken/etc/systemd/system/fwconfig.service.d/broken.conf" <<'CONF'
[Service]
ExecStartPre=/bin/false
CONF
export FIRMWARE_BASE_DIR=$platform
FIRMWARE_BUILD=$((build + 1)) FIRMWARE_OVERLAY=$work/next \
  bash "$source_tree/firmware/make_image.sh" "$platform/next" "$@"
FIRMWARE_BUILD=$((build + 2)) FIRMWARE_OVERLAY=$work/broken \
  bash "$source_tree/firmware/make_image.sh" "$platform/broken" "$@"
