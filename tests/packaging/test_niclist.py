"""tools/niclist: the chip table from a kernel's modules.

The fixture kernel is made here the way a real one is: small ELF module files whose .modinfo
section holds the aliases that file2alias would write (compiled by the C compiler), the built-in
drivers' modules.builtin and modules.builtin.modinfo as the kernel build writes them, and
everything else (modules.alias, modules.dep, the .bin indexes) written by the real depmod.
"""

import lzma
import os
import shutil
import subprocess

import pytest

from packages import SOURCE_DIR

NICLIST = SOURCE_DIR / "tools/niclist"
VERSION = "6.1.0-test-686"

ANY = "sv*sd*bc*sc*i*"
# path under lib/modules/VERSION -> the aliases in its .modinfo
MODULES = {
    "kernel/drivers/net/ethernet/intel/e1000/e1000.ko": [
        f"pci:v00008086d0000100E{ANY}", f"pci:v00008086d0000100F{ANY}"],
    # Limited to the Ethernet class; only a vendor-wide class driver (ata_generic) shares the vendor.
    "kernel/drivers/net/ethernet/intel/e100.ko": [
        "pci:v00008086d00001229sv*sd*bc02sc00i*", "pci:v00008086d00001209sv*sd*bc02sc00i*"],
    "kernel/drivers/ata/ata_generic.ko": ["pci:v00008086d*sv*sd*bc01sc01i*"],
    # The RTL8139 of both Realtek drivers; an alias with an open vendor; the RTL8129 shared with
    # r8169.
    "kernel/drivers/net/ethernet/realtek/8139too.ko": [
        f"pci:v000010ECd00008139{ANY}", f"pci:v000010ECd00008129{ANY}",
        "pci:v*d00008139sv00001186sd00001300bc*sc*i*", f"pci:v00001186d00001300{ANY}"],
    "kernel/drivers/net/ethernet/realtek/8139cp.ko": [
        f"pci:v000010ECd00008139{ANY}", f"pci:v00000357d0000000A{ANY}"],
    "kernel/drivers/net/ethernet/realtek/r8169.ko": [
        f"pci:v000010ECd00008129{ANY}", "pci:v00001737d00001032sv*sd00000024bc*sc*i*"],
    # One chip whose cards two drivers share by subsystem: both limited.
    "kernel/drivers/net/ethernet/marvell/skge.ko": ["pci:v00001737d00001032sv*sd00000015bc*sc*i*"],
    # 1023:2000 is pcnet32's only in the Ethernet class: it is also a Trident sound chip.
    "kernel/drivers/net/ethernet/amd/pcnet32.ko": [
        f"pci:v00001022d00002000{ANY}", "pci:v00001023d00002000sv*sd*bc02sc00i*"],
    "kernel/sound/pci/trident/snd-trident.ko": [f"pci:v00001023d00002000{ANY}"],
    # A class match names no chip.
    "kernel/drivers/net/ethernet/dec/tulip/tulip.ko": [
        f"pci:v00001011d00000019{ANY}", "pci:v*d*sv*sd*bc02sc00i*"],
    "kernel/drivers/net/ethernet/dec/tulip/de2104x.ko": [f"pci:v00001011d00000002{ANY}"],
    # Compressed, as newer Debian kernels ship their modules.
    "kernel/drivers/net/ethernet/broadcom/tg3.ko.xz": [f"pci:v000014E4d00001644{ANY}"],
    "kernel/drivers/net/vmxnet3/vmxnet3.ko": [f"pci:v000015ADd000007B0{ANY}"],
    # Under drivers/net, but no Ethernet cards of the appliance.
    "kernel/drivers/net/wireless/ath/ath9k/ath9k.ko": [f"pci:v0000168Cd0000002A{ANY}"],
    "kernel/drivers/net/can/sja1000/plx_pci.ko": ["pci:v000010B5d00009050sv000012FEsd00000001bc*sc*i*"],
    "kernel/drivers/net/wan/pci200syn.ko": ["pci:v000010B5d00009050sv000010B5sd00003196bc*sc*i*"],
    "kernel/drivers/net/fddi/defxx.ko": [f"pci:v00001011d0000000F{ANY}"],
    "kernel/drivers/net/arcnet/com20020-pci.ko": [f"pci:v000010B5d00002200{ANY}"],
    # virtio-net: the card is on the virtio bus; the PCI side claims every device of the vendor.
    "kernel/drivers/net/virtio_net.ko": ["virtio:d00000001v*"],
    "kernel/drivers/virtio/virtio_pci.ko": [f"pci:v00001AF4d*{ANY}"],
    "kernel/drivers/net/usb/asix.ko": ["usb:v0B95p1790d*dc*dsc*dp*ic*isc*ip*in*"],
    "kernel/drivers/net/mii.ko": [],
}
# The built-ins, as the kernel build records them.
BUILTIN = "kernel/drivers/net/ethernet/via/via-rhine.ko\nkernel/drivers/pci/pcie/portdrv.ko\n"
BUILTIN_MODINFO = ("via_rhine.alias=pci:v00001106d00003065sv*sd*bc*sc*i*\0"
                   "via_rhine.alias=pci:v00001106d00003043sv*sd*bc*sc*i*\0"
                   "via_rhine.file=drivers/net/ethernet/via/via-rhine\0"
                   "via_rhine.license=GPL\0"
                   "pcieportdrv.alias=pci:v*d*sv*sd*bc06sc04i00*\0"
                   "pcieportdrv.file=drivers/pci/pcie/portdrv\0")

