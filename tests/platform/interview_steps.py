"""The boot tests' interview on the machine's three cards and the files it must leave, shared by
the boot-test files."""

from firstrun_driver import HAPPY_ANSWERS, SECRETS, crypt
from machine import BOOT_DEADLINE, DEADLINE

ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS


def answers(hostname, user, date_time=""):
    """The end-to-end tests' whole interview on the machine's three cards (eth0 fixed, eth1
    inactive, eth2 fixed), with its own host name and update user, and the clock set when
    date_time is given (then accepted with an empty answer)."""
    steps = []
    for prompt, answer in HAPPY_ANSWERS:
        if prompt == "Enter the hostname for this system: ":
            answer = hostname
        elif prompt == "Enter username: ":
            answer = user
        elif prompt == "New date time: " and date_time:
            steps.append((prompt, date_time))
        steps.append((prompt, answer))
    return steps


def check_config(data, hostname):
    """The configuration of answers(hostname), line for line; the hash must be the password's."""
    lines = data.decode().split("\n")
    assert lines[-1] == "", "the file must end with a line feed"
    lines = lines[:-1]
    hashed = lines[8].removeprefix("password admin ").removesuffix(" encrypted")
    assert hashed.startswith("$1$") and crypt(ADMIN_PASSWORD, hashed) == hashed, lines[8]
    assert lines == [
        "# Brackwall Firewall Configuration File",
        "config version 2.00",
        f"hostname {hostname}",
        "hardware autodetect",
        "domain-name example.net",
        "name-server 192.168.1.53",
        "clock timezone pst",
        f"clock server {lines[7].removeprefix('clock server ')}",
        f"password admin {hashed} encrypted",
        f"password debug {hashed} encrypted",
        "interface eth0 address 192.168.1.1/24",
        "interface eth2 address 10.0.0.1/255.0.0.0",
        "route 0.0.0.0/0 192.168.1.254",
        "fixup ftp", "fixup irc", "fixup h323", "fixup mms",
        "ssh server enable", "ssh 192.168.1.0/24",
        "http server enable", "http 192.168.1.0/24",
    ]
    assert len(lines[7]) > len("clock server "), "the built-in time server"


def reginfo(user):
    return f"UPDATE_USER={user}\nUPDATE_PASS={UPDATE_PASSWORD}\n".encode()


def drive_interview(machine, steps, deadline=BOOT_DEADLINE):
    """Answers every question; the first waits for the boot."""
    for n, (prompt, answer) in enumerate(steps):
        machine.ask(prompt, answer, deadline if n == 0 else DEADLINE)
