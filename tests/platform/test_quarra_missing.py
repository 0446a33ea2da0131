"""A card whose configuration partition holds no file system (a card flashed with the root slots
alone, or its partition broken): the boot goes on (the mount is nofail), but the interview never
runs on the bare directory beneath the mount point, where its "no configuration yet" and its
writes would belong to the wrong file system."""

from machine import BOOT_DEADLINE, FIRMWARE, PLATFORM, Machine, overlay_disk


def test_without_its_file_system_the_interview_does_not_run_on_the_bare_directory(tmp_path):
    disk = overlay_disk(FIRMWARE, tmp_path / "disk.qcow2")
    machine = Machine(PLATFORM, disk, tmp_path / "boot.qemu.log", quarra=False)
    try:
        # The mount fails on the empty partition; the console's login follows.
        machine.wait_shell(BOOT_DEADLINE)
        assert not any("Brackwall initial configuration" in row for row in machine.lines())
        status, _ = machine.run("mountpoint -q /mnt/quarra")
        assert status != 0, "/mnt/quarra is mounted without its file system"
        assert machine.check("ls -A /mnt/quarra") == ""
        assert machine.check("systemctl show -P ActiveState firstrun.service") == "inactive"
        assert "Job firstrun.service/start failed with result 'dependency'" in machine.check(
            "SYSTEMD_COLORS=0 journalctl -b -o cat -u firstrun.service")
    finally:
        machine.close()
