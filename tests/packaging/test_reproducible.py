"""The package build itself, twice: scripts/build-packages.sh from this checkout, then the plain
dpkg-buildpackage on its source package unpacked elsewhere, under another time zone, locale,
umask and parallelism and with nocheck. Both give the same .deb bytes; the build-time settings
reach the programs; nocheck skips the unit tests that the first build runs."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from packages import ARCH, PROGRAMS, SOURCE, SOURCE_DIR, VERSION

# Not the defaults, so that a setting lost on the way shows.
SETTINGS = {"SupportPhone": "+44 20 7946 0000", "DefaultTimeServer": "ntp.example.net"}
DEFAULTS = {"SupportPhone": "+1 800 555 0199", "DefaultTimeServer": "time.morvane.com"}
DEBS = [f"{name}_{VERSION}_{ARCH}.deb" for program in PROGRAMS
        for name in (program, f"{program}-dbgsym")]


def build_env(**values):
    env = {name: value for name, value in os.environ.items()
           if name not in ("SOURCE_DATE_EPOCH", "DEB_BUILD_OPTIONS", "TZ", "LANG")
           and not name.startswith("LC_")}
    env.update(SETTINGS)
    env.update(values)
    return env


def run(command, log, **kwargs):
    with open(log, "w") as out:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, **kwargs)
    text = pathlib.Path(log).read_text()
    assert result.returncode == 0, text[-6000:]
    return text


@pytest.fixture(scope="module")
def builds(tmp_path_factory):
    first = tmp_path_factory.mktemp("first") / "packages"
    first_log = run(["bash", str(SOURCE_DIR / "scripts/build-packages.sh"), ARCH, str(first)],
                    first.parent / "log",
                    env=build_env(TZ="UTC", LC_ALL="C.UTF-8", DEB_BUILD_OPTIONS="parallel=8"))

    # The source package as a Debian-based firmware build would take it: unpacked from the .dsc
    # into a folder of another name and depth, with a umask that opens nothing to others.
    second = tmp_path_factory.mktemp("second") / "a" / "longer" / "path"
    second.mkdir(parents=True)
    tree = second / f"{SOURCE}-{VERSION}"
    commit_time = subprocess.run(["git", "-C", str(SOURCE_DIR), "log", "-1", "--format=%ct"],
                                 check=True, capture_output=True, text=True).stdout.strip()
    options = ["-us", "-uc", "-b"] + ([] if ARCH == host_arch() else ["-a", ARCH])
    script = (f'umask 077 && dpkg-source -x "{first}/{SOURCE}_{VERSION}.dsc" "{tree}" && '
              f'cd "{tree}" && exec dpkg-buildpackage {" ".join(options)}')
    second_log = run(["sh", "-c", script], second.parent / "log",
                     env=build_env(SOURCE_DATE_EPOCH=commit_time, TZ="Pacific/Kiritimati",
                                   LC_ALL="C", DEB_BUILD_OPTIONS="nocheck parallel=3"))
    return first, first_log, second, second_log


def host_arch():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()


def test_same_source_gives_the_same_packages(builds):
    first, _, second, _ = builds
    for name in DEBS:
        assert (first / name).read_bytes() == (second / name).read_bytes(), name
    assert sorted(p.name for p in second.glob("*.deb")) == sorted(DEBS)


def program_bytes(folder, program):
    return subprocess.run(f'dpkg-deb --fsys-tarfile "{folder}/{program}_{VERSION}_{ARCH}.deb" | '
                          f'tar -xO ./usr/sbin/{program}', shell=True, check=True,
                          capture_output=True).stdout


@pytest.mark.parametrize("program, setting", [("panelmon", "SupportPhone"),
                                              ("firstrun", "DefaultTimeServer")])
def test_build_settings_reach_the_programs(builds, program, setting):
    binary = program_bytes(builds[0], program)
    assert SETTINGS[setting].encode() in binary
    assert DEFAULTS[setting].encode() not in binary


def test_nocheck_skips_the_unit_tests(builds):
    _, first_log, _, second_log = builds
    ran = re.search(r"^100% tests passed, 0 tests failed out of (\d+)$", first_log, re.M)
    assert ran and int(ran[1]) > 100
    assert "tests passed" not in second_log and "Test #" not in second_log


def test_both_builds_check_the_depends(builds):
    _, first_log, _, second_log = builds
    for log in (first_log, second_log):
        for program in PROGRAMS:
            assert re.search(rf"^-- {program}: Depends: .*libc6 ", log, re.M), program


def copy_of_the_tools(folder):
    """The build script and the changelog that names the package, in a folder of their own."""
    for path in ("scripts/build-packages.sh", "debian/changelog"):
        (folder / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE_DIR / path, folder / path)
    return folder


def run_script(checkout, *args):
    # The ceiling keeps git from finding a checkout above the test's folder.
    return subprocess.run(["bash", str(checkout / "scripts/build-packages.sh"), *args],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, GIT_CEILING_DIRECTORIES=str(checkout.parent)))


def test_script_needs_a_checkout(tmp_path):
    copy = copy_of_the_tools(tmp_path / "copy")
    result = run_script(copy, ARCH, str(tmp_path / "out"))
    assert result.returncode == 1
    assert result.stderr.startswith(f"build-packages: {copy} is not a git checkout")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["copy"]


@pytest.mark.parametrize("case", ["foreign files", "source inside"])
def test_script_refuses_an_output_folder_that_is_not_its_own(tmp_path, case):
    checkout = copy_of_the_tools(tmp_path / "outer" / "checkout")
    subprocess.run(["git", "init", "-q", str(checkout)], check=True)
    if case == "foreign files":
        out = tmp_path / "out"
        out.mkdir()
        (out / "keep").write_text("mine\n")
        message = f"build-packages: {out} holds other files; give an empty or new folder"
    else:
        out = tmp_path / "outer"
        message = f"build-packages: {out} would hold the source itself"
    result = run_script(checkout, ARCH, str(out))
    assert (result.returncode, result.stderr.strip()) == (1, message)
    kept = ["keep"] if case == "foreign files" else ["checkout"]
    assert [p.name for p in out.iterdir()] == kept
    assert sorted(p.name for p in checkout.iterdir()) == [".git", "debian", "scripts"]
