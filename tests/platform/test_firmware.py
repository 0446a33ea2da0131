"""The firmware as a deliverable: its size on the card, its version, a root that the running system
never writes, and the same bytes from the same sources (scripts/check-reproducible.sh, which runs
scripts/build-firmware.sh)."""

import os
import subprocess

import pytest

from machine import (BOOT_DEADLINE, CARD_DEVICE, FIRMWARE, PLATFORM, SOURCE, Machine,
                     firmware_layout, manifest_field, overlay_disk, slot_hash)

MIB = 1 << 20


def test_the_card_and_its_slots_fit_a_small_flash_card():
    layout = firmware_layout()
    image_name, image_bytes, _ = manifest_field("image")
    assert int(image_bytes) == FIRMWARE.stat().st_size <= 192 * MIB
    # Two slots of one size, each holding at most 48 MiB; slot B empty until an update.
    assert layout["slot-a"][1] == layout["slot-b"][1] <= 48 * MIB
    _, slot_bytes, _ = manifest_field("slot-a")
    assert int(slot_bytes) <= layout["slot-a"][1]
    # The partitions in card order, none over the next, the card's end the last one's.
    spans = sorted(layout.values())
    assert all(start + size <= following for (start, size), (following, _) in
               zip(spans, spans[1:]))
    assert spans[-1][0] + spans[-1][1] == FIRMWARE.stat().st_size
    # The version is in the file's name and the manifest, and is what the box shows.
    version = manifest_field("version")[0]
    assert image_name == f"brackwall-{version}.img" and FIRMWARE.resolve().name == image_name
    assert version.startswith("2.00.") and 1 <= len(version.removeprefix("2.00.")) <= 11


def test_the_manifest_gives_the_bytes_of_the_image_and_its_slots():
    import hashlib

    _, _, image_sha = manifest_field("image")
    assert hashlib.sha256(FIRMWARE.read_bytes()).hexdigest() == image_sha
    assert slot_hash(FIRMWARE, "slot-a") == manifest_field("slot-a")[0]
    assert slot_hash(FIRMWARE, "slot-b") == manifest_field("slot-b")[0]
    packages = [line.split()[1:] for line in (PLATFORM / "firmware.manifest").read_text()
                .splitlines() if line.startswith("package ")]
    names = {name for name, _, _ in packages}
    assert {"firstrun", "panelmon", "fwconfig", "statusd", "linux-image-686"} <= names


@pytest.fixture(scope="module")
def booted(tmp_path_factory):
    folder = tmp_path_factory.mktemp("firmware")
    disk = overlay_disk(FIRMWARE, folder / "card.qcow2")
    # No interview: the console's shell at once.
    machine = Machine(PLATFORM, disk, folder / "card.qemu.log",
                      append="systemd.mask=firstrun.service")
    machine.wait_shell(BOOT_DEADLINE)
    yield machine, disk
    machine.close()


def test_the_root_is_the_slot_read_only_with_memory_over_it(booted):
    machine, _ = booted
    version = manifest_field("version")[0]
    # The slot the boot loader named, by the card's signature, from the card.
    signature = manifest_field("signature")[0]
    assert f"root=PARTUUID={signature}-02" in machine.check("cat /proc/cmdline")
    assert machine.check("cat /run/firmware/device") == f"{CARD_DEVICE}2"
    source, fstype, options = machine.check(
        "findmnt -n -o SOURCE,FSTYPE,OPTIONS /run/firmware/slot").split()
    assert (source, fstype) == (f"{CARD_DEVICE}2", "squashfs") and "ro" in options.split(",")
    assert machine.check("findmnt -n -o FSTYPE /") == "overlay"
    assert machine.check("findmnt -n -o FSTYPE /run/firmware/memory") == "tmpfs"
    # Writes land in memory; the slot refuses them.
    machine.check("echo written >/etc/written-at-run-time")
    assert machine.check("cat /run/firmware/memory/upper/etc/written-at-run-time") == "written"
    status, output = machine.run("touch /run/firmware/slot/etc/x")
    assert status != 0 and "Read-only file system" in output
    assert machine.check("cat /etc/quarra/image_version") == version.removeprefix("2.00.")
    # What the box must not carry.
    assert machine.run("command -v dpkg apt perl")[0] != 0
    assert machine.check("ls /usr/share/locale /usr/share/man 2>/dev/null | wc -l") == "0"
    assert machine.check("journalctl --header | grep -c '^File path: /run/log/journal/'") != "0"


def test_the_boot_loader_names_no_device_that_another_disk_could_take(booted):
    machine, _ = booted
    # The kernel's command line and the mounts name the card by its signature only.
    assert "/dev/" not in machine.check("cat /proc/cmdline")
    fstab = machine.check("cat /etc/fstab")
    assert f"PARTUUID={manifest_field('signature')[0]}-04 /mnt/quarra ext4" in fstab
    assert "/dev/" not in fstab


@pytest.mark.needs("firmware.img", root=True)
def test_the_same_sources_give_the_same_bytes():
    # One new build beside the boot test's own, from the same packages (as they are: the other
    # files' machines use them) and Debian's part.
    result = subprocess.run(["bash", str(SOURCE / "scripts/check-reproducible.sh"), "--against",
                             str(PLATFORM)], capture_output=True, text=True,
                            env=dict(os.environ, FIRMWARE_BASE_DIR=str(PLATFORM),
                                     FIRMWARE_DEBS=os.environ["PLATFORM_DEBS"]))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "built twice, the same bytes" in result.stdout
