#!/usr/bin/env bash
# Boots the boot test's appliance image in QEMU for a person: the first boot's interview on this
# terminal (the machine's serial console), then the front panel shown live, decoded from QEMU's
# trace of the parallel port by lcdtrace and drawn by panelview.
#
#   scripts/appliance-vm.sh          the machine as it was left the last time (a new one at first)
#   scripts/appliance-vm.sh --fresh  a machine as shipped, so that the interview runs again
#
# Ctrl-A X ends the machine at once; "poweroff" in its shell shuts it down cleanly ("Rebooting..."
# on the panel). In tmux the panel gets a pane of its own; elsewhere the script says which command
# shows it in another terminal. Needs the i386 build with its packages and the image that the boot
# test builds (ctest --preset i386 -L platform); the script makes whatever is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/i386
platform=$build/platform
vm=$platform/vm
fresh=false
case "${1:-}" in
  --fresh) fresh=true ;;
  "") ;;
  *) echo "usage: scripts/appliance-vm.sh [--fresh]" >&2; exit 2 ;;
esac

if [ ! -s "$platform/disk.img" ]; then
  cmake --preset i386 >/dev/null
  cmake --build --preset i386
  cmake --build --preset i386 --target package
  ctest --preset i386 -R '^platform\.image$' --output-on-failure
fi
if [ ! -x "$build/tools/lcdtrace/lcdtrace" ] || [ ! -x "$build/tools/panelview/panelview" ]; then
  cmake --build --preset i386 --target lcdtrace panelview
fi

mkdir -p "$vm/panel"
if $fresh || [ ! -s "$vm/disk.img" ]; then
  cp --sparse=always "$platform/disk.img" "$vm/disk.img"
fi
trace=$(realpath "$vm")/trace
rm -f "$trace"
: >"$trace"

"$build/tools/lcdtrace/lcdtrace" --follow "$trace" "$vm/panel" &
decoder=$!
viewer=
if [ -n "${TMUX:-}" ]; then
  viewer=$(tmux split-window -d -l 8 -P -F '#{pane_id}' "$build/tools/panelview/panelview $vm/panel")
else
  echo "The front panel: $build/tools/panelview/panelview $vm/panel (in another terminal)"
fi
cleanup() {
  kill "$decoder" 2>/dev/null || true
  if [ -n "$viewer" ]; then tmux kill-pane -t "$viewer" 2>/dev/null || true; fi
}
trap cleanup EXIT

mapfile -d '' command < <(/usr/bin/python3 tests/platform/machine.py "$platform" "$vm/disk.img" \
  "$trace")
"${command[@]}" 2>>"$vm/qemu.log"
