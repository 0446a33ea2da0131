"""A machine whose configuration disk is missing: the boot goes on (the mount is nofail), but the
interview never runs on the bare directory beneath the mount point, where its "no configuration
yet" and its writes would belong to the wrong file system."""

from machine import BOOT_DEADLINE, PLATFORM, Machine, overlay_disk


def test_without_its_disk_the_interview_does_not_run_on_the_bare_directory(tmp_path):
    disk = overlay_disk(PLATFORM / "disk.img", tmp_path / "disk.qcow2")
    machine = Machine(PLATFORM, disk, tmp_path / "boot.qemu.log", quarra=None)
    try:
        # systemd gives up on the disk after its device timeout; the console's login follows.
        machine.wait_shell(BOOT_DEADLINE)
        assert not any("Brackwall initial configuration" in row for row in machine.lines())
        status, _ = machine.run("mountpoint -q /mnt/quarra")
        assert status != 0, "/mnt/quarra is mounted without its disk"
        assert machine.check("ls -A /mnt/quarra") == ""
        assert machine.check("systemctl show -P ActiveState firstrun.service") == "inactive"
        assert "Job firstrun.service/start failed with result 'dependency'" in machine.check(
            "SYSTEMD_COLORS=0 journalctl -b -o cat -u firstrun.service")
    finally:
        machine.close()
