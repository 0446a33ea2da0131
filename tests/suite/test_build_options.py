"""Warnings are errors where the project builds itself (the presets, and so CI), and only there: a
user's or a distribution's own configuration of the tree gets them as warnings, and a Release
build (-O3) compiles with warnings as errors on Debian 12's GCC 12."""

import json
import subprocess
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
# Configuring the tree and compiling a few units on a loaded two-core machine.
BUILD_DEADLINE = 900

# The units where GCC 12 first stopped a Release build with its false -Wrestrict.
RELEASE_UNITS = ["firstrun/CMakeFiles/firstrun_core.dir/answers_file.cpp.o",
                 "fwconfig/CMakeFiles/fwconfig_filter.dir/filter_rules.cpp.o"]


def configure(build, *options):
    subprocess.run(["cmake", "-S", str(TOP), "-B", str(build), "-G", "Ninja",
                    "-DAPPLIANCE_BENCHMARKS=OFF", *options],
                   check=True, capture_output=True, text=True, timeout=BUILD_DEADLINE)


def compile_commands(build):
    return [entry["command"] for entry in json.loads((build / "compile_commands.json").read_text())]


def test_the_presets_make_warnings_errors():
    presets = json.loads((TOP / "CMakePresets.json").read_text())["configurePresets"]
    assert presets
    for preset in presets:
        assert preset["cacheVariables"].get("APPLIANCE_WERROR") == "ON", preset["name"]


def test_a_build_of_its_own_gets_warnings_as_warnings(tmp_path):
    configure(tmp_path / "own", "-DCMAKE_BUILD_TYPE=RelWithDebInfo")
    commands = compile_commands(tmp_path / "own")
    assert commands
    assert not [command for command in commands if "-Werror" in command.split()]
    assert all("-Wall" in command.split() for command in commands)


def test_a_release_build_compiles_with_warnings_as_errors(tmp_path):
    build = tmp_path / "release"
    configure(build, "-DCMAKE_BUILD_TYPE=Release", "-DAPPLIANCE_WERROR=ON")
    assert all("-Werror" in command.split() for command in compile_commands(build))
    done = subprocess.run(["cmake", "--build", str(build), "--", *RELEASE_UNITS],
                          capture_output=True, text=True, timeout=BUILD_DEADLINE)
    assert done.returncode == 0, done.stdout + done.stderr
