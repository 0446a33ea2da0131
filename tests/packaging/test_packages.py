"""The two Debian packages as the package target leaves them: their contents, fields, binaries
and maintainer scripts, and lintian's verdict."""

import gzip
import pathlib
import re
import subprocess

import pytest

from packages import ARCH, PROGRAMS, SOURCE_DIR, VERSION, control, deb, field, unpack

# Info-level tags lintian still gives, each explained in the README.
EXPECTED_INFO = {("panelmon", "hardening-no-fortify-functions")}


def contents(program):
    """Path -> mode of every file and link in the package."""
    listing = subprocess.run(["dpkg-deb", "--contents", str(deb(program))], check=True,
                             capture_output=True, text=True).stdout
    files = {}
    for line in listing.splitlines():
        mode, _owner, _size, _date, _time, path = line.split(None, 5)
        if not mode.startswith("d"):
            files[path.removeprefix(".")] = mode
    return files


# Beyond what each package holds: the interview's console generator and notice unit.
EXTRA_CONTENTS = {
    "firstrun": {
        "/lib/systemd/system-generators/firstrun-console-generator": "-rwxr-xr-x",
        "/lib/systemd/system/firstrun-notice@.service": "-rw-r--r--",
        # The first boot's sources of answers, run by the unit.
        "/usr/lib/firstrun/firstrun-answers": "-rwxr-xr-x",
        # The interview's card names at every boot: the udev rule and its helper.
        "/lib/udev/firstrun-nicnames": "-rwxr-xr-x",
        "/lib/udev/rules.d/81-firstrun-nicnames.rules": "-rw-r--r--",
    },
    "panelmon": {},
}


@pytest.mark.parametrize("program", PROGRAMS)
def test_contents(program):
    assert contents(program) == {
        f"/usr/sbin/{program}": "-rwxr-xr-x",
        f"/usr/share/man/man8/{program}.8.gz": "-rw-r--r--",
        f"/lib/systemd/system/{program}.service": "-rw-r--r--",
        f"/etc/init.d/{program}": "-rwxr-xr-x",
        f"/usr/share/doc/{program}/copyright": "-rw-r--r--",
        f"/usr/share/doc/{program}/changelog.gz": "-rw-r--r--",
        **EXTRA_CONTENTS[program],
    }


@pytest.mark.parametrize("program", PROGRAMS)
def test_fields(program):
    assert (field(program, "Package"), field(program, "Version"),
            field(program, "Architecture")) == (program, VERSION, ARCH)
    assert deb(program).name == f"{program}_{VERSION}_{ARCH}.deb"


def depends(program):
    return [item.strip() for item in field(program, "Depends").split(",")]


def test_daemon_depends_on_the_c_library_only():
    assert [re.sub(r" \(.*\)$", "", item) for item in depends("panelmon")] == ["libc6"]


def test_interview_depends_on_what_it_links_and_runs():
    names = {re.sub(r" \(.*\)$", "", item) for item in depends("firstrun")}
    assert {"libc6", "libncurses6", "libtinfo6", "libcrypt1", "libstdc++6", "procps"} <= names
    assert [name for name in names if name.startswith("lib32")] == []


def fake_deb(tmp_path, depends_field):
    folder = tmp_path / "fake"
    (folder / "DEBIAN").mkdir(parents=True)
    (folder / "DEBIAN/control").write_text(
        "Package: fake\nVersion: 1\nArchitecture: i386\nMaintainer: A <a@example.com>\n"
        f"Depends: {depends_field}\nDescription: fake\n")
    path = tmp_path / "fake.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(folder), str(path)],
                   check=True, capture_output=True)
    return path


