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

from firstrun_driver import (HAPPY_ANSWERS, Firstrun, answer_all, default_time_server,
                             stage_root)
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


def program_file(folder, program, target):
    subprocess.run(f'dpkg-deb --fsys-tarfile "{folder}/{program}_{VERSION}_{ARCH}.deb" | '
                   f'tar -xO ./usr/sbin/{program} > "{target}"', shell=True, check=True)
    target.chmod(0o755)
    return target


def test_build_settings_reach_the_programs(builds, tmp_path, monkeypatch):
    # The panel's support row is a constant of the daemon's; the interview offers its time server.
    panelmon = program_file(builds[0], "panelmon", tmp_path / "panelmon").read_bytes()
    assert SETTINGS["SupportPhone"].encode() in panelmon
    assert DEFAULTS["SupportPhone"].encode() not in panelmon
    monkeypatch.setenv("FIRSTRUN_BIN", str(program_file(builds[0], "firstrun",
                                                        tmp_path / "firstrun")))
    run = Firstrun(stage_root(tmp_path / "root"))
    try:
        answer_all(run, HAPPY_ANSWERS[:HAPPY_ANSWERS.index(("Enter Timezone: ", "pst")) + 1])
        run.wait_question("Time server [")
        assert default_time_server(run) == SETTINGS["DefaultTimeServer"]
    finally:
        run.kill()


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


def listing(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))


@pytest.mark.parametrize("case", ["not a checkout", "no commit", "foreign files",
                                  "source inside"])
def test_script_refuses_what_it_cannot_build_from_or_into(tmp_path, case):
    checkout = copy_of_the_tools(tmp_path / "outer" / "checkout")
    if case != "not a checkout":
        subprocess.run(["git", "init", "-q", str(checkout)], check=True)
    if case not in ("not a checkout", "no commit"):
        subprocess.run(["git", "-C", str(checkout), "add", "."], check=True)
        subprocess.run(["git", "-C", str(checkout), "-c", "user.name=T", "-c",
                        "user.email=t@example.com", "commit", "-qm", "tools"], check=True)
    out = tmp_path / "out"
    if case == "foreign files":
        out.mkdir()
        (out / "keep").write_text("mine\n")
    if case == "source inside":
        out = tmp_path / "outer"
    message = {
        "not a checkout": f"{checkout} is not a git checkout; in an unpacked source package run "
                          "dpkg-buildpackage there",
        "no commit": f"{checkout} has no commit to take the packages' file times from",
        "foreign files": f"{out} holds other files; give an empty or new folder",
        "source inside": f"{out} would hold the source itself",
    }[case]
    before = listing(tmp_path)
    result = run_script(checkout, ARCH, str(out))
    assert (result.returncode, result.stderr) == (1, f"build-packages: {message}\n")
    assert listing(tmp_path) == before
