"""Where the packaging tests find what the build made: the package files of dpkg-buildpackage
(the package target), the configured boot services, and a root staged from the packages as dpkg
would lay them out."""

import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ["SOURCE_DIR"])
BUILD_DIR = pathlib.Path(os.environ["BUILD_DIR"])
PACKAGE_DIR = pathlib.Path(os.environ["PACKAGE_DIR"])
VERSION = os.environ["PACKAGE_VERSION"]
ARCH = os.environ["PACKAGE_ARCH"]
PROGRAMS = ("firstrun", "panelmon", "fwconfig", "statusd", "quarra-update")
# The folder of each program's sources, where it is not the program's own name.
SOURCE_FOLDERS = {"quarra-update": "updater"}
# The programs with a sysvinit script beside their unit (fwconfig drives systemd's own networkd
# and timesyncd; the update client runs from a systemd timer).
INIT_SCRIPTS = ("firstrun", "panelmon", "statusd")


def changelog_field(name):
    return subprocess.run(["dpkg-parsechangelog", "-l", str(SOURCE_DIR / "debian/changelog"),
                           "-S", name], check=True, capture_output=True, text=True).stdout.strip()


SOURCE = changelog_field("Source")


def built(path):
    if not path.exists():
        pytest.fail(f"{path} is missing: build the package target first "
                    f"(cmake --build --preset <preset> --target package)")
    return path


def deb(program, folder=None):
    """The package file (program may be a -dbgsym package) in folder, by default the package
    target's."""
    return built((folder or PACKAGE_DIR) / f"{program}_{VERSION}_{ARCH}.deb")


def changes(folder=None):
    """The .changes file of the build: it lists the source package and every binary package."""
    return built((folder or PACKAGE_DIR) / f"{SOURCE}_{VERSION}_{ARCH}.changes")


def field(program, name):
    return subprocess.run(["dpkg-deb", "--field", str(deb(program)), name], check=True,
                          capture_output=True, text=True).stdout.strip()


def unpack(program, root):
    """Unpacks the package's files into root; returns root."""
    subprocess.run(["dpkg-deb", "--extract", str(deb(program)), str(root)], check=True)
    return pathlib.Path(root)


def control(program, folder):
    """Unpacks the package's control files (maintainer scripts, conffiles) into folder."""
    subprocess.run(["dpkg-deb", "--control", str(deb(program)), str(folder)], check=True)
    return pathlib.Path(folder)


def staged_system(root):
    """A root with every package and what their units name from the system: the host's own
    units (targets), the kill that silences the status lines and the shell that runs it, nft and
    pppd."""
    root = pathlib.Path(root)
    for program in PROGRAMS:
        unpack(program, root)
    units = root / "lib/systemd/system"
    for unit in pathlib.Path("/lib/systemd/system").iterdir():
        if not (units / unit.name).exists():
            if unit.is_symlink():
                (units / unit.name).symlink_to(os.readlink(unit))
            elif unit.is_file():
                shutil.copy2(unit, units / unit.name)
    (root / "bin").mkdir(exist_ok=True)
    shutil.copy2("/bin/kill", root / "bin/kill")
    shutil.copy2("/bin/sh", root / "bin/sh")
    # The programs that fwconfig's units run, from the packages it depends on: the build machine's
    # nft, and a stand-in for pppd, which it does not have (verify only asks for an executable).
    (root / "usr/sbin").mkdir(parents=True, exist_ok=True)
    shutil.copy2(shutil.which("nft") or "/usr/sbin/nft", root / "usr/sbin/nft")
    (root / "usr/sbin/pppd").write_text("#!/bin/sh\nexit 1\n")
    (root / "usr/sbin/pppd").chmod(0o755)
    return root
