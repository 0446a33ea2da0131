"""The appliance's first boot without a person: answers handed to the machine as a systemd
credential (QEMU's SMBIOS strings) or on a medium labelled BRACKWALL, and a broken answers file
whose errors the console shows before the interview asks what it lacks. Each machine boots a fresh
copy of the image; no key is typed before the login prompt unless the interview asks.
"""

import base64
import hashlib
import subprocess

import pytest

import polling

from expected_config import config_bytes
from firstrun_driver import SECRETS, crypt
from machine import BOOT_DEADLINE, DEADLINE, FIRMWARE, PLATFORM, Machine, copy_disk, wait_for_splash

ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS
ADMIN_HASH = crypt(ADMIN_PASSWORD, "$1$fleet001$")
CREDENTIAL_PATH = "/run/credentials/firstrun.service/firstrun.answers"
SEED_PATH = "/run/firstrun/seed/answers"
COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."


def answers_file(hostname, timezone="pst", eth2="eth2 10.0.0.1/255.0.0.0\n"):
    """A fleet's answers for the machine's three cards (e1000, rtl8139, pcnet), the
    administration password as its hash."""
    return (f"# one box of the fleet\nhostname {hostname}\ndomain example.net\n"
            f"dns-server 192.168.1.53\nadmin-password-hash {ADMIN_HASH}\n"
            f"eth0 192.168.1.1/24\neth1 none\n{eth2}gateway 192.168.1.254\n"
            f"admin-address 192.168.1.0/24\ntimezone {timezone}\ntime-server ntp.example.net\n"
            f"update-user acme\nupdate-password {UPDATE_PASSWORD}\n")


def expected_config(hostname):
    return config_bytes("ntp.example.net", ADMIN_HASH, hostname)


REGINFO = f"UPDATE_USER=acme\nUPDATE_PASS={UPDATE_PASSWORD}\n".encode()


def credential(text):
    """The QEMU arguments that hand text to the guest's service manager as firstrun.answers."""
    encoded = base64.b64encode(text.encode()).decode()
    return ["-smbios", f"type=11,value=io.systemd.credential.binary:firstrun.answers={encoded}"]


def console_text(machine):
    """Everything the console showed, its rows joined at full width: a line longer than the
    console stands in it whole."""
    return "".join(machine.lines())


def read_file(machine, path):
    return base64.b64decode(machine.check(f"base64 -w 0 {path}"))


@pytest.fixture(scope="module")
def boot(tmp_path_factory):
    folder = tmp_path_factory.mktemp("provision")
    machines, disks = [], []

    def start(name, qemu_args=()):
        disk = folder / f"{name}.img"
        copy_disk(FIRMWARE, disk)
        disks.append(disk)
        machine = Machine(PLATFORM, disk, folder / f"{name}.qemu.log",
                          trace=folder / f"{name}.trace", qemu_args=list(qemu_args))
        machine.folder = folder / f"panel-{name}"
        machines.append(machine)
        return machine

    yield start
    for machine in machines:
        machine.close()
    # The logs stay for whoever reads a failure; the disks are half a gigabyte each.
    for disk in disks:
        disk.unlink(missing_ok=True)


def check_provisioned(machine, hostname, source):
    """At the login prompt without a key typed: no question was asked, the files are in place
    and private, the panel is up, and nothing of the source was copied or shown."""
    machine.wait_shell(BOOT_DEADLINE)
    text = console_text(machine)
    assert "Enter the hostname for this system" not in text
    assert f"Brackwall configuration written from the answers in {source}." in text
    assert read_file(machine, "/mnt/quarra/config") == expected_config(hostname)
    assert read_file(machine, "/mnt/quarra/reginfo") == REGINFO
    assert machine.check("stat -c '%a %U' /mnt/quarra/config /mnt/quarra/reginfo").split("\n") \
        == ["600 root", "600 root"]
    # An unattended run leaves no record of its own: the file it was given is that.
    # (ssh and tls: the configuration reader's host keys and certificate.)
    # The reader makes them once the interview has ended: its unit done first.
    machine.wait_unit_done("fwconfig.service")
    assert machine.check("ls -A /mnt/quarra").split() == ["config", "lost+found", "reginfo", "ssh",
                                                          "tls"]
    assert machine.check("systemctl show -P Result firstrun.service") == "success"
    assert machine.check("systemctl is-active panelmon.service") == "active"
    wait_for_splash(machine.trace, machine.folder)
    for secret in SECRETS:
        assert secret.encode() not in machine.raw


