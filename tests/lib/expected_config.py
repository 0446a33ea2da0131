"""The configuration file that the tests' whole interview (interview.HAPPY_ANSWERS, with its own
host name where a test gives one) must leave, line for line: the one statement of it that the
interview's tests on this machine and the boot tests compare with."""

from interview import ADMIN_PASSWORD

# The three cards of the fixtures and of the boot test's machine: eth0 fixed, eth1 inactive, eth2
# fixed, and the default route.
HAPPY_INTERFACES = ["interface eth0 address 192.168.1.1/24",
                    "interface eth2 address 10.0.0.1/255.0.0.0",
                    "route 0.0.0.0/0 192.168.1.254"]


def config_lines(time_server, admin_hash, interfaces=HAPPY_INTERFACES, hostname="fw1",
                 admin_address="192.168.1.0/24"):
    """The file's lines, without line feeds: the interview's answers with the time server and
    the administration password's hash given, interfaces the lines between the passwords and
    the fixups (the cards' addresses, the route, a PPPoE account)."""
    return ["# Brackwall Firewall Configuration File",
            "config version 2.00",
            f"hostname {hostname}",
            "hardware autodetect",
            "domain-name example.net",
            "name-server 192.168.1.53",
            "clock timezone pst",
            "clock server " + time_server,
            f"password admin {admin_hash} encrypted",
            f"password debug {admin_hash} encrypted",
            *interfaces,
            "fixup ftp",
            "fixup irc",
            "fixup h323",
            "fixup mms",
            "ssh server enable",
            "ssh " + admin_address,
            "http server enable",
            "http " + admin_address]


def config_bytes(time_server, admin_hash, hostname="fw1"):
    """The whole file as written."""
    return "".join(line + "\n" for line in config_lines(time_server, admin_hash,
                                                         hostname=hostname)).encode()


def check_config(data, hostname, crypt):
    """data (bytes) is the file of the whole interview with hostname, whatever the built-in time
    server; its hash must be the administration password's (crypt: the C library's crypt())."""
    lines = data.decode().split("\n")
    assert lines[-1] == "", "the file must end with a line feed"
    lines = lines[:-1]
    hashed = lines[8].removeprefix("password admin ").removesuffix(" encrypted")
    assert hashed.startswith("$1$") and crypt(ADMIN_PASSWORD, hashed) == hashed, lines[8]
    time_server = lines[7].removeprefix("clock server ")
    assert lines == config_lines(time_server, hashed, hostname=hostname)
    assert time_server, "the built-in time server"
