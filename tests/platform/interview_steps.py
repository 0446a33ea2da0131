"""The boot tests' interview on the machine's three cards and the files it must leave, shared by
the boot-test files."""

import expected_config
import interview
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
    expected_config.check_config(data, hostname, crypt)


def reginfo(user):
    return f"UPDATE_USER={user}\nUPDATE_PASS={UPDATE_PASSWORD}\n".encode()


def drive_interview(machine, steps, deadline=BOOT_DEADLINE):
    """Answers every question on the machine's serial console; the first waits for the boot."""
    interview.drive_interview(machine.cursor_screen, machine.type_line,
                              interview.Steps(steps, machine.asked), first_timeout=deadline,
                              timeout=DEADLINE)
