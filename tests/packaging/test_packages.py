"""The Debian packages as the package target leaves them: their contents, fields, binaries,
debug symbols and maintainer scripts, and lintian's verdict on them and the source package."""

import datetime
import gzip
import os
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest

from packages import (ARCH, INIT_SCRIPTS, PACKAGE_DIR, PROGRAMS, SOURCE, SOURCE_DIR, SOURCE_FOLDERS,
                      VERSION, changelog_field, changes, control, deb, field, unpack)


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
    # The closed filter of the boot with its unit, the PPPoE session's unit, and the page of the
    # configuration file.
    "fwconfig": {
        "/usr/share/fwconfig/baseline.nft": "-rw-r--r--",
        # The fixups' address-rewriting helpers, loaded at boot.
        "/usr/lib/modules-load.d/fwconfig.conf": "-rw-r--r--",
        "/lib/systemd/system/fwconfig-baseline.service": "-rw-r--r--",
        "/lib/systemd/system/fwconfig-pppoe.service": "-rw-r--r--",
        "/usr/share/man/man5/quarra-config.5.gz": "-rw-r--r--",
        "/usr/share/lintian/overrides/fwconfig": "-rw-r--r--",
    },
    "statusd": {},
    # The daily timer of the client's service and the report after each boot.
    "quarra-update": {
        "/lib/systemd/system/quarra-update.timer": "-rw-r--r--",
        "/lib/systemd/system/quarra-update-boot.service": "-rw-r--r--",
        "/usr/share/lintian/overrides/quarra-update": "-rw-r--r--",
    },
}


@pytest.mark.parametrize("program", PROGRAMS)
def test_contents(program):
    assert contents(program) == {
        f"/usr/sbin/{program}": "-rwxr-xr-x",
        f"/usr/share/man/man8/{program}.8.gz": "-rw-r--r--",
        f"/lib/systemd/system/{program}.service": "-rw-r--r--",
        **({f"/etc/init.d/{program}": "-rwxr-xr-x"} if program in INIT_SCRIPTS else {}),
        f"/usr/share/doc/{program}/copyright": "-rw-r--r--",
        f"/usr/share/doc/{program}/changelog.gz": "-rw-r--r--",
        **EXTRA_CONTENTS[program],
    }


@pytest.mark.parametrize("program", PROGRAMS)
def test_fields(program):
    assert (field(program, "Package"), field(program, "Source"), field(program, "Version"),
            field(program, "Architecture")) == (program, SOURCE, VERSION, ARCH)
    assert deb(program).name == f"{program}_{VERSION}_{ARCH}.deb"
    # The packages carry the project's version: debian/changelog must follow CMakeLists.txt.
    assert changelog_field("Version") == VERSION


def last_commit_time():
    return int(subprocess.run(["git", "-C", str(SOURCE_DIR), "log", "-1", "--format=%ct"],
                              check=True, capture_output=True, text=True).stdout)


@pytest.mark.parametrize("program", PROGRAMS + tuple(f"{p}-dbgsym" for p in PROGRAMS))
def test_file_times_are_the_last_commits(program):
    # Files made by the build are newer than the commit, and dpkg-deb clamps them to
    # SOURCE_DATE_EPOCH: the build's time never reaches the package.
    listing = subprocess.run(["tar", "--list", "--verbose", "--full-time", "--utc"],
                             input=subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb(program))],
                                                  check=True, capture_output=True).stdout,
                             check=True, capture_output=True).stdout.decode()
    stamps = {" ".join(line.split()[3:5]) for line in listing.splitlines()}
    commit = datetime.datetime.fromtimestamp(last_commit_time(), datetime.timezone.utc)
    assert stamps == {commit.strftime("%Y-%m-%d %H:%M:%S")}


def depends(program):
    return [item.strip() for item in field(program, "Depends").split(",")]


def test_daemon_depends_on_the_c_library_only():
    assert [re.sub(r" \(.*\)$", "", item) for item in depends("panelmon")] == ["libc6"]


def test_status_page_depends_on_its_server_library():
    names = {re.sub(r" \(.*\)$", "", item) for item in depends("statusd")}
    assert {"libc6", "libmicrohttpd12", "libcrypt1", "libstdc++6"} <= names
    assert [name for name in names if name.startswith("lib32")] == []


