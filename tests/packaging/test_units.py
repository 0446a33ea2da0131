"""The systemd units as packaged: systemd's own checks, and a sandbox that still lets each program
do its job."""

import json
import os
import re
import subprocess

import pytest

from packages import staged_system

MAX_EXPOSURE = 2.1


@pytest.fixture(scope="module")
def stage(tmp_path_factory):
    return staged_system(tmp_path_factory.mktemp("stage"))


def unit(stage, name):
    return stage / "lib/systemd/system" / name


@pytest.mark.parametrize("name", ["panelmon.service", "firstrun.service"])
def test_verify_is_silent(stage, name):
    # man is asked for each Documentation= page: the staged man pages must be the ones found.
    env = dict(os.environ, MANPATH=str(stage / "usr/share/man"))
    result = subprocess.run(["systemd-analyze", "verify", f"--root={stage}", str(unit(stage, name))],
                            capture_output=True, text=True, env=env)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


def security(stage, name):
    """Overall exposure and the analyser's findings, by setting name."""
    command = ["systemd-analyze", "security", "--offline=true", f"--root={stage}",
               str(unit(stage, name))]
    text = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    overall = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", text)
    assert overall, text
    findings = json.loads(subprocess.run(command + ["--json=short"], capture_output=True,
                                         text=True, check=True).stdout)
    return float(overall[1]), {item["name"]: item for item in findings}


@pytest.mark.parametrize("name", ["panelmon.service", "firstrun.service"])
def test_exposure_is_low(stage, name):
    exposure, _ = security(stage, name)
    assert exposure <= MAX_EXPOSURE
    # The same limit through systemd's own threshold (tenths), which also covers rounding.
    command = ["systemd-analyze", "security", "--offline=true", f"--root={stage}",
               f"--threshold={round(MAX_EXPOSURE * 10)}", str(unit(stage, name))]
    assert subprocess.run(command, capture_output=True).returncode == 0


def exposed(findings, name):
    """True when the analyser finds the unit open to what the setting name closes."""
    return findings[name]["exposure"] not in (None, 0, 0.0)


# What each program needs must survive the hardening, or a good score hides a daemon that cannot
# reach its port or an interview that cannot set the clock. (PrivateDevices= would take the port's
# capability and system calls away; the address screen needs the host's network.)
@pytest.mark.parametrize("name, needed, closed", [
    ("panelmon.service",
     ["CapabilityBoundingSet=~CAP_SYS_RAWIO", "SystemCallFilter=~@raw-io",
      "RestrictAddressFamilies=~AF_(INET|INET6)", "RestrictAddressFamilies=~AF_UNIX",
      "PrivateNetwork=", "PrivateDevices="],
     ["CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)", "ProtectSystem=", "NoNewPrivileges=", "ProtectClock=",
      "CapabilityBoundingSet=~CAP_SYS_TIME", "CapabilityBoundingSet=~CAP_SYS_ADMIN",
      "CapabilityBoundingSet=~CAP_NET_ADMIN", "SystemCallFilter=~@mount",
      "SystemCallFilter=~@module", "SystemCallFilter=~@reboot"]),
    ("firstrun.service",
     ["CapabilityBoundingSet=~CAP_SYS_TIME", "SystemCallFilter=~@clock", "ProtectClock="],
     ["CapabilityBoundingSet=~CAP_SYS_RAWIO", "CapabilityBoundingSet=~CAP_SYS_ADMIN",
      "CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)", "PrivateNetwork=", "ProtectSystem=",
      "NoNewPrivileges=", "SystemCallFilter=~@raw-io", "SystemCallFilter=~@mount",
      "RestrictAddressFamilies=~AF_(INET|INET6)"]),
])
def test_sandbox_keeps_what_the_program_needs(stage, name, needed, closed):
    _, findings = security(stage, name)
    assert [setting for setting in needed if not exposed(findings, setting)] == []
    assert [setting for setting in closed if exposed(findings, setting)] == []
