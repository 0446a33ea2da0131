"""Updates of the firmware on a running box, from bundles on a stick (no network): the next
version installed into the other slot and booted, the configuration and the box's keys byte for
byte as they were; bundles that must be refused (another key's, a cut one) change nothing; a new
slot that never comes up good gives way to the old one after its tries, which then says which
version failed. The next versions are built by build_next.sh (ctest's platform.next_images)."""

import base64
import subprocess

import pytest

from machine import (BOOT_DEADLINE, DEADLINE, FIRMWARE, PLATFORM, Machine, manifest_field,
                     overlay_disk)
from test_provision import REGINFO, answers_file, credential, expected_config

pytestmark = pytest.mark.needs("firmware.img", "next/firmware.raucb", "broken/firmware.raucb")

# What must outlive an update, byte for byte.
KEPT = ("config", "reginfo", "ssh/ssh_host_ed25519_key", "ssh/ssh_host_ed25519_key.pub",
        "ssh/ssh_host_ecdsa_key", "ssh/ssh_host_ecdsa_key.pub", "tls/https.crt", "tls/https.key")


def version_of(folder):
    return manifest_field("version", PLATFORM / folder / "firmware.manifest")[0]


def other_key_bundle(folder):
    """The next version's root, signed by a key that is not the maker's."""
    work = folder / "other-key"
    work.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=not the maker", "-keyout", str(work / "key.pem"), "-out",
                    str(work / "cert.pem")], check=True, capture_output=True)
    content = work / "content"
    content.mkdir()
    subprocess.run(["cp", str((PLATFORM / "next/firmware.slot").resolve()),
                    str(content / "rootfs.img")], check=True)
    (content / "manifest.raucm").write_text(
        f"[update]\ncompatible=brackwall-i386\nversion={version_of('next')}\n\n"
        "[bundle]\nformat=verity\n\n[image.rootfs]\nfilename=rootfs.img\n")
    bundle = work / "other.raucb"
    subprocess.run(["rauc", "bundle", f"--cert={work / 'cert.pem'}", f"--key={work / 'key.pem'}",
                    str(content), str(bundle)], check=True, capture_output=True)
    return bundle