def test_interview_depends_on_what_it_links_and_runs():
    names = {re.sub(r" \(.*\)$", "", item) for item in depends("firstrun")}
    assert {"libc6", "libncurses6", "libtinfo6", "libcrypt1", "libstdc++6", "procps"} <= names
    assert [name for name in names if name.startswith("lib32")] == []


# What the firstrun package runs at boot beside its programs: its unit's command lines, the answers
# helper, the console generator and the init script.
FIRSTRUN_SCRIPTS = ("usr/lib/firstrun/firstrun-answers",
                    "lib/systemd/system-generators/firstrun-console-generator",
                    "etc/init.d/firstrun")
FIRSTRUN_UNITS = ("lib/systemd/system/firstrun.service", "lib/systemd/system/firstrun-notice@.service")
SEPARATORS = {";", "&&", "||", "|", "(", ")", "&", "`", "!", "{", "}", "then", "else", "elif", "do",
              "if", "while", "until", "."}
# Commands that run the command after their options.
WRAPPERS = {"exec", "nsenter", "env", "nice", "command"}


def commands_of_shell(text):
    """The words in a command's place in a shell script: the first word of every line and of
    every command after a separator, a keyword or a wrapper's options; and the files it sources."""
    found = set()
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.commenters = "#"
        try:
            tokens = list(lexer)
        except ValueError:  # a quote that ends on a later line: its words are text
            continue
        place = True
        wrapped = False
        expansion = False
        for previous, token in zip([""] + tokens, tokens):
            # ${NAME...}: a word of the command, not a group of commands
            if previous == "$" and token == "{":
                expansion = True
            if expansion:
                expansion = token != "}"
                continue
            if token in SEPARATORS:
                place = True
                wrapped = False
                continue
            if place and "=" in token and not token.startswith("-"):
                continue  # an assignment before the command
            if wrapped and (token.startswith("-") and token != "--"):
                continue
            if wrapped and token == "--":
                continue
            if place or wrapped:
                found.add(token)
                wrapped = token in WRAPPERS
            place = False
    return found


def commands_of_unit(text):
    """The programs of a unit's Exec lines (a shell's -c script read as a script)."""
    found = set()
    for key, _, value in (line.partition("=") for line in text.splitlines()):
        if not key.startswith("Exec"):
            continue
        words = shlex.split(value.lstrip("-+!@:"))
        found.add(words[0])
        if words[0] in ("/bin/sh", "/bin/bash") and words[1:2] == ["-c"]:
            found |= commands_of_shell(words[2])
    return found


def package_of(command):
    """The host's package that holds command (a program found in the system's folders or a path),
    or None for a function, a variable or a shell builtin with no program of its name."""
    path = command if command.startswith("/") else shutil.which(
        command, path="/usr/sbin:/usr/bin:/sbin:/bin")
    if path is None or not os.path.exists(path):
        return None
    # The host has merged /usr, while dpkg records the files at the paths the packages give.
    candidates = [path, path.removeprefix("/usr"), "/usr" + path]
    for candidate in candidates:
        result = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True,
                                text=True)
        owners = [line for line in result.stdout.splitlines()
                  if not line.startswith("diversion by ")]
        if result.returncode == 0 and owners:
            return owners[0].split(":")[0].split(",")[0].strip()
    raise AssertionError(f"no package of the host holds {command} ({path})")


def test_interview_depends_on_every_package_whose_commands_it_runs(unpacked):
    # An Essential package is always installed; any other (mount is required, not Essential)
    # must be named. The host is the Debian release of the packages.
    found = set()
    for path in FIRSTRUN_SCRIPTS:
        found |= {command for command in commands_of_shell((unpacked / path).read_text())
                  if not command.startswith(("$", "/usr/sbin/firstrun", "/usr/lib/firstrun/"))}
    for path in FIRSTRUN_UNITS:
        found |= {command for command in commands_of_unit((unpacked / path).read_text())
                  if not command.startswith(("/usr/sbin/firstrun", "/usr/lib/firstrun/"))}
    # The tokenizer sees what these scripts run: a missing one means the tokenizer misses them.
    assert {"mount", "umount", "blkid", "nsenter", "mountpoint", "/bin/kill",
            "/lib/lsb/init-functions"} <= found, found
    names = {re.sub(r" \(.*\)$", "", item) for item in depends("firstrun")}
    missing = {}
    for command in sorted(found):
        package = package_of(command)
        if package is None:
            continue
        essential = subprocess.run(["dpkg-query", "--show", "--showformat=${Essential}", package],
                                   check=True, capture_output=True, text=True).stdout
        if essential != "yes" and package not in names:
            missing[command] = package
    assert missing == {}, f"Depends: {', '.join(sorted(names))}"


