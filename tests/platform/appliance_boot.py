"""What the appliance tests share: the boot of a copy of the image, the clock, and the interview's
answers by what its rows ask (interview.Answers), on whichever console shows it."""

import calendar
import re
import time

from interview import COMPLETED, Answers  # noqa: F401 (the tests' own)
from machine import FIRMWARE, PLATFORM, Machine, copy_disk

SET_CLOCK = "05/17/2031 13:45:00"
SET_CLOCK_EPOCH = calendar.timegm((2031, 5, 17, 13, 45, 0))
NOTICE = "The first-boot setup is waiting on tty0."

# What the service manager writes on the console while it boots.
STATUS_LINE = re.compile(r"\[\s*(OK|FAILED|DEPEND|TIME)\s*\]|\bStart(ing|ed) \S|Reached target|"
                         r"A (start|stop) job is running")


def boot(folder, name, **options):
    disk = folder / f"{name}.img"
    copy_disk(FIRMWARE, disk)
    return Machine(PLATFORM, disk, folder / f"{name}.qemu.log", **options), disk


def rtc_epoch(machine):
    """The guest's real-time clock, as its driver reads it (UTC)."""
    date, clock = machine.check("cat /sys/class/rtc/rtc0/date /sys/class/rtc/rtc0/time").split()
    return calendar.timegm(time.strptime(f"{date} {clock}", "%Y-%m-%d %H:%M:%S"))

