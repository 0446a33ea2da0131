"""scripts/appliance-vm.sh as a person starts it, through a real terminal: it says what the
machine is, boots it to the first question and ends with QEMU (Ctrl-A X); a machine made from
other packages is made anew; a machine that cannot start ends the script with QEMU's status
and its reason. Its forwarded ports (to the box's ssh and https on QEMU's user network) are free
ports of this machine's loopback, so that two runs or another server of this machine never meet."""

import os
import socket

import pexpect
import pytest

from machine import BOOT_DEADLINE, BUILD, DEADLINE, PLATFORM, SOURCE

pytestmark = pytest.mark.needs("disk.img", root=True)

TITLE = "Brackwall initial configuration generator"
CTRL_A = "\x01"


@pytest.fixture(scope="module")
def vm(tmp_path_factory):
    return tmp_path_factory.mktemp("vm")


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
    child.expect_exact("build_image: disk image is current")
    child.expect_exact("The panel only shows: its buttons are not wired to the machine.")
    child.expect_exact("reboot boots the machine a second time")
    child.expect_exact(TITLE, timeout=BOOT_DEADLINE)
    assert end_machine(child) == 0
    assert (vm / "disk.key").read_text() == (PLATFORM / "disk.key").read_text()
    assert (vm / "disk.img").exists() and (vm / "disk.quarra.qcow2").exists()


def test_a_machine_from_other_packages_is_made_anew_and_a_second_one_on_it_fails(vm):
    (vm / "disk.key").write_text("made from older packages\n")
    child = start(vm)
    child.expect_exact("The image was made again from other packages: a new machine, as shipped.")
    child.expect_exact(TITLE, timeout=BOOT_DEADLINE)
    assert (vm / "disk.key").read_text() == (PLATFORM / "disk.key").read_text()
    try:
        # The same machine twice: QEMU refuses the disk that the first one holds.
        second = start(vm)
        second.expect_exact("appliance-vm: QEMU ended with status 1")
        second.expect("lock")
        assert wait_end(second) == 1
    finally:
        assert end_machine(child) == 0