def test_a_credential_provisions_the_first_boot_without_a_keystroke(boot):
    machine = boot("credential", credential(answers_file("fw-cred")))
    check_provisioned(machine, "fw-cred", CREDENTIAL_PATH)
    # The credential lives only in the service's own credential folder, gone with the service.
    assert machine.run(f"test -e {CREDENTIAL_PATH}")[0] != 0


def test_a_labelled_medium_provisions_the_first_boot_and_stays_unwritten(boot, tmp_path):
    seed = tmp_path / "seed.img"
    source = tmp_path / "answers"
    source.write_text(answers_file("fw-seed"))
    subprocess.run(["mkfs.vfat", "-C", "-n", "BRACKWALL", str(seed), "2048"], check=True,
                   capture_output=True)
    subprocess.run(["mcopy", "-i", str(seed), str(source), "::answers"], check=True)
    before = hashlib.sha256(seed.read_bytes()).hexdigest()
    machine = boot("seed", ["-drive", f"file={seed},format=raw,if=none,id=seed",
                            "-device", "virtio-blk-pci,drive=seed,addr=9"])
    check_provisioned(machine, "fw-seed", SEED_PATH)
    # Mounted for the unit's run only, and read-only: not even FAT's dirty flag was written.
    assert machine.check("findmnt -n /run/firstrun/seed || echo unmounted") == "unmounted"
    assert machine.run("test -e /run/firstrun")[0] != 0
    machine.type("poweroff\r")
    machine.wait_exit(BOOT_DEADLINE)
    assert hashlib.sha256(seed.read_bytes()).hexdigest() == before


def test_a_broken_file_shows_its_errors_then_the_interview_asks(boot):
    broken = answers_file("fw-broken", timezone="CET", eth2="")
    machine = boot("broken", credential(broken))
    machine.wait_question("Enter Address: ", BOOT_DEADLINE)
    text = console_text(machine)
    timezone_line = 10
    for line in (f"{CREDENTIAL_PATH}:{timezone_line}: timezone: You must supply a valid timezone.",
                 f"{CREDENTIAL_PATH}: eth2: missing: the machine's card eth2 (driver pcnet32) "
                 "has no answer",
                 f"The questions that {CREDENTIAL_PATH} does not answer follow."):
        assert line in text, line
    assert "Network interface: eth2" in text
    machine.type("10.0.0.1/255.0.0.0\r")
    machine.ask("Enter Timezone: ", "pst")
    machine.wait_for_text(COMPLETION)
    text = console_text(machine)
    for prompt in ("Enter the hostname for this system", "Enter an administration password",
                   "Enter the default gateway address", "Enter username"):
        assert prompt not in text, prompt
    machine.type("\r")
    machine.wait_shell()
    assert read_file(machine, "/mnt/quarra/config") == expected_config("fw-broken")
    assert read_file(machine, "/mnt/quarra/reginfo") == REGINFO
    # The console took part: the run leaves its record, private, the hash as the file gave it.
    record = read_file(machine, "/mnt/quarra/answers").decode()
    assert f"\nadmin-password-hash {ADMIN_HASH}\n" in record
    assert "\ntimezone pst\n" in record and "\neth2 10.0.0.1/255.0.0.0\n" in record
    assert machine.check("stat -c '%a' /mnt/quarra/answers") == "600"
    assert machine.check("systemctl is-active panelmon.service") == "active"
    for secret in SECRETS:
        assert secret.encode() not in machine.raw
