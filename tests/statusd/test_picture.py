"""The picture of the status page: scripts/status-picture.sh draws it afresh from the real
server in chromium, in the checked-in picture's size, and docs/status-page.md shows the
checked-in one."""

import os
import struct
import subprocess
from pathlib import Path

import pytest

from status_browser import available

TOP = Path(__file__).resolve().parents[2]
PICTURE = TOP / "docs/status/status-page.png"

pytestmark = pytest.mark.skipif(not available(), reason="needs chromium and chromium-driver")


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_the_script_draws_the_page_in_the_checked_in_size(tmp_path):
    out = tmp_path / "page.png"
    run = subprocess.run(["bash", str(TOP / "scripts/status-picture.sh"), str(out), "--samples",
                          "12"], capture_output=True, text=True, timeout=600, env=os.environ)
    assert run.returncode == 0, run.stdout + run.stderr
    drawn = out.read_bytes()
    assert png_size(drawn) == png_size(PICTURE.read_bytes())
    # A page, not a blank or an error screen: far more than a flat picture compresses to.
    assert len(drawn) > 40_000


def test_the_script_fails_when_the_server_cannot_start(tmp_path):
    run = subprocess.run(["bash", str(TOP / "scripts/status-picture.sh"), str(tmp_path / "x.png")],
                         capture_output=True, text=True, timeout=600,
                         env=dict(os.environ, STATUSD_BIN="/bin/false"))
    assert run.returncode != 0
    assert not (tmp_path / "x.png").exists()


def test_the_readme_and_the_status_page_doc_show_the_picture():
    assert '<img src="status/status-page.png"' in (TOP / "docs/status-page.md").read_text()
    assert '<img src="docs/status/status-page.png"' in (TOP / "README.md").read_text()