@pytest.mark.parametrize("depends_field, passes", [
    ("libc6 (>= 2.34), libstdc++6 (>= 11)", True),
    ("libc6 (>= 2.34), lib32stdc++6 (>= 11)", False),
    ("libc6 (>= 2.34), libfoo1 | lib32gcc-s1", False),
    ("lib32z1", False),
    ("libc6, libxlib32-1", True),
])
def test_depends_check_stops_lib32(tmp_path, depends_field, passes):
    result = subprocess.run(["cmake", f"-DCPACK_PACKAGE_FILES={fake_deb(tmp_path, depends_field)}",
                             "-P", str(SOURCE_DIR / "cmake/CheckPackageDepends.cmake")],
                            capture_output=True, text=True)
    assert (result.returncode == 0) == passes, result.stderr
    if not passes:
        assert "depends on a lib32 package" in result.stderr


def readelf(args, path):
    return subprocess.run(["readelf", "--wide"] + args + [str(path)], check=True,
                          capture_output=True, text=True).stdout


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory):
    root = tmp_path_factory.mktemp("unpacked")
    for program in PROGRAMS:
        unpack(program, root)
    return root


@pytest.mark.parametrize("program", PROGRAMS)
def test_binaries_are_hardened_and_stripped(unpacked, program):
    binary = unpacked / "usr/sbin" / program
    header = readelf(["--file-header"], binary)
    machine = {"i386": "Intel 80386", "amd64": "Advanced Micro Devices X86-64"}[ARCH]
    assert machine in header
    assert re.search(r"Type:\s+DYN", header)  # position-independent
    assert "GNU_RELRO" in readelf(["--program-headers"], binary)
    dynamic = readelf(["--dynamic"], binary)
    assert re.search(r"FLAGS.*\bBIND_NOW\b", dynamic)
    symbols = readelf(["--dyn-syms"], binary)
    assert "__stack_chk_fail" in symbols
    assert ".symtab" not in readelf(["--section-headers"], binary)
    assert ".comment" not in readelf(["--section-headers"], binary)
    needed = set(re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic))
    if program == "panelmon":
        assert needed <= {"libc.so.6", "libm.so.6", "ld-linux.so.2", "ld-linux-x86-64.so.2"}
    else:
        # The interview copies and formats texts: fortified calls prove _FORTIFY_SOURCE took.
        assert re.search(r"__\w+_chk@", symbols)
        assert {"libncursesw.so.6", "libtinfo.so.6", "libcrypt.so.1"} & needed


def test_card_names_helper_is_hardened_stripped_and_needs_no_curses(unpacked):
    binary = unpacked / "lib/udev/firstrun-nicnames"
    assert re.search(r"Type:\s+DYN", readelf(["--file-header"], binary))
    assert "GNU_RELRO" in readelf(["--program-headers"], binary)
    dynamic = readelf(["--dynamic"], binary)
    assert re.search(r"FLAGS.*\bBIND_NOW\b", dynamic)
    assert "__stack_chk_fail" in readelf(["--dyn-syms"], binary)
    sections = readelf(["--section-headers"], binary)
    assert ".symtab" not in sections and ".comment" not in sections
    # udev runs it at every card's appearance: the card detection and the C++ runtime only.
    needed = set(re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic))
    assert not needed & {"libncursesw.so.6", "libtinfo.so.6", "libcrypt.so.1"}, needed
    rule = (unpacked / "lib/udev/rules.d/81-firstrun-nicnames.rules").read_text()
    assert 'PROGRAM=="/lib/udev/firstrun-nicnames --udev $env{IFINDEX}", NAME="$kernel"' in rule


@pytest.mark.parametrize("program", PROGRAMS)
def test_documents_are_compressed_as_debian_wants(unpacked, program):
    for path, source in [(f"usr/share/man/man8/{program}.8.gz", SOURCE_DIR / f"packaging/man/{program}.8"),
                         (f"usr/share/doc/{program}/changelog.gz", None)]:
        data = (unpacked / path).read_bytes()
        flags, mtime, extra = data[3], data[4:8], data[8]
        # No file name, no time stamp (gzip -n), best compression (-9).
        assert (flags & 0x08, mtime, extra) == (0, b"\0\0\0\0", 2), path
        if source is not None:
            assert gzip.decompress(data) == source.read_bytes()
    changelog = gzip.decompress((unpacked / f"usr/share/doc/{program}/changelog.gz").read_bytes())
    assert changelog.decode().startswith(f"{program} ({VERSION}) ")


