"""The man pages: clean for mandoc's checker, and covering what an integrator looks up."""

import re
import subprocess

import pytest

from packages import SOURCE_DIR

PAGES = SOURCE_DIR / "packaging/man"


@pytest.mark.parametrize("page", ["firstrun.8", "panelmon.8", "fwconfig.8", "quarra-config.5",
                                  "statusd.8", "quarra-update.8"])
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
    ("fwconfig.8", ["FWCONFIG_ROOT", "/mnt/quarra/config", "apply --reload", "systemctl reload fwconfig",
                    "fwconfig-baseline.service", "fwconfig.service", "fwconfig-pppoe.service",
                    "eth0 is the outside", "config:LINE: reason", "Ping:", "fixup mms",
                    "/usr/share/fwconfig/baseline.nft", "/mnt/quarra/ssh", "/mnt/quarra/tls/https.key",
                    "HTTPS certificate SHA-256 fingerprint", "PermitRootLogin no",
                    "/run/systemd/network", "Etc/GMT-5"]),
    ("panelmon.8", ["PANELMON_ROOT", "PANELMON_EMULATOR", "SIGTERM", "Rebooting...",
                    "/var/run/panelmon.pid", "/etc/quarra/image_version", "/sbin/reboot",
                    "panelmon.service", "/etc/init.d/panelmon", "CAP_SYS_RAWIO", "0x378"]),
    ("statusd.8", ["STATUSD_ROOT", "--https-port", "--http-port", "--listen", "--check-enabled",
                   "--static-file", "SIGHUP", "/mnt/quarra/config", "/mnt/quarra/tls/https.crt",
                   "/mnt/quarra/tls/https.key", "/etc/quarra/image_version", "/sbin/reboot",
                   "statusd.service", "/etc/init.d/statusd", "CAP_NET_BIND_SERVICE",
                   "http server enable", "TLS 1.2 and 1.3", "SameSite=Strict", "Retry-After",
                   "Sec-Fetch-Site", "Origin", "changes nothing",
                   "try-reload-or-restart", "10 passwords"]),
    ("quarra-update.8", ["UPDATER_ROOT", "--scheduled", "--server", "/mnt/quarra/reginfo",
                         "/mnt/quarra/update-state", "/etc/quarra/update-ca.pem",
                         "/var/cache/quarra-update", "/etc/quarra/image_version", "/usr/bin/rauc",
                         "quarra-update.timer", "quarra-update.service",
                         "quarra-update-boot.service", "UpdateAutoInstall", "RandomizedDelaySec",
                         "SHA256=", "Range", "HTTP 401", "did not come up", "PENDING_BOOT"]),
])
def test_page_covers_its_program(page, words):
    text = rendered(page)
    # firstrun's page also describes the answers file that -A reads.
    # The update client's page also describes the update server's answer.
    extra = {"firstrun.8": ["ANSWERS FILE"], "quarra-update.8": ["UPDATE SERVER"]}.get(page, [])
    assert sections(text) == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", *extra, "FILES",
                              "ENVIRONMENT", "EXIT STATUS", "SIGNALS", "BOOT SERVICES", "SEE ALSO"]
    assert [word for word in words if word not in text] == []


# The configuration file's page: every line of the format, in the order the interview writes
# them, each with what writes it and what it does.
CONFIG_LINES = ["# Brackwall Firewall Configuration File", "config version 2.00", "hostname NAME",
                "hardware autodetect", "domain-name DOMAIN", "name-server ADDRESS",
                "clock timezone NAME", "clock server HOST", "password admin HASH encrypted",
                "password debug HASH encrypted", "interface ethN address SPEC",
                "route 0.0.0.0/0 GATEWAY", "pppoe user USER PASSWORD", "fixup ftp, fixup irc",
                "ssh server enable", "ssh ADDRESS", "http server enable", "http ADDRESS"]


def test_configuration_page_gives_every_line_in_order():
    text = rendered("quarra-config.5")
    assert sections(text) == ["NAME", "SYNOPSIS", "DESCRIPTION", "LINES", "ERRORS", "EXAMPLES",
                              "SEE ALSO"]
    lines = text[text.index("\nLINES\n"):text.index("\nERRORS\n")]
    positions = [lines.find("\n       " + line) for line in CONFIG_LINES]
    assert -1 not in positions, [line for line, at in zip(CONFIG_LINES, positions) if at < 0]
    assert positions == sorted(positions)


def test_reader_page_gives_every_line_and_the_time_zone_table():
    text = rendered("fwconfig.8")
    for line in CONFIG_LINES[2:]:
        if line != "hardware autodetect":
            assert line.split()[0] in text
    # Every zone of the reader's own table stands in the page with its name.
    source = (SOURCE_DIR / "fwconfig/time_zone.cpp").read_text()
    zones = re.findall(r'\{"([A-Z0-9+-]+)", "([A-Za-z/_0-9+-]+)"\}', source)
    assert len(zones) == 31
    table = text[text.index("Time zones"):text.index("Bad input fails closed")]
    for name, zone in zones:
        if re.fullmatch(r"GMT[+-]\d+", name):
            sign = name[3]
            assert f"GMT{sign}1 ... GMT{sign}12" in table
            assert f"Etc/GMT{'-' if sign == '+' else '+'}1 ... Etc/GMT{'-' if sign == '+' else '+'}12" in table
        else:
            assert name in table and zone in table, (name, zone)


def test_every_init_script_a_page_names_is_shipped():
    shipped = {path.name.removesuffix(".in") for path in (SOURCE_DIR / "packaging/init.d").iterdir()}
    for page in PAGES.iterdir():
        if page.suffix in (".5", ".8"):
            named = set(re.findall(r"/etc/init\.d/([\w-]+)", rendered(page.name)))
            assert named <= shipped, (page.name, named - shipped)