# The Ethernet drivers' chips only; 10ec:8139 for the common RTL8139 (8139too); 1023:2000 left out.
TABLE = """\
0357:000a 8139cp
1011:0002 de2104x
1011:0019 tulip
1022:2000 pcnet32
10ec:8129 8139too
10ec:8139 8139too
1106:3043 via_rhine
1106:3065 via_rhine
1186:1300 8139too
14e4:1644 tg3
15ad:07b0 vmxnet3
1737:1032 r8169
8086:100e e1000
8086:100f e1000
8086:1209 e100
8086:1229 e100
"""

DEPMOD_FILES = ("modules.alias", "modules.alias.bin", "modules.dep", "modules.dep.bin",
                "modules.builtin.alias.bin", "modules.builtin.bin", "modules.symbols",
                "modules.symbols.bin", "modules.softdep", "modules.devname")


def program(*names):
    for name in names:
        found = shutil.which(name) or next(
            (f"{d}/{name}" for d in ("/sbin", "/usr/sbin") if os.access(f"{d}/{name}", os.X_OK)),
            None)
        if found:
            return found
    raise AssertionError(f"none of {names} is installed (scripts/install-deps.sh installs them)")


def write_module(target, aliases, tmp):
    """A relocatable ELF file with a .modinfo section, as depmod and modinfo read modules."""
    source = tmp / "module.c"
    strings = "".join(f"alias={alias}\\0" for alias in aliases) + "license=GPL\\0"
    source.write_text('__attribute__((section(".modinfo"), used, aligned(1)))\n'
                      f'static const char modinfo[] = "{strings}";\n')
    plain = tmp / "module.o"
    subprocess.run([program("cc", "gcc"), "-c", "-o", str(plain), str(source)], check=True)
    data = plain.read_bytes()
    if target.name.endswith(".xz"):
        data = lzma.compress(data, lzma.FORMAT_XZ, check=lzma.CHECK_CRC32)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(data)


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory):
    """lib/modules/VERSION as an unpacked kernel package holds it: modules and the kernel build's
    files, nothing of depmod's."""
    tmp = tmp_path_factory.mktemp("kernel")
    folder = tmp / "unpacked/lib/modules" / VERSION
    for path, aliases in MODULES.items():
        write_module(folder / path, aliases, tmp)
    (folder / "modules.builtin").write_text(BUILTIN)
    (folder / "modules.builtin.modinfo").write_bytes(BUILTIN_MODINFO.encode())
    (folder / "modules.order").write_text("".join(p.removesuffix(".xz") + "\n" for p in MODULES))
    return folder