@pytest.mark.parametrize("program", PROGRAMS)
def test_control_files(tmp_path, program):
    folder = control(program, tmp_path / "control")
    assert (folder / "conffiles").read_text() == f"/etc/init.d/{program}\n"
    scripts = {"postinst", "postrm"} | ({"prerm"} if program == "panelmon" else set())
    for name in scripts:
        assert (folder / name).stat().st_mode & 0o777 == 0o755
    assert {p.name for p in folder.iterdir()} == scripts | {"control", "md5sums", "conffiles"}


# Commands that the maintainer scripts may call, replaced by recorders.
RECORDED = ["deb-systemd-helper", "deb-systemd-invoke", "update-rc.d", "invoke-rc.d", "systemctl",
            "service"]


def run_maintainer_script(tmp_path, program, script, *args):
    """Runs a maintainer script as dpkg would after unpacking, in a private mount namespace whose
    /etc/init.d holds the package's script, with every service command recorded instead of run.
    Returns the recorded calls."""
    tmp_path.mkdir(parents=True, exist_ok=True)
    folder = control(program, tmp_path / "control")
    stage = unpack(program, tmp_path / "stage")
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    log = tmp_path / "calls"
    for name in RECORDED:
        stub = stubs / name
        # Success throughout: was-enabled then answers as on a first installation.
        stub.write_text(f'#!/bin/sh\necho "{name} $*" >> "{log}"\n')
        stub.chmod(0o755)
    inner = (f'mount --bind "{stage}/etc/init.d" /etc/init.d && '
             f'PATH="{stubs}:$PATH" exec sh "{folder / script}" "$@"')
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", inner,
                             script] + list(args), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return log.read_text().splitlines() if log.exists() else []


@pytest.mark.parametrize("program", PROGRAMS)
def test_postinst_enables_for_the_next_boot_and_starts_nothing(tmp_path, program):
    calls = run_maintainer_script(tmp_path, program, "postinst", "configure", "")
    assert f"deb-systemd-helper enable {program}.service" in calls
    assert f"update-rc.d {program} defaults" in calls
    starting = [call for call in calls
                if call.split()[0] in ("invoke-rc.d", "service", "deb-systemd-invoke")
                or (call.split()[0] == "systemctl" and re.search(r"\b(re)?start\b", call))]
    assert starting == []


@pytest.mark.parametrize("program", PROGRAMS)
def test_postrm_masks_on_remove_and_forgets_on_purge(tmp_path, program):
    assert run_maintainer_script(tmp_path / "remove", program, "postrm", "remove") == [
        f"deb-systemd-helper mask {program}.service"]
    assert run_maintainer_script(tmp_path / "purge", program, "postrm", "purge") == [
        f"deb-systemd-helper purge {program}.service",
        f"deb-systemd-helper unmask {program}.service",
        f"update-rc.d {program} remove"]


def test_prerm_stops_the_daemon_on_remove_only(tmp_path):
    assert run_maintainer_script(tmp_path / "remove", "panelmon", "prerm", "remove") in (
        ["invoke-rc.d panelmon stop"], ["deb-systemd-invoke stop panelmon.service"])
    assert run_maintainer_script(tmp_path / "upgrade", "panelmon", "prerm", "upgrade", "2") == []


def lintian_tags(program):
    result = subprocess.run(["lintian", "--display-info", "--pedantic", str(deb(program))],
                            capture_output=True, text=True, timeout=600)
    tags = re.findall(r"^([EWIPX]): (\S+): (\S+)", result.stdout, re.M)
    assert result.returncode == 0 or tags, result.stdout + result.stderr
    return tags


@pytest.mark.parametrize("program", PROGRAMS)
def test_lintian_finds_no_error_or_warning(program):
    tags = lintian_tags(program)
    assert [tag for tag in tags if tag[0] in "EW"] == []
    assert {(package, tag) for kind, package, tag in tags if kind == "I"} == \
        {item for item in EXPECTED_INFO if item[0] == program}