def stick(folder):
    """A FAT stick with the bundles: the next, the broken one, another key's, a cut one."""
    image = folder / "stick.img"
    subprocess.run(["mkfs.vfat", "-C", "-n", "UPDATES", str(image), str(160 * 1024)], check=True,
                   capture_output=True)
    nxt = (PLATFORM / "next/firmware.raucb").resolve()
    cut = folder / "cut.raucb"
    with open(nxt, "rb") as whole, open(cut, "wb") as part:
        part.write(whole.read(nxt.stat().st_size // 2))
    files = {"next.raucb": nxt, "broken.raucb": (PLATFORM / "broken/firmware.raucb").resolve(),
             "other.raucb": other_key_bundle(folder), "cut.raucb": cut}
    for name, path in files.items():
        subprocess.run(["mcopy", "-i", str(image), str(path), f"::/{name}"], check=True,
                       env={"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"})
    return image


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    folder = tmp_path_factory.mktemp("update")
    disk = overlay_disk(FIRMWARE, folder / "card.qcow2")
    args = credential(answers_file("fw-update")) + [
        "-drive", f"file={stick(folder)},format=raw,if=none,id=stick",
        "-device", "virtio-blk-pci,drive=stick,addr=0x9"]
    # The reboots stay in the one QEMU process, as a box's own reboot.
    machine = Machine(PLATFORM, disk, folder / "box.qemu.log", qemu_args=args, reboot=True,
                      slots_kept=False, memory=640)
    machine.wait_shell(BOOT_DEADLINE)
    yield machine
    machine.close()


def kept(machine):
    return {name: machine.check(f"sha256sum /mnt/quarra/{name}").split()[0] for name in KEPT}


def good(machine):
    """The running slot has been marked good (the firewall is up)."""
    assert machine.wait_unit_done("brackwall-mark-good.service") == "active"
    slot = machine.check("/usr/lib/brackwall/boot-slots get-current")
    assert machine.check(f"/usr/lib/brackwall/boot-slots get-state {slot}") == "good"
    return slot


def reboot(machine):
    """The box's own reboot, and its shell once it is up again (the kernel's last word before the
    restart tells the old boot's prompt from the new one's)."""
    start = len(machine.raw)
    machine.type("reboot\r")
    restarted = machine.wait_raw(rb"reboot: Restarting system", start, BOOT_DEADLINE)
    machine.wait_shell(BOOT_DEADLINE, start=restarted.end())


def install(machine, bundle):
    # The stick's mount is gone with each boot's /run.
    machine.check("mountpoint -q /run/stick || { mkdir -p /run/stick && mount -o ro /dev/vda "
                  "/run/stick; }")
    return machine.run(f"quarra-update install /run/stick/{bundle} 2>&1", timeout=BOOT_DEADLINE)


def slot_b_empty(machine):
    return machine.run("cmp -s -n 1048576 /dev/sda3 /dev/zero")[0] == 0


def test_bundles_that_are_not_the_makers_or_whole_are_refused_and_change_nothing(box):
    assert good(box) == "A"
    assert slot_b_empty(box)
    before = kept(box)
    status, output = install(box, "other.raucb")
    assert status == 1, output
    assert "quarra-update:" in output and "signature" in output.lower(), output
    status, output = install(box, "cut.raucb")
    assert status == 1, output
    assert "quarra-update:" in output, output
    assert slot_b_empty(box)
    assert box.check("/usr/lib/brackwall/boot-slots get-primary") == "A"
    assert kept(box) == before


def test_the_next_version_is_installed_into_the_other_slot_and_keeps_the_configuration(box):
    assert good(box) == "A"
    old, new = version_of("."), version_of("next")
    before = kept(box)
    fingerprint = box.check("ssh-keygen -lf /mnt/quarra/ssh/ssh_host_ed25519_key.pub")
    status, output = install(box, "next.raucb")
    assert status == 0, output
    assert not slot_b_empty(box)
    # Slot A, running, untouched: the next boot takes B, the reboot is the operator's.
    assert box.check("cat /etc/quarra/image_version") == old.removeprefix("2.00.")
    assert box.check("/usr/lib/brackwall/boot-slots get-primary") == "B"

    reboot(box)
    assert "rauc.slot=B" in box.check("cat /proc/cmdline").split()
    assert box.check("cat /etc/quarra/image_version") == new.removeprefix("2.00.")
    assert box.check("cat /etc/quarra/release-note") == "the next version"
    assert not any("Enter the hostname" in row for row in box.lines()[-200:])
    assert good(box) == "B"
    # The configuration, the account and the keys as they were; the same host key.
    assert kept(box) == before
    assert base64.b64decode(box.check("base64 -w 0 /mnt/quarra/config")) == \
        expected_config("fw-update")
    assert base64.b64decode(box.check("base64 -w 0 /mnt/quarra/reginfo")) == REGINFO
    assert box.check("ssh-keygen -lf /mnt/quarra/ssh/ssh_host_ed25519_key.pub") == fingerprint
    assert box.check("systemctl is-active panelmon.service fwconfig.service").split() == \
        ["active", "active"]
    assert f"running: {new} (slot B)" in box.check("quarra-update status")


def test_a_slot_that_never_comes_up_good_gives_way_to_the_old_one(box):
    assert good(box) == "B"
    running, broken = version_of("next"), version_of("broken")
    status, output = install(box, "broken.raucb")
    assert status == 0, output
    # Its three tries: the reader fails at each boot, so the slot is never marked good.
    for attempt in range(3):
        reboot(box)
        assert "rauc.slot=A" in box.check("cat /proc/cmdline").split(), attempt
        assert box.check("cat /etc/quarra/image_version") == broken.removeprefix("2.00.")
        assert box.wait_unit_done("fwconfig.service") == "failed"
    reboot(box)
    assert "rauc.slot=B" in box.check("cat /proc/cmdline").split()
    assert box.check("cat /etc/quarra/image_version") == running.removeprefix("2.00.")
    assert good(box) == "B"
    report = box.check("quarra-update status")
    assert f"{broken} did not come up after the update; {running} runs again" in report, report