def test_update_client_depends_on_rauc_and_its_https_library():
    names = {re.sub(r" \(.*\)$", "", item) for item in depends("quarra-update")}
    assert {"rauc", "libc6", "libcurl4", "libssl3", "libstdc++6"} <= names
    assert [name for name in names if name.startswith("lib32")] == []


def test_reader_depends_on_the_components_it_drives():
    names = {re.sub(r" \(.*\)$", "", item) for item in depends("fwconfig")}
    assert {"nftables", "openssh-server", "ppp", "systemd", "systemd-timesyncd", "tzdata",
            "openssl", "iproute2", "passwd", "libc6",
            "default-dbus-system-bus | dbus-system-bus"} <= names
    assert [name for name in names if name.startswith("lib32")] == []


def test_baseline_is_the_filters_closed_policy_as_data(unpacked):
    installed = (unpacked / "usr/share/fwconfig/baseline.nft").read_text()
    source = (SOURCE_DIR / "packaging/fwconfig/baseline.nft").read_text()
    # The same rules, without the #! line that would make it a script.
    assert not installed.startswith("#!")
    assert source.startswith("#!") and installed == source.split("\n", 1)[1]
    unit = (unpacked / "lib/systemd/system/fwconfig-baseline.service").read_text()
    assert "ExecStart=/usr/sbin/nft -f /usr/share/fwconfig/baseline.nft\n" in unit


def fake_control(tmp_path, name, depends_field):
    """A control file as dpkg-gencontrol writes it into debian/PACKAGE/DEBIAN."""
    path = tmp_path / name / "DEBIAN/control"
    path.parent.mkdir(parents=True)
    path.write_text(
        f"Package: {name}\nSource: fake\nVersion: 1\nArchitecture: i386\n"
        f"Maintainer: A <a@example.com>\nInstalled-Size: 1\nDepends: {depends_field}\n"
        "Section: admin\nPriority: optional\nDescription: fake\n")
    return path


@pytest.mark.parametrize("depends_field, passes", [
    ("libc6 (>= 2.34), libstdc++6 (>= 11)", True),
    ("libc6 (>= 2.34), lib32stdc++6 (>= 11)", False),
    ("libc6 (>= 2.34), libfoo1 | lib32gcc-s1", False),
    ("lib32z1", False),
    ("libc6, libxlib32-1", True),
])
def test_depends_check_stops_lib32(tmp_path, depends_field, passes):
    # As debian/rules calls it: a sound package first, so that the one after it is checked too.
    controls = [fake_control(tmp_path, "sound", "libc6 (>= 2.34)"),
                fake_control(tmp_path, "fake", depends_field)]
    result = subprocess.run(["cmake", "-DCONTROL_FILES=" + ";".join(map(str, controls)),
                             "-P", str(SOURCE_DIR / "cmake/CheckPackageDepends.cmake")],
                            capture_output=True, text=True)
    assert (result.returncode == 0) == passes, result.stderr
    if passes:
        assert f"-- fake: Depends: {depends_field}" in result.stdout
    else:
        assert f"fake depends on a lib32 package: {depends_field}" in result.stderr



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
    elif program == "fwconfig":
        # The reader runs the components' programs; it links none of their libraries.
        assert needed <= {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                          "ld-linux.so.2", "ld-linux-x86-64.so.2"}, needed
    elif program == "quarra-update":
        # HTTPS with libcurl, the bundle's SHA-256 with libcrypto; RAUC is run, not linked.
        assert re.search(r"__\w+_chk@", symbols)
        assert {"libcurl.so.4", "libcrypto.so.3"} <= needed, needed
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
    for path, source in [(f"usr/share/man/man8/{program}.8.gz",
                          SOURCE_DIR / f"packaging/man/{program}.8"),
                         (f"usr/share/doc/{program}/changelog.gz", SOURCE_DIR / "debian/changelog")]:
        data = (unpacked / path).read_bytes()
        flags, mtime, extra = data[3], data[4:8], data[8]
        # No file name, no time stamp (gzip -n), best compression (-9).
        assert (flags & 0x08, mtime, extra) == (0, b"\0\0\0\0", 2), path
        assert gzip.decompress(data) == source.read_bytes(), path
    changelog = gzip.decompress((unpacked / f"usr/share/doc/{program}/changelog.gz").read_bytes())
    assert changelog.decode().startswith(f"{SOURCE} ({VERSION}) ")


