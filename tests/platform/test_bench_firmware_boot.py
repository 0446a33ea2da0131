"""bench/firmware_boot.py as a person runs it, in a short run: the card booted through SeaBIOS and
GRUB beside the same kernel booted directly, both to the first question; without an image it says
so and fails."""

import re
import subprocess
import sys

from machine import BOOT_DEADLINE, PLATFORM, SOURCE

SCRIPT = SOURCE / "bench/firmware_boot.py"


def run(*args, timeout=60):
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                          timeout=timeout)


def test_a_short_run_reports_both_boots_and_their_ratio(tmp_path):
    result = run("--platform", str(PLATFORM), "--runs", "1", "--folder", str(tmp_path),
                 timeout=3 * BOOT_DEADLINE)
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    assert "boot to the first question, 1 runs each, alternating" in out
    figures = dict(re.findall(r"^(firmware|direct) +median +(\d+\.\d) s", out, re.M))
    assert sorted(figures) == ["direct", "firmware"], out
    ratio = float(re.search(r"^firmware / direct: (\d+\.\d\d) \(medians\)$", out, re.M)[1])
    assert abs(ratio - float(figures["firmware"]) / float(figures["direct"])) < 0.02


def test_without_an_image_it_fails_and_says_why(tmp_path):
    result = run("--platform", str(tmp_path))
    assert result.returncode != 0
    assert f"no {tmp_path / 'firmware.img'}: build the boot test's image first" in result.stderr
