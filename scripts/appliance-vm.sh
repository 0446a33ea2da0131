#!/usr/bin/env bash
# Boots the boot test's appliance image in QEMU for a person: the first boot's interview on this
# terminal (the machine's serial console), then the front panel shown live, decoded from QEMU's
# trace of the parallel port by lcdtrace and drawn by panelview.
#
#   scripts/appliance-vm.sh          the machine as it was left the last time (a new one at first)
#   scripts/appliance-vm.sh --fresh  a machine as shipped, so that the interview runs again
#
# It builds what is missing or out of date first: the i386 build, its packages and the image
# (the first time as root: the image's Debian part is downloaded, and the packages are installed
# in a chroot). A machine made from older packages is made anew. APPLIANCE_BUILD_DIR (default
# build/i386) and APPLIANCE_VM_DIR (default BUILD/platform/vm) choose other folders.
#
# eth0 is on QEMU's user network (answer "dhcp" for it: QEMU's own DHCP server gives the lease),
# closed to everything beyond QEMU (restrict=on); this machine's 127.0.0.1:APPLIANCE_SSH_PORT
# (default 2222) and 127.0.0.1:APPLIANCE_HTTPS_PORT (default 8443) are forwarded to the box's ssh
# and https. Those connections reach the box from 10.0.2.2: the administration address to give.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${APPLIANCE_BUILD_DIR:-build/i386}
fresh=false
case "${1:-}" in
  --fresh) fresh=true ;;
  "") ;;
  *) echo "usage: scripts/appliance-vm.sh [--fresh]" >&2; exit 2 ;;
esac
fail() {
  echo "appliance-vm: $*" >&2
  exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset i386 -B "$build"
fi
cmake --build "$build"

# The image is made from the packages that the boot test names: ctest's platform.image knows them.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ctest --test-dir "$build" -R '^platform\.image$' --show-only=json-v1 >"$work/tests.json"
/usr/bin/python3 -c '
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
if len(tests) == 1:
    sys.stdout.write("\0".join(tests[0]["command"]) + "\0")' "$work/tests.json" >"$work/image"
mapfile -d '' image_command <"$work/image"
if [ "${#image_command[@]}" -lt 6 ]; then
  fail "$build has no boot test (an i386 build with qemu-system-i386 makes one)"
fi
platform=${image_command[2]}
debs=("${image_command[@]:4}")
# Packages older than what goes into them are made again.
programs=()
for deb in "${debs[@]}"; do
  name=$(basename "$deb")
  name=${name%%_*}
  if [ -e "$build/$name/$name" ]; then programs+=("$build/$name/$name"); fi
done
for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ] || [ -n "$(find CMakeLists.txt cmake packaging "${programs[@]}" \
    -newer "$deb" -print -quit)" ]; then
    cmake --build "$build" --target package
    break
  fi
done

if ! ls "$platform"/base-*.tar >/dev/null 2>&1; then
  echo "The first run makes the appliance's image: it needs root, and downloads Debian 12 for i386"
  echo "(about 200 MB of packages) into $platform."
  if [ "$(id -u)" -ne 0 ]; then
    fail "run it once as root: sudo scripts/appliance-vm.sh"
  fi
fi
status=0
"${image_command[@]}" || status=$?
if [ "$status" -eq 77 ]; then
  fail "the packages changed and the image must be made again: run it as root"
elif [ "$status" -ne 0 ]; then
  fail "the image could not be made (status $status)"
fi

vm=${APPLIANCE_VM_DIR:-$platform/vm}
mkdir -p "$vm/panel"
# The machine's card is a copy of the firmware image, as flashed; the image's name says its version
# and its key which packages made it.
firmware=$(readlink -f "$platform/firmware.img")
key="${firmware%.img}.key"
if [ -s "$vm/disk.img" ] && [ "$(cat "$vm/disk.key" 2>/dev/null)" != "$(cat "$key")" ]; then
  echo "The image was made again from other packages: a new machine, as shipped."
  fresh=true
fi
if $fresh || [ ! -s "$vm/disk.img" ]; then
  rm -f "$vm/disk.img" "$vm/disk.key"
  cp --sparse=always "$firmware" "$vm/disk.img"
  cp "$key" "$vm/disk.key"
fi
trace=$(realpath "$vm")/trace
rm -f "$trace"
: >"$trace"

ssh_port=${APPLIANCE_SSH_PORT:-2222}
https_port=${APPLIANCE_HTTPS_PORT:-8443}
PYTHONPATH=tests/lib:tests/platform /usr/bin/python3 tests/platform/machine.py "$platform" \
  "$vm/disk.img" "$trace" "$ssh_port" "$https_port" >"$work/command"
mapfile -d '' command <"$work/command"

"$build/tools/lcdtrace/lcdtrace" --follow "$trace" "$vm/panel" &
decoder=$!
viewer=
cleanup() {
  rm -rf "$work"
  kill "$decoder" 2>/dev/null || true
  if [ -n "$viewer" ]; then tmux kill-pane -t "$viewer" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ -n "${TMUX:-}" ]; then
  viewer=$(tmux split-window -d -l 8 -P -F '#{pane_id}' \
    "$build/tools/panelview/panelview $vm/panel")
else
  echo "The front panel: $build/tools/panelview/panelview $vm/panel (in another terminal)."
fi
echo "The panel only shows: its buttons are not wired to the machine."
echo "eth0 is on QEMU's user network: answer dhcp for it. ssh -p $ssh_port admin@127.0.0.1 and"
echo "https://127.0.0.1:$https_port/ reach the box from the administration address 10.0.2.2."
echo "Once the interview is done and the shell is up, reboot boots the machine a second time"
echo "(it asks nothing then); poweroff shuts it down (\"Rebooting...\" on the panel), Ctrl-A X"
echo "ends it at once. Run this again for the machine as it was left, --fresh for one as shipped."
status=0
"${command[@]}" 2>>"$vm/qemu.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "appliance-vm: QEMU ended with status $status; the end of $vm/qemu.log:" >&2
  tail -n 5 "$vm/qemu.log" >&2
  exit "$status"
fi