def build_id(path):
    note = readelf(["--notes"], path)
    found = re.search(r"Build ID: ([0-9a-f]+)", note)
    assert found, note
    return found[1]


@pytest.mark.parametrize("program", PROGRAMS)
def test_debug_symbols_package_matches_the_binary(tmp_path, program):
    dbgsym = f"{program}-dbgsym"
    depends = subprocess.run(["dpkg-deb", "--field", str(deb(dbgsym)), "Depends"], check=True,
                             capture_output=True, text=True).stdout.strip()
    assert depends == f"{program} (= {VERSION})"
    root = unpack(program, tmp_path / "root")
    subprocess.run(["dpkg-deb", "--extract", str(deb(dbgsym)), str(root)], check=True)
    identity = build_id(root / "usr/sbin" / program)
    debug = root / "usr/lib/debug/.build-id" / identity[:2] / f"{identity[2:]}.debug"
    assert debug.is_file(), sorted(str(p) for p in (root / "usr/lib/debug").rglob("*"))
    # The program's own symbols and line tables, their paths relative to the source tree: the
    # folder the build ran in never reaches them (-ffile-prefix-map), so a build elsewhere gives
    # the same bytes.
    assert re.search(r"FUNC +GLOBAL +DEFAULT +\d+ main$", readelf(["--syms"], debug), re.M)
    lines = readelf(["--debug-dump=rawline"], debug)
    folder = SOURCE_FOLDERS.get(program, program)
    assert re.search(rf"^  \d+\t.*: \./{folder}$", lines, re.M), lines[:2000]
    assert re.search(r": main\.cpp$", lines, re.M)
    build_dirs = set(re.findall(r"DW_AT_comp_dir\s*:.*: (\S+)$",
                                readelf(["--debug-dump=info"], debug), re.M))
    assert build_dirs == {f"./obj-{'i686' if ARCH == 'i386' else 'x86_64'}-linux-gnu"}
    assert str(PACKAGE_DIR) not in lines


@pytest.mark.parametrize("program", PROGRAMS)
def test_control_files(tmp_path, program):
    folder = control(program, tmp_path / "control")
    conffiles = {"conffiles"} if program in INIT_SCRIPTS else set()
    if conffiles:
        assert (folder / "conffiles").read_text() == f"/etc/init.d/{program}\n"
    # debhelper's snippets, and the daemon's stop on removal (debian/panelmon.prerm).
    scripts = {"preinst", "postinst", "postrm"} | (
        {"prerm"} if program in ("panelmon", "statusd") else set())
    if program not in INIT_SCRIPTS:
        scripts -= {"preinst"}
    for name in scripts:
        assert (folder / name).stat().st_mode & 0o777 == 0o755
    assert {p.name for p in folder.iterdir()} == scripts | {"control", "md5sums"} | conffiles


# Commands that the maintainer scripts may call, replaced by recorders.
RECORDED = ["deb-systemd-helper", "deb-systemd-invoke", "update-rc.d", "invoke-rc.d", "systemctl",
            "service"]


