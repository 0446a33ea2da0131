#!/usr/bin/env bash
# The product on this machine, no hardware needed:
#   1. firstrun interviews you on this terminal against a staged root (stage/firstrun) and writes the
#      configuration file there; the host's clock is never touched.
#      As on the appliance's console, Ctrl-C, Ctrl-D, Ctrl-\ and Ctrl-Z are typed into the answer;
#      Ctrl-] ends the interview (the bottom row says so), as a console that goes away would.
#   2. panelmon runs on the emulated front panel (stage/panel-emu) with a staged root whose /proc files
#      are this machine's own, and panelview shows the panel: arrow keys, Enter and Escape are the
#      four buttons, q quits (and stops the daemon).
# It builds the default preset unless FIRSTRUN_BIN, PANELMON_BIN and PANELVIEW_BIN name the programs.
set -euo pipefail
usage="usage: scripts/demo.sh [firstrun|panel]   (both, one after the other, when none is given)"
what=${1:-all}
case "$what" in
  all|firstrun|panel) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then echo "$usage" >&2; exit 2; fi
cd "$(dirname "$0")/.."
top=$PWD

if [ -z "${FIRSTRUN_BIN:-}" ] || [ -z "${PANELMON_BIN:-}" ] || [ -z "${PANELVIEW_BIN:-}" ]; then
  if ! command -v cmake >/dev/null || ! /usr/bin/python3 -c 'import pexpect' 2>/dev/null \
     || ! pkg-config --exists ncurses libxcrypt 2>/dev/null; then
    bash scripts/install-deps.sh
  fi
  cmake --preset default >/dev/null
  cmake --build --preset default --target firstrun panelmon panelview
  FIRSTRUN_BIN=$top/build/default/firstrun/firstrun
  PANELMON_BIN=$top/build/default/panelmon/panelmon
  PANELVIEW_BIN=$top/build/default/tools/panelview/panelview
fi

stage=${DEMO_STAGE:-$top/stage}   # DEMO_STAGE: another folder for the staged roots
if [ "$what" = all ] || [ "$what" = firstrun ]; then
  root=$stage/firstrun
  rm -rf "$root"
  mkdir -p "$root/mnt/quarra" "$root/usr/config" "$root/proc/bus/pci"
  cp tests/fixtures/firstrun/niclist "$root/usr/config/niclist"
  cp tests/fixtures/firstrun/pci-devices "$root/proc/bus/pci/devices"
  # Ended with Ctrl-] or by a failure (its FIRSTRUN: line says which), the demo goes on.
  FIRSTRUN_ROOT=$root /usr/bin/python3 scripts/demo_console.py "$FIRSTRUN_BIN" || true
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
  PANELMON_ROOT=$root PANELMON_EMULATOR=$emu "$PANELMON_BIN"
  pid=$(cat "$root/var/run/panelmon.pid")
  trap 'kill -TERM "$pid" 2>/dev/null || true; pkill -f "$root/sbin/reboot" 2>/dev/null || true' EXIT
  "$PANELVIEW_BIN" "$emu"
fi