@pytest.fixture(scope="module")
def installed(unpacked, tmp_path_factory):
    """The same after depmod ran, as an installed kernel holds it."""
    base = tmp_path_factory.mktemp("installed")
    shutil.copytree(unpacked.parent.parent.parent, base, dirs_exist_ok=True)
    subprocess.run([program("depmod"), "-b", str(base), VERSION], check=True, capture_output=True)
    folder = base / "lib/modules" / VERSION
    for name in DEPMOD_FILES[:5]:
        assert (folder / name).exists(), f"depmod wrote no {name}"
    assert "alias pci:v00008086d0000100Esv*sd*bc*sc*i* e1000\n" in (folder / "modules.alias").read_text()
    return folder


def variant(source, tmp_path, drop=()):
    folder = tmp_path / VERSION
    shutil.copytree(source, folder, symlinks=True)
    for name in drop:
        (folder / name).unlink()
    return folder


def niclist(*args, cwd=None):
    return subprocess.run([str(NICLIST)] + [str(arg) for arg in args], capture_output=True,
                          text=True, timeout=60, cwd=cwd)


def summary(sources, prefer=False):
    choice = ("10ec:8139 8139cp (--prefer; of 8139cp, 8139too)" if prefer else
              "10ec:8139 8139too (the driver of the common cards; of 8139cp, 8139too)")
    return [
        f"niclist: 16 chips of 11 of the 12 Ethernet drivers (read {sources}); 2 aliases name no "
        "single vendor and device id",
        "niclist: 1 chips left out: their Ethernet alias is limited by subsystem or class, and "
        "other modules name the same id:",
        "niclist:   1023:2000 pcnet32; also snd_trident",
        "niclist: 3 chips claimed by several Ethernet drivers (--prefer VVVV:DDDD=DRIVER chooses):",
        "niclist:   10ec:8129 8139too (the first by name; of 8139too, r8169)",
        f"niclist:   {choice}",
        "niclist:   1737:1032 r8169 (the first by name; of r8169, skge)",
    ]


def test_installed_kernel(installed):
    result = niclist(installed)
    assert (result.returncode, result.stdout) == (0, TABLE), result.stderr
    # Ethernet drivers only: no wireless, CAN, WAN, FDDI or ARCnet chip, no virtio, no sound.
    assert result.stderr.splitlines() == summary(
        "modules.dep, modules.alias, modules.builtin, modules.builtin.modinfo, "
        "modules.builtin.alias.bin")


def test_modules_alias_given(installed):
    # The older command line: the modules.alias of the folder.
    result = niclist(installed / "modules.alias")
    assert (result.returncode, result.stdout) == (0, TABLE), result.stderr


@pytest.mark.parametrize("drop, sources", [
    # depmod's binary indexes alone: the aliases and the built-ins' aliases from the tries.
    (("modules.alias", "modules.builtin.modinfo"),
     "modules.dep, modules.alias.bin, modules.builtin, modules.builtin.alias.bin"),
    # The kernel build's file alone for the built-ins, with their paths from its file= strings.
    (("modules.builtin.alias.bin", "modules.builtin"),
     "modules.dep, modules.alias, modules.builtin.modinfo"),
])
def test_each_source_alone(installed, tmp_path, drop, sources):
    result = niclist(variant(installed, tmp_path, drop))
    assert (result.returncode, result.stdout) == (0, TABLE), result.stderr
    assert result.stderr.splitlines()[0].startswith(f"niclist: 16 chips of 11 of the 12 Ethernet "
                                                    f"drivers (read {sources});")


def test_unpacked_kernel_package(unpacked):
    # No depmod yet: the aliases from the modules' own .modinfo, compressed ones too.
    result = niclist(unpacked)
    assert (result.returncode, result.stdout) == (0, TABLE), result.stderr
    assert result.stderr.splitlines() == summary(
        "the modules' own .modinfo, modules.builtin, modules.builtin.modinfo")