class Maintainer:
    """Runs a package's maintainer scripts as dpkg would after unpacking, in a private mount
    namespace whose /etc/init.d holds the package's init script and whose /run is empty (or says
    that systemd runs the system), with every service command recorded instead of run."""

    def __init__(self, tmp_path, program):
        tmp_path.mkdir(parents=True, exist_ok=True)
        self.folder = control(program, tmp_path / "control")
        self.stage = unpack(program, tmp_path / "stage")
        self.init_script = self.stage / "etc/init.d" / program
        (self.stage / "etc/init.d").mkdir(parents=True, exist_ok=True)
        self.stubs = tmp_path / "stubs"
        self.stubs.mkdir()
        self.log = tmp_path / "calls"
        for name in RECORDED:
            stub = self.stubs / name
            # Success throughout: was-enabled then answers as on a first installation.
            stub.write_text(f'#!/bin/sh\necho "{name} $*" >> "{self.log}"\n')
            stub.chmod(0o755)

    def run(self, script, *args, systemd=False, udev=False):
        """Returns the recorded calls of this run; run_left is what the script left in /run."""
        self.log.unlink(missing_ok=True)
        listing = self.log.with_name("run-left")
        running = "mkdir -p /run/systemd/system && " if systemd else ""
        running += "mkdir -p /run/udev && " if udev else ""
        inner = (f'mount -t tmpfs none /run && {running}'
                 f'mount --bind "{self.stage}/etc/init.d" /etc/init.d && '
                 f'PATH="{self.stubs}:$PATH" sh "{self.folder / script}" "$@" && '
                 # mount's own record of the mounts aside
                 f'find /run -mindepth 1 ! -path /run/systemd ! -path /run/systemd/system '
                 f'! -path /run/udev ! -path "/run/mount*" -printf "%P %m\\n" >"{listing}"')
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                 inner, script] + list(args), capture_output=True, text=True,
                                timeout=60)
        assert result.returncode == 0, result.stderr
        self.run_left = listing.read_text().splitlines()
        return self.log.read_text().splitlines() if self.log.exists() else []


def starts(calls):
    return [call for call in calls
            if call.split()[0] in ("invoke-rc.d", "service", "deb-systemd-invoke")
            or (call.split()[0] == "systemctl" and re.search(r"\b(re)?start\b", call))]


@pytest.mark.parametrize("systemd", [False, True], ids=["sysvinit", "systemd"])
@pytest.mark.parametrize("program", PROGRAMS)
def test_postinst_enables_for_the_next_boot_and_starts_nothing(tmp_path, program, systemd):
    maintainer = Maintainer(tmp_path, program)
    for args in [("configure", ""), ("configure", "1.9")]:
        calls = maintainer.run("postinst", *args, systemd=systemd)
        if program == "quarra-update":
            # The daily run comes from the timer; the report runs at every boot.
            assert "deb-systemd-helper enable quarra-update.timer" in calls
            assert "deb-systemd-helper enable quarra-update-boot.service" in calls
            assert "deb-systemd-helper enable quarra-update.service" not in calls
        else:
            assert f"deb-systemd-helper enable {program}.service" in calls
        assert (f"update-rc.d {program} defaults" in calls) == (program in INIT_SCRIPTS)
        if program == "fwconfig":
            # The closed baseline comes up with the boot, before the reader.
            assert "deb-systemd-helper enable fwconfig-baseline.service" in calls
            assert "deb-systemd-helper enable fwconfig-pppoe.service" not in calls
        assert starts(calls) == []
    if program in INIT_SCRIPTS:
        assert maintainer.run("preinst", "upgrade", "1.9", systemd=systemd) == []


@pytest.mark.parametrize("systemd", [False, True], ids=["sysvinit", "systemd"])
def test_preinst_keeps_the_running_systems_card_names_until_the_next_boot(tmp_path, systemd):
    # udevd reads the card names' rule as soon as it is unpacked: on a system where udev runs, the
    # mark in /run (gone at the next boot) keeps the rule's helper from renaming anything.
    maintainer = Maintainer(tmp_path, "firstrun")
    for args in [("install",), ("upgrade", "1.9")]:
        maintainer.run("preinst", *args, systemd=systemd, udev=True)
        assert maintainer.run_left == ["firstrun-nicnames.next-boot 644"], args
    # An image being assembled (no udev running) has nothing named yet: no mark.
    maintainer.run("preinst", "install", systemd=systemd)
    assert maintainer.run_left == []
    maintainer = Maintainer(tmp_path / "panelmon", "panelmon")
    maintainer.run("preinst", "install", systemd=systemd, udev=True)
    assert maintainer.run_left == []


