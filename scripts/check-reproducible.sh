#!/usr/bin/env bash
# Builds the firmware twice from the same sources and compares every byte of the two (image,
# manifest, bmap, slot); exits 1 on the first difference, naming it.
#
#   scripts/check-reproducible.sh                 two new builds, in a temporary folder
#   scripts/check-reproducible.sh --against DIR   one new build against the firmware in DIR
#                                                 (the boot test's build/i386/platform, say)
set -euo pipefail
cd "$(dirname "$0")/.."
against=
case "${1:-}" in
  --against) against=$(realpath "${2:?usage: check-reproducible.sh [--against DIR]}") ;;
  "") ;;
  *) echo "usage: scripts/check-reproducible.sh [--against DIR]" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$against" ]; then
  bash scripts/build-firmware.sh "$work/first" >/dev/null
  against=$work/first
fi
bash scripts/build-firmware.sh "$work/second" >/dev/null
name=$(basename "$(readlink -f "$work/second/firmware.img")" .img)
status=0
for suffix in img manifest bmap slot; do
  if ! cmp "$against/$name.$suffix" "$work/second/$name.$suffix"; then
    echo "check-reproducible: $name.$suffix differs between the two builds" >&2
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "check-reproducible: $name built twice, the same bytes" \
    "($(sha256sum "$work/second/$name.img" | cut -c1-16)...)"
fi
exit $status
