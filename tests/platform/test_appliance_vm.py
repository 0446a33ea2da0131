"""scripts/appliance-vm.sh as a person starts it, through a real terminal: it says what the
machine is, boots it to the first question and ends with QEMU (Ctrl-A X); a machine made from
other packages is made anew; a machine that cannot start ends the script with QEMU's status
and its reason. Its forwarded ports (to the box's ssh and https on QEMU's user network) are free
ports of this machine's loopback, so that two runs or another server of this machine never meet;
eth0 takes the lease of QEMU's DHCP server, and the administrator logs in through the forwarded
ssh port from the address that the script names."""

import os
import re
import socket
import subprocess

import pexpect
import pytest

import polling
from firstrun_driver import SECRETS
from machine import BOOT_DEADLINE, BUILD, DEADLINE, PLATFORM, SOURCE

pytestmark = pytest.mark.needs("firmware.img", root=True)

TITLE = "Brackwall initial configuration generator"
CTRL_A = "\x01"


@pytest.fixture(scope="module")
def vm(tmp_path_factory):
    return tmp_path_factory.mktemp("vm")


def firmware_key():
    """The key file of the image that firmware.img names: which packages made it."""
    image = (PLATFORM / "firmware.img").resolve()
    return image.with_suffix(".key")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(vm, *args, **env_more):
    env = {key: value for key, value in os.environ.items() if key != "TMUX"}
    env.update(APPLIANCE_BUILD_DIR=str(BUILD), APPLIANCE_VM_DIR=str(vm), TERM="xterm",
               APPLIANCE_SSH_PORT=str(free_port()), APPLIANCE_HTTPS_PORT=str(free_port()))
    env.update(env_more)
    child = pexpect.spawn("bash", [str(SOURCE / "scripts/appliance-vm.sh"), *args], cwd=str(SOURCE),
                          env=env, dimensions=(24, 80), timeout=DEADLINE, encoding="utf-8",
                          codec_errors="replace")
    child.logfile_read = open(vm / "script.log", "a")
    return child


def wait_end(child):
    child.expect(pexpect.EOF, timeout=DEADLINE)
    child.close()
    return child.exitstatus


def end_machine(child):
    child.send(CTRL_A + "x")
    return wait_end(child)


def test_boots_to_the_interview_says_what_it_is_and_ends_with_the_machine(vm):
    child = start(vm, "--fresh")
    # The packages that the boot test's image was made from: the machines beside must keep it.
    child.expect_exact("make_image: ")
    child.expect_exact(" is current")
    child.expect_exact("The panel only shows: its buttons are not wired to the machine.")
    child.expect_exact("reboot boots the machine a second time")
    child.expect_exact(TITLE, timeout=BOOT_DEADLINE)
    assert end_machine(child) == 0
    assert (vm / "disk.key").read_text() == firmware_key().read_text()
    assert (vm / "disk.img").exists()


def test_a_machine_from_other_packages_is_made_anew_and_a_second_one_on_it_fails(vm):
    (vm / "disk.key").write_text("made from older packages\n")
    child = start(vm)
    child.expect_exact("The image was made again from other packages: a new machine, as shipped.")
    child.expect_exact(TITLE, timeout=BOOT_DEADLINE)
    assert (vm / "disk.key").read_text() == firmware_key().read_text()
    try:
        # The same machine twice: QEMU refuses the disk that the first one holds.
        second = start(vm)
        second.expect_exact("appliance-vm: QEMU ended with status 1")
        second.expect("lock")
        assert wait_end(second) == 1
    finally:
        assert end_machine(child) == 0


def test_eth0_on_the_user_network_and_ssh_forwarded_from_the_loopback(vm):
    admin_password, update_password = SECRETS
    ssh_port, https_port = free_port(), free_port()
    child = start(vm, "--fresh", APPLIANCE_SSH_PORT=str(ssh_port),
                  APPLIANCE_HTTPS_PORT=str(https_port))
    try:
        child.expect(r"reach the box from the administration address (\d+\.\d+\.\d+\.\d+)\.")
        admin_address = child.match[1]
        assert admin_address == "10.0.2.2"
        child.expect_exact(TITLE, timeout=BOOT_DEADLINE)
        for prompt, answer in [
                ("Enter the hostname for this system: ", "vmbox"),
                ("Enter the domain name for this system: ", "example.net"),
                ("Enter a DNS server address: ", "10.0.2.3"),
                ("Enter an administration password: ", admin_password),
                ("Confirm the password: ", admin_password),
                ("Enter Address: ", "dhcp"), ("Enter Address: ", ""), ("Enter Address: ", ""),
                ("Enter Address: ", admin_address),
                ("Enter Timezone: ", "utc"), ("Time server [", ""), ("New date time: ", ""),
                ("Enter username: ", "acme"), ("Enter update password: ", update_password),
                ("Confirm the password: ", update_password)]:
            child.expect_exact(prompt)
            child.send(answer + "\r")
        child.expect_exact("Setup interview completed.")
        child.send("\r")
        child.expect_exact("root@vmbox:~# ", timeout=BOOT_DEADLINE)

        # The lease of QEMU's DHCP server, asked for until it is there. A restricted user
        # network offers no router: the administration address is on the card's own network.
        child.send("for n in $(seq 120); do ip -4 -o addr show dev eth0 | grep -q inet && break; "
                   "sleep 1; done; ip -4 -o addr show dev eth0; echo routes:; ip -4 route\r")
        child.expect(r"inet 10\.0\.2\.15/24")
        child.expect_exact("routes:")

        # Forwarded from the loopback only.
        listening = subprocess.run(["ss", "-Hltn", f"sport = :{ssh_port}"], check=True,
                                   capture_output=True, text=True).stdout.split()
        assert f"127.0.0.1:{ssh_port}" in listening and f"0.0.0.0:{ssh_port}" not in listening, \
            listening

        # The administrator's login through it, once the box's ssh server answers.
        tried = []

        def asked_for_the_password():
            login = pexpect.spawn("ssh", ["-p", str(ssh_port), "-o", "StrictHostKeyChecking=no",
                                          "-o", "UserKnownHostsFile=/dev/null", "-o",
                                          "PubkeyAuthentication=no", "-o", "ConnectTimeout=20",
                                          "admin@127.0.0.1", "id -un; hostname"],
                                  timeout=DEADLINE, encoding="utf-8")
            tried[:] = [login]
            if login.expect(["assword:", pexpect.EOF]) == 0:
                return login
            login.close()
            return None

        login = polling.wait_until(asked_for_the_password, "the ssh server through the port",
                                   BOOT_DEADLINE, interval=2,
                                   seen=lambda: f"ssh said: {tried[0].before if tried else ''}")
        login.sendline(admin_password)
        login.expect(pexpect.EOF)
        login.close()
        assert login.exitstatus == 0, login.before
        assert re.search(r"^admin\r?\nvmbox\r?$", login.before, re.M), login.before
    finally:
        assert end_machine(child) == 0
