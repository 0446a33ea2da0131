"""The man pages: clean for mandoc's checker, and covering what an integrator looks up."""

import re
import subprocess

import pytest

from packages import SOURCE_DIR

PAGES = SOURCE_DIR / "packaging/man"


@pytest.mark.parametrize("page", ["firstrun.8", "panelmon.8", "statusd.8"])
def test_mandoc_lint_is_clean(page):
    result = subprocess.run(["mandoc", "-Tlint", "-Wall", str(PAGES / page)], capture_output=True,
                            text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


def rendered(page):
    text = subprocess.run(["mandoc", "-Tascii", "-Ios=Brackwall", str(PAGES / page)], check=True,
                          capture_output=True, text=True).stdout
    return re.sub(".\b", "", text)  # bold and underline are overstruck characters


def sections(text):
    return [line for line in text.splitlines() if line and not line[0].isspace()][1:-1]


@pytest.mark.parametrize("page, words", [
    ("firstrun.8", ["-F", "-D", "FIRSTRUN_ROOT", "TERM", "/mnt/quarra/config", "/mnt/quarra/reginfo",
                    "/usr/config/niclist", "/proc/bus/pci/devices", "firstrun.service",
                    "/etc/init.d/firstrun", "CAP_SYS_TIME", "-A", "--no-ask",
                    "/mnt/quarra/answers", "firstrun.answers", "BRACKWALL",
                    "Provisioning a fleet"]),
    ("panelmon.8", ["PANELMON_ROOT", "PANELMON_EMULATOR", "SIGTERM", "Rebooting...",
                    "/var/run/panelmon.pid", "/etc/quarra/image_version", "/sbin/reboot",
                    "panelmon.service", "/etc/init.d/panelmon", "CAP_SYS_RAWIO", "0x378"]),
    ("statusd.8", ["STATUSD_ROOT", "--https-port", "--http-port", "--listen", "--check-enabled",
                   "SIGHUP", "/mnt/quarra/config", "/mnt/quarra/tls/https.crt",
                   "/mnt/quarra/tls/https.key", "/etc/quarra/image_version", "/sbin/reboot",
                   "statusd.service", "/etc/init.d/statusd", "CAP_NET_BIND_SERVICE",
                   "http server enable", "TLS 1.2 and 1.3", "SameSite=Strict", "Retry-After"]),
])
def test_page_covers_its_program(page, words):
    text = rendered(page)
    # firstrun's page also describes the answers file that -A reads.
    extra = ["ANSWERS FILE"] if page == "firstrun.8" else []
    assert sections(text) == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", *extra, "FILES",
                              "ENVIRONMENT", "EXIT STATUS", "SIGNALS", "BOOT SERVICES", "SEE ALSO"]
    assert [word for word in words if word not in text] == []
