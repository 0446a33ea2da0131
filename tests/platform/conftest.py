"""What every boot-test file shares: the skip of a test whose image is not built, and the machines
of a file, each closed (its console kept beside its log) when the file's tests are done.

Every test here needs the firmware image unless its file says what it needs instead:

    pytestmark = pytest.mark.needs("firmware.manifest")      # files of PLATFORM_DIR (patterns)
    pytestmark = pytest.mark.needs(root=True)                 # firmware.img, run as root
    pytestmark = pytest.mark.needs()                          # nothing: runs everywhere

Under CI=true a skip is a failure (lib/ci_skips.py): CI has the image.

The machines fixture (one per file) boots and closes them:

    def test_boot(machines):
        disk = machines.overlay("first")                      # a disk as shipped, in the folder
        machine = machines.boot(disk, "first", trace=True)    # FOLDER/first.qemu.log, .trace
"""

import os
from pathlib import Path

import pytest

from machine import PLATFORM, Machine, overlay_disk

IMAGE = "firmware.img"


def pytest_configure(config):
    config.addinivalue_line("markers", "needs(*files, root=False): what a boot test needs to run "
                                       "(files of PLATFORM_DIR, glob patterns; firmware.img when "
                                       "not marked)")


def present(name):
    """A file of PLATFORM_DIR (a glob pattern) or an absolute path exists."""
    path = Path(name)
    return path.exists() if path.is_absolute() else any(PLATFORM.glob(str(name)))


def missing(marker):
    files = marker.args if marker is not None else (IMAGE,)
    root = marker.kwargs.get("root", False) if marker is not None else False
    absent = [str(name) for name in files if not present(name)]
    reasons = []
    if absent:
        reasons.append(f"no {', '.join(absent)} (the boot test's images in {PLATFORM}: "
                       "ctest's platform.image and platform.peer_image build them)")
    if root and os.geteuid() != 0:
        reasons.append("needs root")
    return "; ".join(reasons)


def pytest_collection_modifyitems(config, items):
    here = os.path.dirname(__file__)
    for item in items:
        if not str(item.fspath).startswith(here):
            continue
        reason = missing(item.get_closest_marker("needs"))
        if reason:
            item.add_marker(pytest.mark.skip(reason=reason))


class Machines:
    """The machines of one test file, in its own folder."""

    def __init__(self, folder):
        self.folder = folder
        self.booted = []

    def overlay(self, name, image=None):
        """A qcow2 overlay FOLDER/NAME.qcow2 of the firmware image (image: another card)."""
        return overlay_disk(image or PLATFORM / IMAGE, self.folder / f"{name}.qcow2")

    def boot(self, disk, name, trace=False, **options):
        """A machine on disk, its QEMU log FOLDER/NAME.qemu.log and, with trace, the port's trace
        FOLDER/NAME.trace; options: Machine's."""
        machine = Machine(PLATFORM, disk, self.folder / f"{name}.qemu.log",
                          trace=self.folder / f"{name}.trace" if trace else None, **options)
        self.booted.append(machine)
        return machine

    def close(self):
        for machine in self.booted:
            machine.close()


@pytest.fixture(scope="module")
def machines(request, tmp_path_factory):
    booted = Machines(tmp_path_factory.mktemp(request.module.__name__.removeprefix("test_")))
    yield booted
    booted.close()
