"""tools/niclist: the chip table from a kernel's module aliases."""

import re
import shutil
import subprocess

import pytest

from packages import SOURCE_DIR

NICLIST = SOURCE_DIR / "tools/niclist"
KERNEL = SOURCE_DIR / "tests/fixtures/niclist"
NETWORK_DEP = "\n".join(f"kernel/drivers/net/ethernet/{name}.ko.xz:" for name in
                        ["a/drv_a", "b/drv-b", "c/zz", "d/aa"]) + "\nkernel/drivers/scsi/disk.ko:\n"


def niclist(*args):
    return subprocess.run([str(NICLIST)] + [str(arg) for arg in args], capture_output=True,
                          text=True, timeout=60)


def kernel(tmp_path, aliases, dep=NETWORK_DEP):
    (tmp_path / "modules.dep").write_text(dep)
    (tmp_path / "modules.alias").write_text("".join(f"alias {line}\n" for line in aliases))
    return tmp_path / "modules.alias"


def test_fixture_kernel(tmp_path):
    result = niclist(KERNEL / "modules.alias")
    assert result.returncode == 0, result.stderr
    # Network drivers only (modules and built-ins), sorted, one line per chip, lower-case ids;
    # the class matches of e100 and tulip are skipped, the USB and Xen aliases are not chips on
    # the PCI bus, and the storage, sound and USB controllers are not network cards.
    assert result.stdout == (KERNEL / "expected").read_text()
    assert result.stderr.splitlines() == [
        "niclist: 13 chips of 9 network drivers; 2 aliases skipped: they name no single vendor "
        "and device id",
        "niclist: 2 chips claimed by more than one driver; kept the unrestricted alias, then the "
        "first driver by name"]
    # The columns firstrun reads: the id in columns 1 to 9, the driver from column 10.
    for line in result.stdout.splitlines():
        assert re.fullmatch(r"[0-9a-f]{4}:[0-9a-f]{4} \w+", line), line


@pytest.mark.parametrize("aliases, table, skipped", [
    # One chip from a subsystem-restricted alias alone.
    (["pci:v000010ECd00008139sv00001186sd00001300bc*sc*i* drv_a"], "10ec:8139 drv_a\n", 0),
    # The alias that takes every card of the chip wins over a narrower one, whatever the names.
    (["pci:v000010ECd00008139sv00001186sd00001300bc*sc*i* aa",
      "pci:v000010ECd00008139sv*sd*bc*sc*i* zz"], "10ec:8139 zz\n", 0),
    # Among equals, the first by name; the same chip twice from one driver is one line.
    (["pci:v00008086d0000100Esv*sd*bc*sc*i* zz", "pci:v00008086d0000100Esv*sd*bc*sc*i* drv_b",
      "pci:v00008086d0000100Esv00008086sd*bc*sc*i* drv_b"], "8086:100e drv_b\n", 0),
    # Open vendor, open device, a class match: no single chip.
    (["pci:v*d00001000sv*sd*bc*sc*i* drv_a", "pci:v00001000d*sv*sd*bc*sc*i* drv_a",
      "pci:v*d*sv*sd*bc02sc00i* drv_a", "pci:v00001022d00002000sv*sd*bc*sc*i* drv_a"],
     "1022:2000 drv_a\n", 3),
    # Not network drivers: neither listed nor counted.
    (["pci:v00001000d00000001sv*sd*bc*sc*i* disk", "pci:v*d*sv*sd*bc01sc00i* disk",
      "pci:v00001000d00000002sv*sd*bc*sc*i* unknown"], "", 0),
    # Sorted by vendor, then device, as numbers.
    (["pci:v0000FFFFd00000001sv*sd*bc*sc*i* drv_a", "pci:v00001000d0000A000sv*sd*bc*sc*i* drv_a",
      "pci:v00001000d00000900sv*sd*bc*sc*i* drv_a"],
     "1000:0900 drv_a\n1000:a000 drv_a\nffff:0001 drv_a\n", 0),
])
def test_table(tmp_path, aliases, table, skipped):
    result = niclist(kernel(tmp_path, aliases))
    assert (result.returncode, result.stdout) == (0, table), result.stderr
    assert f"; {skipped} aliases skipped:" in result.stderr


def test_modules_dep_given_apart(tmp_path):
    (tmp_path / "kernel").mkdir()
    aliases = kernel(tmp_path / "kernel", ["pci:v00001022d00002000sv*sd*bc*sc*i* pcnet32"],
                     dep="kernel/drivers/scsi/disk.ko:\n")
    dep = tmp_path / "other.dep"
    dep.write_text("kernel/drivers/net/ethernet/amd/pcnet32.ko.zst:\n")
    result = niclist(aliases, dep)
    assert (result.returncode, result.stdout) == (0, "1022:2000 pcnet32\n")


def test_failures(tmp_path):
    usage = niclist()
    assert (usage.returncode, usage.stdout) == (2, "")
    assert usage.stderr.startswith("usage: niclist MODULES_ALIAS")

    missing = niclist(tmp_path / "nowhere/modules.alias")
    assert missing.returncode == 1
    assert f"{tmp_path}/nowhere/modules.alias" in missing.stderr

    no_network = niclist(kernel(tmp_path, [], dep="kernel/drivers/scsi/disk.ko:\n"))
    assert no_network.returncode == 2
    assert "names no module under kernel/drivers/net/" in no_network.stderr


def test_runs_from_anywhere(tmp_path):
    # An integrator copies the tool into an image build; it needs nothing of the source tree.
    copy = tmp_path / "niclist"
    shutil.copy2(NICLIST, copy)
    for name in ("modules.alias", "modules.dep", "modules.builtin", "modules.builtin.alias"):
        shutil.copy2(KERNEL / name, tmp_path / name)
    result = subprocess.run([str(copy), "modules.alias"], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, (KERNEL / "expected").read_text())
