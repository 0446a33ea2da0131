#!/usr/bin/python3
"""The firmware's boot through the BIOS and its boot loader, beside a direct kernel boot of the same
kernel, initrd and card, in one run.

    bench/firmware_boot.py [--platform build/i386/platform] [--runs 3] [--folder DIR]

Alternating, --runs times each, from QEMU's start to the first boot's first question on the serial
console ("Enter the hostname for this system: "), each on a new overlay of the card as flashed:

  firmware  SeaBIOS loads the card's boot sector, GRUB its configuration and environment from the
            boot partition, then the kernel and initrd from slot A (what the board does)
  direct    QEMU loads the same kernel and initrd itself (-kernel, -initrd) with the command line
            that GRUB gives, on the same card: the boot without a BIOS disk read or a boot loader

Prints the median and the slowest of each and the firmware's median over the direct boot's. Uses
unsquashfs to take the kernel and initrd out of the slot. Exits non-zero when anything fails.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(SOURCE / "tests/lib"), str(SOURCE / "tests/platform")]

import machine as machine_module  # noqa: E402
from machine import ACCEL, AUTOLOGIN, BOOT_DEADLINE, Machine, manifest_field, overlay_disk  # noqa: E402

QUESTION = "Enter the hostname for this system: "


def boot_time(platform, folder, name, qemu_args=()):
    disk = overlay_disk(platform / "firmware.img", folder / f"{name}.qcow2")
    started = time.monotonic()
    machine = Machine(platform, disk, folder / f"{name}.qemu.log", qemu_args=qemu_args)
    try:
        machine.wait_for_text(QUESTION, BOOT_DEADLINE)
        return time.monotonic() - started
    except BaseException:
        print(f"firmware_boot: {name} failed; the console's end:\n{machine.text(20)}",
              file=sys.stderr)
        raise
    finally:
        machine.close()
        disk.unlink()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", type=Path, default=SOURCE / "build/i386/platform")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--folder", type=Path, help="where the machines' disks and logs go "
                        "(default: a temporary folder, removed at the end)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if not (args.platform / "firmware.img").exists():
        sys.exit(f"firmware_boot: no {args.platform / 'firmware.img'}: build the boot test's "
                 "image first (ctest --preset i386 -R platform.image)")
    machine_module.PLATFORM = args.platform
    machine_module.FIRMWARE = args.platform / "firmware.img"
    with tempfile.TemporaryDirectory() as temporary:
        folder = args.folder or Path(temporary)
        folder.mkdir(parents=True, exist_ok=True)
        boot = folder / "slot-boot"
        subprocess.run(["unsquashfs", "-q", "-f", "-d", str(boot), str(args.platform /
                        "firmware.slot"), "boot/vmlinuz", "boot/initrd.img"], check=True,
                       stdout=subprocess.DEVNULL)
        signature = manifest_field("signature", args.platform / "firmware.manifest")[0]
        # What grub.cfg gives slot A, and the boot environment's word.
        command_line = (f"root=PARTUUID={signature}-02 rauc.slot=A console=ttyS0 quiet panic=10 "
                        f"{AUTOLOGIN}")
        direct = ["-kernel", str(boot / "boot/vmlinuz"), "-initrd", str(boot / "boot/initrd.img"),
                  "-append", command_line]
        times = {"firmware": [], "direct": []}
        for run in range(args.runs):
            times["firmware"].append(boot_time(args.platform, folder, f"firmware{run}"))
            times["direct"].append(boot_time(args.platform, folder, f"direct{run}", direct))
    print(f"boot to the first question, {args.runs} runs each, alternating ({ACCEL})")
    for name, values in times.items():
        print(f"{name:8} median {statistics.median(values):6.1f} s  slowest {max(values):6.1f} s")
    ratio = statistics.median(times["firmware"]) / statistics.median(times["direct"])
    print(f"firmware / direct: {ratio:.2f} (medians)")


if __name__ == "__main__":
    main()
