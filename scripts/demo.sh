#!/usr/bin/env bash
# The product on this machine, no hardware needed:
#   1. firstrun interviews you on this terminal against a staged root (stage/firstrun) and writes the
#      configuration file there; the host's clock is never touched.
#   2. panelmon runs on the emulated front panel (stage/panel-emu) with a staged root whose /proc files
#      are this machine's own, and panelview shows the panel: arrow keys, Enter and Escape are the
#      four buttons, q quits (and stops the daemon).
# Usage: scripts/demo.sh [firstrun|panel]   (both, one after the other, when no argument is given)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
what=${1:-all}

if ! command -v cmake >/dev/null || ! /usr/bin/python3 -c 'import pexpect' 2>/dev/null \
   || ! pkg-config --exists ncurses libxcrypt 2>/dev/null; then
  bash scripts/install-deps.sh
fi
cmake --preset default >/dev/null
cmake --build --preset default --target firstrun panelmon panelview

stage=$top/stage
if [ "$what" = all ] || [ "$what" = firstrun ]; then
  root=$stage/firstrun
  rm -rf "$root"
  mkdir -p "$root/mnt/quarra" "$root/usr/config" "$root/proc/bus/pci"
  cp tests/fixtures/firstrun/niclist "$root/usr/config/niclist"
  cp tests/fixtures/firstrun/pci-devices "$root/proc/bus/pci/devices"
  FIRSTRUN_ROOT=$root build/default/firstrun/firstrun || true
  # Shown with the clear-text secrets masked, as the console display of "firstrun -D" does.
  for f in "$root/mnt/quarra/config" "$root/mnt/quarra/reginfo"; do
    if [ -f "$f" ]; then
      echo "--- $f (mode $(stat -c %a "$f"))"
      sed -E -e 's/^(pppoe user [^ ]*) .*/\1 ********/' -e 's/^UPDATE_PASS=.*/UPDATE_PASS=********/' "$f"
    fi
  done
  if [ "$what" = all ]; then read -r -p "Press ENTER to start the front panel demo..." _ || true; fi
fi

if [ "$what" = all ] || [ "$what" = panel ]; then
  root=$stage/panel
  emu=$stage/panel-emu
  rm -rf "$root" "$emu"
  mkdir -p "$root/proc/net" "$root/etc/quarra" "$root/var/run" "$root/sbin" "$emu"
  ln -s /proc/stat "$root/proc/stat"
  ln -s /proc/meminfo "$root/proc/meminfo"
  ln -s /proc/net/dev "$root/proc/net/dev"
  echo "417" > "$root/etc/quarra/image_version"
  printf '#!/bin/sh\necho "reboot requested" > "%s/reboot-requested"\nsleep 3600\n' "$root" > "$root/sbin/reboot"
  chmod +x "$root/sbin/reboot"
  PANELMON_ROOT=$root PANELMON_EMULATOR=$emu build/default/panelmon/panelmon
  pid=$(cat "$root/var/run/panelmon.pid")
  trap 'kill -TERM "$pid" 2>/dev/null || true; pkill -f "$root/sbin/reboot" 2>/dev/null || true' EXIT
  build/default/tools/panelview/panelview "$emu"
fi
