#!/usr/bin/env bash
# Builds the source package and one architecture's binary packages with dpkg-buildpackage, from a
# copy of this checkout's files (tracked ones and new ones that git does not ignore, as they are
# now), so that dpkg-buildpackage's results stay inside OUT instead of the checkout's parent.
#
#   scripts/build-packages.sh [ARCH [OUT]]
#
# ARCH: the build machine's own (the default) or i386, the appliance's, built with Debian's cross
# toolchain. OUT (default build/packages/ARCH) is emptied and receives the .dsc with its tarball,
# firstrun, panelmon, fwconfig and their -dbgsym packages, the .buildinfo and the .changes.
# The file times inside the packages are those of the last commit (SOURCE_DATE_EPOCH, unless set),
# so the same commit gives the same bytes. Build-time settings are passed as environment variables
# of their own names (SupportPhone="+44 20 7946 0000" ...); DEB_BUILD_OPTIONS as always (nocheck
# skips the unit tests, parallel=N; the machine's core count unless given).
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build_arch=$(dpkg --print-architecture)
arch=${1:-$build_arch}
out=${2:-$source/build/packages/$arch}
if [ $# -gt 2 ]; then
  echo "usage: scripts/build-packages.sh [ARCH [OUT]]" >&2
  exit 2
fi
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "build-packages: $source is not a git checkout; in an unpacked source package run" \
    "dpkg-buildpackage there" >&2
  exit 1
fi

name=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
    echo "build-packages: $source has no commit to take the packages' file times from" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
esac

mkdir -p "$out"
out=$(realpath "$out")
case "$source/" in
  "$out/"*) echo "build-packages: $out would hold the source itself" >&2; exit 1 ;;
esac
# Emptied only when it is empty already or holds an earlier run's results.
if [ -n "$(ls -A "$out")" ] && [ ! -e "$out/.build-packages" ]; then
  echo "build-packages: $out holds other files; give an empty or new folder" >&2
  exit 1
fi
find "$out" -mindepth 1 -delete
touch "$out/.build-packages"
tree="$out/$name-$version"
mkdir "$tree"

# Files deleted but not yet committed are left out, as they are absent from the tree.
list="$out/.files"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' path; do
    if [ -e "$source/$path" ] || [ -L "$source/$path" ]; then printf '%s\0' "$path"; fi
  done >"$list"
# Every copied file dated at the commit: files a checkout has not touched in a while would
# otherwise carry their own older times into the packages.
tar -C "$source" --null --no-recursion -T "$list" --mtime="@$SOURCE_DATE_EPOCH" -cf - |
  tar -C "$tree" -xf -
rm -f "$list"

options=(-us -uc)
if [ "$arch" != "$build_arch" ]; then options+=(-a "$arch"); fi
echo "build-packages: $name $version for $arch in $out (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH," \
  "DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS)"
(cd "$tree" && dpkg-buildpackage "${options[@]}")
rm -rf "$tree"
ls -1 "$out"
