"""bench/statusd_first_load.py as a person runs it, in a short run: it boots its own appliance on
QEMU's user network, serves a static file as large as the page's first load from the same server,
and reports both; without an image it says so and fails."""

import re
import subprocess
import sys

from machine import BOOT_DEADLINE, PLATFORM, SOURCE

SCRIPT = SOURCE / "bench/statusd_first_load.py"
FIGURES = re.compile(r"^(page|static) +median +(\d+\.\d) ms  p95 +(\d+\.\d) ms  \(handshake "
                     r"median +(\d+\.\d) ms, p95 +(\d+\.\d) ms\)$", re.M)


def run(*args, timeout=60):
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                          timeout=timeout)


def test_a_short_run_reports_the_page_beside_the_static_file(tmp_path):
    result = run("--platform", str(PLATFORM), "--runs", "3", "--folder", str(tmp_path),
                 timeout=3 * BOOT_DEADLINE)
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    page = re.search(r"^page: 4 requests \(/, /style\.css, /app\.js, /api/info\) over one "
                     r"connection, (\d+) bytes of bodies: / 200 (\d+) B, /style\.css 200 (\d+) B, "
                     r"/app\.js 200 (\d+) B, /api/info 401 (\d+) B$", out, re.M)
    assert page, out
    size = int(page[1])
    assert size == sum(int(part) for part in page.groups()[1:])
    assert f"static: 1 request (/static) over one connection, {size} bytes" in out
    assert "3 runs each, alternating" in out
    figures = {match[1]: [float(value) for value in match.groups()[1:]]
               for match in FIGURES.finditer(out)}
    assert sorted(figures) == ["page", "static"], out
    for median, p95, handshake, handshake_p95 in figures.values():
        assert 0 < handshake <= median <= p95 and handshake <= handshake_p95, out
    ratio = float(re.search(r"^page / static: (\d+\.\d\d) \(medians\)$", out, re.M)[1])
    assert abs(ratio - figures["page"][0] / figures["static"][0]) < 0.02


def test_without_an_image_it_fails_and_says_why(tmp_path):
    result = run("--platform", str(tmp_path))
    assert result.returncode != 0
    assert f"no {tmp_path / 'firmware.img'}: build the boot test's image first" in result.stderr
