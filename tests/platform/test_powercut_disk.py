"""The power-cut disk itself (powercut_disk.py under nbdkit), driven by qemu-io over NBD: what the
client flushed or wrote with FUA survives every cut; what it had not is, per 4 KiB sector, kept
or lost as the seed draws (both happen); reads see the cache before the cut; after the cut
nothing more reaches the disk."""

import subprocess
from pathlib import Path

import pytest

from machine import CutDisk

# The disk alone, on any machine with nbdkit and qemu-io: no image needed.
pytestmark = pytest.mark.needs()

SECTOR = 4096
SEEDS = range(12)


def qemu_io(disk, *commands):
    # writeback: only the commands decide what is flushed (qemu-io writes through by default).
    argv = ["qemu-io", "-t", "writeback", "-f", "raw", f"nbd+unix:///?socket={disk.socket}"]
    for command in commands:
        argv += ["-c", command]
    return subprocess.run(argv, capture_output=True, text=True, timeout=120)


def sectors(image):
    data = Path(image).read_bytes()
    return [data[n:n + SECTOR] for n in range(0, len(data), SECTOR)]


@pytest.mark.parametrize("seed", SEEDS)
def test_a_cut_keeps_what_was_flushed_and_draws_the_rest(tmp_path, seed):
    image = tmp_path / "disk.img"
    image.write_bytes(bytes(8 * SECTOR))
    disk = CutDisk(image, tmp_path, "disk", seed)
    try:
        # The fifth write or flush is the cut: the old contents flushed, the new only cached.
        disk.arm(5)
        result = qemu_io(disk, f"write -P 0xaa 0 {4 * SECTOR}", "flush",
                         f"write -f -P 0xcc {4 * SECTOR} {SECTOR}",
                         f"write -P 0xbb 0 {4 * SECTOR}", f"read -P 0xbb 0 {4 * SECTOR}",
                         "flush", f"write -f -P 0xdd {5 * SECTOR} {SECTOR}")
    finally:
        disk.stop()
    assert "Pattern verification failed" not in result.stdout, result.stdout
    # The write after the cut is refused.
    assert result.stdout.endswith("write failed: Input/output error\n"), result.stdout
    blocks = sectors(image)
    for block in blocks[:4]:
        assert block in (bytes([0xaa]) * SECTOR, bytes([0xbb]) * SECTOR), block[:8]
    assert blocks[4] == bytes([0xcc]) * SECTOR, "a FUA write before the cut was lost"
    assert blocks[5:] == [bytes(SECTOR)] * 3, "written after the cut"
    kinds = [entry[1] for entry in disk.requests()]
    assert kinds == ["open", "write", "flush", "write", "write", "flush", "cut", "close"]


def test_both_outcomes_occur_across_seeds(tmp_path):
    seen = set()
    for seed in SEEDS:
        image = tmp_path / f"disk{seed}.img"
        image.write_bytes(bytes(4 * SECTOR))
        disk = CutDisk(image, tmp_path, f"disk{seed}", seed)
        try:
            disk.arm(2)
            qemu_io(disk, f"write -P 0xbb 0 {4 * SECTOR}", "flush")
        finally:
            disk.stop()
        seen.update(block[0] for block in sectors(image))
    assert seen == {0x00, 0xbb}
