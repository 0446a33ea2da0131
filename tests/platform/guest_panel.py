"""The real panelmon of a booted appliance on the emulated panel (PANELMON_EMULATOR) in the guest,
its buttons pressed and its display read over the console: the screens that QEMU's parallel port
cannot reach, as its buttons are not wired to the machine."""

import base64

import polling
from machine import BOOT_DEADLINE, DEADLINE
from panel_emu import parse_lcd, whole_reading
from panel_screens import SPLASH

PRESS = r"""#!/bin/sh
set -eu
dir=$1
case $2 in enter) byte=e7 ;; escape) byte=c7 ;; up) byte=cf ;; down) byte=ef ;; *) exit 2 ;; esac
seen() {
  tail -c +"$(($1 + 1))" "$dir/trace" | awk -v want="$2" -v at="$1" '
    { at += length($0) + 1 }
    NF == 4 && $2 == "in" && $3 == "379" && length($4) == 2 {
      button = $4 == "e7" || $4 == "c7" || $4 == "cf" || $4 == "ef"
      if ((want == "none" && !button) || $4 == want) { print at; exit }
    }'
}
wait_read() {
  tries=0
  while at=$(seen "$1" "$2"); [ -z "$at" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 2400 ] || { echo "panel-press: no status read $2" >&2; return 1; }
    sleep 0.05
  done
  echo "$at"
}
hold() { printf '%s' "$1" >"$dir/.buttons.tmp"; mv "$dir/.buttons.tmp" "$dir/buttons"; }
start=$(stat -c %s "$dir/trace")
hold "$2
"
at=$(wait_read "$start" "$byte") || { hold ""; exit 1; }
hold ""
wait_read "$at" none >/dev/null
"""


class GuestPanel:
    """The emulated panel of a panelmon run in the guest (PANELMON_EMULATOR=folder), read and
    pressed over the console; what panel_screens needs of panel_emu.Panel."""

    def __init__(self, machine, folder):
        self.machine = machine
        self.folder = folder

    def read_text(self):
        """The guest's lcd file as one whole state of the controller, by the rule of every reader
        (panel_emu.whole_reading): lcd.gen, lcd and lcd.gen again, read in one command on the
        console and read again when a rewrite came between; None while lcd is missing."""
        files = (("before", "lcd.gen"), ("text", "lcd"), ("after", "lcd.gen"))
        command = "; ".join(f"printf '{key}='; base64 -w 0 {self.folder}/{name} 2>/dev/null || "
                            "printf -; echo" for key, name in files)
        for _ in range(20):
            read = dict(line.split("=", 1) for line in self.machine.check(command).splitlines())
            before, text, after = (None if read[key] == "-" else
                                   base64.b64decode(read[key]).decode("ascii", "replace")
                                   for key, _ in files)
            if text is None:
                return None
            whole = whole_reading(before, text, after)
            if whole is not None:
                return whole
        return None

    def read(self):
        text = self.read_text()
        return None if text is None else parse_lcd(text)

    def wait_for(self, predicate, timeout=DEADLINE):
        return polling.wait_for_value(
            self.read, lambda state: state is not None and predicate(state),
            "the guest's panel to reach the state", timeout, interval=0.2)

    def wait_for_rows(self, first, second, timeout=DEADLINE):
        return self.wait_for(lambda state: state.rows == (first, second), timeout)

    def press(self, button):
        self.machine.check(f"sh /run/panel-press {self.folder} {button}")


class GuestDaemon:
    def __init__(self, panel):
        self.panel = panel




def start_guest_panel(machine, folder="/run/panel-emu"):
    """Stops the panel's service (one daemon) and starts panelmon on the emulated panel in folder;
    returns the panel once it shows the splash. The caller ends it with stop_guest_panel."""
    machine.check("systemctl stop panelmon.service")
    machine.check(f"echo {base64.b64encode(PRESS.encode()).decode()} | base64 -d >/run/panel-press"
                  "")
    machine.check(f"mkdir -p {folder} && : >{folder}/trace && : >{folder}/buttons")
    machine.check(f"PANELMON_EMULATOR={folder} /usr/sbin/panelmon")
    panel = GuestPanel(machine, folder)
    panel.wait_for_rows(*SPLASH, timeout=BOOT_DEADLINE)
    return panel


def stop_guest_panel(machine):
    machine.run("kill $(cat /var/run/panelmon.pid)")
