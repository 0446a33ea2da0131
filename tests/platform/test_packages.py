"""Both packages in a Debian 12 i386 tree (the boot test's own Debian part): they install with
dpkg, enable their services for the next boot, purge without leaving a file behind, and install
again."""

import os
import subprocess
from pathlib import Path

import pytest

from machine import PLATFORM

# The two programs' packages among the image's (the others have tests of their own).
DEBS = [Path(path) for path in os.environ.get("PLATFORM_DEBS", "").split(":")
        if Path(path).name.startswith(("firstrun_", "panelmon_"))]
BASES = sorted(PLATFORM.glob("base-*.tar"))

pytestmark = pytest.mark.needs("base-*.tar", root=True)

# dpkg's own records and logs change with every run; the packages' files are compared everywhere
# else.
OWN_RECORDS = ("var/lib/dpkg", "var/log", "var/cache/debconf")
ENABLED = ["etc/systemd/system/multi-user.target.wants/firstrun.service",
           "etc/systemd/system/multi-user.target.wants/panelmon.service"]
PROGRAMS = ["usr/sbin/firstrun", "usr/sbin/panelmon"]


def snapshot(tree):
    paths = set()
    for folder, folders, files in os.walk(tree):
        relative = os.path.relpath(folder, tree)
        if relative.startswith(OWN_RECORDS):
            folders[:] = []
            continue
        for name in folders + files:
            path = os.path.join(folder, name)
            paths.add((os.path.relpath(path, tree), os.lstat(path).st_mode))
    return paths


def dpkg(tree, *args):
    result = subprocess.run(["chroot", str(tree), "dpkg", *args], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    assert result.returncode == 0, f"dpkg {' '.join(args)}:\n{result.stdout}{result.stderr}"
    return result.stdout


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "tree"
    root.mkdir()
    subprocess.run(["tar", "-C", str(root), "-xf", str(BASES[-1])], check=True)
    # As in every chroot that Debian's tools build: no maintainer script starts a service here.
    policy = root / "usr/sbin/policy-rc.d"
    policy.write_text("#!/bin/sh\nexit 101\n")
    policy.chmod(0o755)
    (root / "tmp/packages").mkdir()
    for deb in DEBS:
        (root / "tmp/packages" / deb.name).write_bytes(deb.read_bytes())
    yield root
    subprocess.run(["rm", "-rf", str(root)], check=True)


def install(tree):
    dpkg(tree, "-i", *[f"/tmp/packages/{deb.name}" for deb in DEBS])
    for path in PROGRAMS + ENABLED:
        assert os.path.lexists(tree / path), f"{path} missing after the installation"
    status = dpkg(tree, "-s", "firstrun", "panelmon")
    assert status.count("Status: install ok installed") == 2


def test_install_purge_leaves_nothing_and_reinstall_works(tree):
    assert len(DEBS) == 2 and all(deb.exists() for deb in DEBS), DEBS
    before = snapshot(tree)
    install(tree)
    added = snapshot(tree) - before
    assert {path for path, _ in added} >= set(PROGRAMS + ENABLED)

    dpkg(tree, "--purge", "firstrun", "panelmon")
    after = snapshot(tree)
    assert sorted(after - before) == [], "left behind by the purge"
    assert sorted(before - after) == [], "removed by the purge though not the packages'"
    info = sorted(path.name for path in (tree / "var/lib/dpkg/info").iterdir()
                  if path.name.startswith(("firstrun.", "panelmon.")))
    assert info == []

    install(tree)