def test_prefer(installed):
    result = niclist("--prefer", "10EC:8139=8139cp", installed)
    assert result.returncode == 0, result.stderr
    assert result.stdout == TABLE.replace("10ec:8139 8139too", "10ec:8139 8139cp")
    assert result.stderr.splitlines() == summary(
        "modules.dep, modules.alias, modules.builtin, modules.builtin.modinfo, "
        "modules.builtin.alias.bin", prefer=True)
    also = niclist("--prefer=1737:1032=skge", "--prefer", "10ec:8129=r8169", installed)
    assert also.returncode == 0, also.stderr
    assert "1737:1032 skge\n" in also.stdout and "10ec:8129 r8169\n" in also.stdout


def test_runs_from_anywhere(installed, tmp_path):
    # An integrator copies the tool into an image build; it needs nothing of the source tree.
    copy = tmp_path / "niclist"
    shutil.copy2(NICLIST, copy)
    folder = variant(installed, tmp_path)
    result = subprocess.run([str(copy), VERSION], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60)
    assert (result.returncode, result.stdout) == (0, TABLE), result.stderr
    assert folder.exists()


def failure(result, status, *texts):
    assert (result.returncode, result.stdout) == (status, ""), result.stderr
    for text in texts:
        assert text in result.stderr, result.stderr


def test_command_line_failures(installed):
    failure(niclist(), 2, "usage: niclist [--prefer VVVV:DDDD=DRIVER]... MODULES_DIR")
    failure(niclist(installed, installed), 2, "usage:")
    failure(niclist("--prefer", "10ec8139=8139cp", installed), 2,
            "--prefer wants VVVV:DDDD=DRIVER, not '10ec8139=8139cp'")
    failure(niclist("--prefer"), 2, "--prefer wants VVVV:DDDD=DRIVER, not ''")
    failure(niclist("--sort", installed), 2, "unknown option --sort")


def test_input_failures(installed, unpacked, tmp_path):
    failure(niclist(tmp_path / "nowhere"), 1, f"niclist: {tmp_path}/nowhere: No such file or "
                                              "directory")
    failure(niclist("--prefer", "10ec:8139=e1000", installed), 1,
            "--prefer 10ec:8139=e1000: e1000 does not claim 10ec:8139 (claimed by 8139cp, "
            "8139too)")
    failure(niclist("--prefer", "ffff:0001=e1000", installed), 1,
            "e1000 does not claim ffff:0001 (claimed by no Ethernet driver)")

    # No modules at all, and modules that are no Ethernet drivers.
    empty = tmp_path / "empty"
    empty.mkdir()
    failure(niclist(empty), 1, f"{empty}: no modules: neither modules.dep nor kernel/")
    storage = tmp_path / "storage"
    (storage / "kernel/drivers/scsi").mkdir(parents=True)
    write_module(storage / "kernel/drivers/scsi/sym53c8xx.ko", [f"pci:v00001000d00000001{ANY}"],
                 tmp_path)
    failure(niclist(storage), 1, f"{storage}: no PCI Ethernet driver")

    # Unreadable and damaged files.
    folder = variant(installed, tmp_path / "unreadable")
    (folder / "modules.alias").unlink()
    (folder / "modules.alias").mkdir()
    failure(niclist(folder), 1, f"{folder}/modules.alias: Is a directory")
    folder = variant(installed, tmp_path / "damaged", drop=("modules.alias",))
    data = (folder / "modules.alias.bin").read_bytes()
    (folder / "modules.alias.bin").write_bytes(data[:len(data) // 2])
    failure(niclist(folder), 1, f"{folder}/modules.alias.bin: damaged kmod index")
    (folder / "modules.alias.bin").write_bytes(b"BOOTFAST" + data[8:])
    failure(niclist(folder), 1, f"{folder}/modules.alias.bin: not a kmod index")
    folder = variant(unpacked, tmp_path / "module")
    (folder / "kernel/drivers/net/ethernet/intel/e100.ko").write_bytes(b"not a module")
    failure(niclist(folder), 1, f"{folder}/kernel/drivers/net/ethernet/intel/e100.ko: not an ELF "
                                "module")
