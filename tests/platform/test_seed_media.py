"""Media labelled BRACKWALL that the first boot must not take its answers from: two of them (which
one was meant?), and one whose file system is not the FAT of a seed stick (the kernel would parse
it with another file system's code). Each machine boots a fresh copy of the image with a valid
answers file on its media: the console says why none was taken, and the interview asks.
"""

import re
import subprocess

import pytest

from machine import BOOT_DEADLINE, FIRMWARE, PLATFORM, Machine, copy_disk
from test_provision import answers_file, console_text

FIRST_QUESTION = "Enter the hostname for this system: "
PROVISIONED = "Brackwall configuration written from the answers in"


def fat_stick(folder, name, hostname):
    image = folder / f"{name}.stick"
    source = folder / f"{name}.answers"
    source.write_text(answers_file(hostname))
    subprocess.run(["mkfs.vfat", "-C", "-n", "BRACKWALL", str(image), "2048"], check=True,
                   capture_output=True)
    subprocess.run(["mcopy", "-i", str(image), str(source), "::answers"], check=True)
    return image


def ext4_stick(folder, name, hostname):
    image = folder / f"{name}.stick"
    tree = folder / f"{name}.tree"
    tree.mkdir()
    (tree / "answers").write_text(answers_file(hostname))
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "BRACKWALL", "-d", str(tree), str(image), "4M"],
                   check=True, capture_output=True)
    return image


def media(*images):
    args = []
    for n, image in enumerate(images):
        args += ["-drive", f"file={image},format=raw,if=none,id=seed{n},readonly=on",
                 "-device", f"virtio-blk-pci,drive=seed{n},addr={9 + n}"]
    return args


@pytest.fixture(scope="module")
def boot(tmp_path_factory):
    folder = tmp_path_factory.mktemp("seeds")
    machines, disks = [], []

    def start(name, images):
        disk = folder / f"{name}.img"
        copy_disk(FIRMWARE, disk)
        disks.append(disk)
        machine = Machine(PLATFORM, disk, folder / f"{name}.qemu.log", qemu_args=media(*images))
        machines.append(machine)
        return machine

    yield start, folder
    for machine in machines:
        machine.close()
    for disk in disks:
        disk.unlink(missing_ok=True)


def wait_for_the_interview(machine):
    """The interview's first question, or the sign that answers were taken instead."""
    machine.wait_until(lambda: any(FIRST_QUESTION in row or PROVISIONED in row
                                   for row in machine.lines()),
                       "the interview or the provisioned boot", BOOT_DEADLINE)
    text = console_text(machine)
    assert PROVISIONED not in text, text
    # The helper's line comes before the interview, whose screen may have cleared it: the
    # console's stream holds it.
    return bytes(machine.raw).decode(errors="replace")


@pytest.mark.parametrize("case", ["two-fat", "ext4"])
def test_a_doubtful_medium_gives_no_answers(boot, case):
    start, folder = boot
    if case == "two-fat":
        images = (fat_stick(folder, "one", "fw-one"), fat_stick(folder, "two", "fw-two"))
        refusal = (r"FIRSTRUN: 2 media are labelled BRACKWALL \(/dev/vd[a-z] /dev/vd[a-z]\); "
                   r"no answers taken from any of them\.")
    else:
        images = (ext4_stick(folder, "ext4", "fw-ext4"),)
        refusal = (r"FIRSTRUN: the medium /dev/vd[a-z] labelled BRACKWALL holds a file system of "
                   r"type ext4, not FAT \(vfat\); no answers taken from it\.")
    machine = start(case, images)
    text = wait_for_the_interview(machine)
    assert re.search(refusal, text), text
    assert "cannot be mounted" not in text
    assert PROVISIONED not in text