def generated_units(stage):
    """The units that systemd's SysV generator makes of the stage's init scripts."""
    out = stage.parent / "generated"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    env = dict(os.environ, SYSTEMD_SYSVINIT_PATH=str(stage / "etc/init.d"),
               SYSTEMD_SYSVRCND_PATH=str(stage / "etc"), SYSTEMD_UNIT_PATH=str(stage / "units"))
    (stage / "units").mkdir(exist_ok=True)
    subprocess.run(["/lib/systemd/system-generators/systemd-sysv-generator"] + [str(out)] * 3,
                   check=True, env=env, capture_output=True)
    return sorted(path.name for path in out.iterdir() if path.suffix == ".service")


@pytest.mark.parametrize("program", INIT_SCRIPTS)
def test_removal_keeps_systemd_from_running_the_left_init_script(tmp_path, program):
    # The init script is a conffile and stays until the purge, while the unit goes with the
    # package: systemd would run the script in the unit's place (the generator shows it), unless
    # the removal takes its execute bit, which a reinstallation gives back.
    maintainer = Maintainer(tmp_path, program)
    assert generated_units(maintainer.stage) == [f"{program}.service"]
    for systemd, reload in [(False, []), (True, ["systemctl --system daemon-reload"])]:
        maintainer.init_script.chmod(0o755)
        assert maintainer.run("postrm", "remove", systemd=systemd) == reload
        assert maintainer.init_script.stat().st_mode & 0o111 == 0
        assert generated_units(maintainer.stage) == []
    assert maintainer.run("preinst", "install", VERSION) == []
    assert maintainer.init_script.stat().st_mode & 0o777 == 0o755


@pytest.mark.parametrize("program", PROGRAMS)
def test_purge_forgets_the_services(tmp_path, program):
    maintainer = Maintainer(tmp_path, program)
    units = {"fwconfig": ["fwconfig-baseline.service", "fwconfig.service"],
             "quarra-update": ["quarra-update-boot.service", "quarra-update.timer"]}.get(
        program, [f"{program}.service"])
    init = [f"update-rc.d {program} remove"] if program in INIT_SCRIPTS else []
    for systemd in (False, True):
        calls = maintainer.run("postrm", "purge", systemd=systemd)
        assert [call for call in calls if "daemon-reload" not in call] == init + [
            f"deb-systemd-helper purge {' '.join(units)}"]


@pytest.mark.parametrize("program", ["panelmon", "statusd"])
def test_prerm_stops_the_daemon_on_remove_only(tmp_path, program):
    maintainer = Maintainer(tmp_path, program)
    assert maintainer.run("prerm", "remove") == [f"invoke-rc.d {program} stop"]
    assert maintainer.run("prerm", "remove", systemd=True) == [
        f"deb-systemd-invoke stop {program}.service"]
    for systemd in (False, True):
        assert maintainer.run("prerm", "upgrade", "2", systemd=systemd) == []


# Info-level tags lintian still gives, each explained in docs/packages.md.
EXPECTED_INFO = {("panelmon", "hardening-no-fortify-functions"),
                 ("fwconfig", "hardening-no-fortify-functions")}


def lintian_tags(path):
    result = subprocess.run(["lintian", "--display-info", "--pedantic", str(path)],
                            capture_output=True, text=True, timeout=600)
    tags = re.findall(r"^([EWIPX]): (\S+)(?: \w+)?: (\S+)", result.stdout, re.M)
    assert result.returncode == 0 or tags, result.stdout + result.stderr
    return tags


def test_changes_lists_the_source_and_every_package():
    text = changes().read_text()
    assert re.search(rf"^Source: {SOURCE}$", text, re.M)
    assert re.search(rf"^Architecture: source {ARCH}$", text, re.M)
    listed = set(re.findall(r"^ [0-9a-f]{32} \d+ \S+ \S+ (\S+)$", text, re.M))
    assert listed == {f"{SOURCE}_{VERSION}.dsc", f"{SOURCE}_{VERSION}.tar.xz",
                      f"{SOURCE}_{VERSION}_{ARCH}.buildinfo"} | {
                          deb(name).name for program in PROGRAMS
                          for name in (program, f"{program}-dbgsym")}


def test_lintian_finds_no_error_or_warning():
    # The .changes takes lintian through the .dsc and every .deb of the build.
    tags = lintian_tags(changes())
    assert [tag for tag in tags if tag[0] in "EW"] == []
    assert {(package, tag) for kind, package, tag in tags if kind == "I"} == EXPECTED_INFO
