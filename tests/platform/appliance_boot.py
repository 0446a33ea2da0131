"""What the appliance tests share: the boot of a copy of the image, and the whole interview
answered on whichever console shows it, by what its rows ask."""

import calendar
import os
import re
import time
from pathlib import Path

from firstrun_driver import SECRETS
from machine import BOOT_DEADLINE, Machine, copy_disk

PLATFORM = Path(os.environ.get("PLATFORM_DIR", "/nonexistent"))

ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS
SET_CLOCK = "05/17/2031 13:45:00"
SET_CLOCK_EPOCH = calendar.timegm((2031, 5, 17, 13, 45, 0))
COMPLETED = "Setup interview completed. Press ENTER to continue loading the system."
NOTICE = "The first-boot setup is waiting on tty0."

# What the service manager writes on the console while it boots.
STATUS_LINE = re.compile(r"\[\s*(OK|FAILED|DEPEND|TIME)\s*\]|\bStart(ing|ed) \S|Reached target|"
                         r"A (start|stop) job is running")


class Answers:
    """The interview's answers by the question at the cursor, whatever the number of cards: the
    first card fixed, the others inactive; dates answered in turn, then accepted."""

    def __init__(self, hostname, user, dates=(), on_date=None):
        self.hostname, self.user = hostname, user
        self.dates = list(dates)
        self.on_date = on_date
        self.cards = 0
        self.gateway_asked = self.update_asked = False
        self.dated_at = {}

    def reply(self, row):
        """The answer to the question that row (the cursor's row up to the cursor) ends in, or
        None when it holds no question."""
        fixed = {
            "Enter the hostname for this system: ": self.hostname,
            "Enter the domain name for this system: ": "example.net",
            "Enter a DNS server address: ": "192.168.1.53",
            "Enter an administration password: ": ADMIN_PASSWORD,
            "Enter Timezone: ": "pst",
            "Enter username: ": self.user,
        }
        if row in fixed:
            return fixed[row]
        if row == "Confirm the password: ":
            return UPDATE_PASSWORD if self.update_asked else ADMIN_PASSWORD
        if row == "Enter update password: ":
            self.update_asked = True
            return UPDATE_PASSWORD
        if row == "Enter the default gateway address: ":
            self.gateway_asked = True
            return "192.168.1.254"
        if row == "Enter Address: ":
            if self.gateway_asked:
                return "192.168.1.0/24"
            self.cards += 1
            return "192.168.1.1/24" if self.cards == 1 else ""
        if row.startswith("Time server [") and row.endswith("]: "):
            return ""
        if row == "New date time: ":
            if not self.dates:
                return ""
            date = self.dates.pop(0)
            if self.on_date:
                self.on_date(date)
            self.dated_at[date] = time.monotonic()
            return date
        return None


def drive_interview(read_screen, type_line, answers, timeout=BOOT_DEADLINE + 600):
    """Answers every question until the completion line shows. read_screen() gives (rows, x, y),
    the screen and its cursor; type_line(text) types the text and Enter. A question is answered
    once: the next answer waits until the screen has changed."""
    end = time.monotonic() + timeout
    answered = None
    while True:
        state = read_screen()
        rows, x, y = state
        if any(COMPLETED in row for row in rows):
            return rows
        if state != answered:
            reply = answers.reply(rows[y][:x])
            if reply is not None:
                type_line(reply)
                answered = state
                continue
        if time.monotonic() > end:
            raise AssertionError("the interview did not finish; screen:\n" +
                                 "\n".join(row.rstrip() for row in rows))


def serial_screen(machine):
    """The serial console's screen, once more of the stream is read."""
    def read():
        if machine.eof:
            raise AssertionError(f"the machine ended; console:\n{machine.text()}")
        machine.pump()
        screen = machine.screen
        return tuple(screen.display), screen.cursor.x, screen.cursor.y
    return read


def boot(folder, name, **options):
    disk = folder / f"{name}.img"
    copy_disk(PLATFORM / "disk.img", disk)
    return Machine(PLATFORM, disk, folder / f"{name}.qemu.log", **options), disk


def rtc_epoch(machine):
    """The guest's real-time clock, as its driver reads it (UTC)."""
    date, clock = machine.check("cat /sys/class/rtc/rtc0/date /sys/class/rtc/rtc0/time").split()
    return calendar.timegm(time.strptime(f"{date} {clock}", "%Y-%m-%d %H:%M:%S"))


# The clock, the status lines and the modules: one quiet first boot on the serial console, which
# reboots inside the same QEMU process ------------------------------------------------------------
