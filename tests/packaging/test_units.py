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


@pytest.mark.parametrize("name", ["panelmon.service", "firstrun.service", "fwconfig.service",
                                  "fwconfig-baseline.service", "fwconfig-pppoe.service",
                                  "statusd.service", "quarra-update.service",
                                  "quarra-update.timer", "quarra-update-boot.service"])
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


@pytest.mark.parametrize("name", ["panelmon.service", "firstrun.service", "statusd.service"])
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
    ("statusd.service",
     ["RestrictAddressFamilies=~AF_(INET|INET6)", "RestrictAddressFamilies=~AF_UNIX",
      "PrivateNetwork="],
     ["CapabilityBoundingSet=~CAP_SYS_RAWIO", "CapabilityBoundingSet=~CAP_SYS_ADMIN",
      "CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)", "CapabilityBoundingSet=~CAP_SYS_TIME",
      "CapabilityBoundingSet=~CAP_NET_ADMIN", "ProtectSystem=", "NoNewPrivileges=",
      "PrivateDevices=", "ProtectClock=", "SystemCallFilter=~@raw-io", "SystemCallFilter=~@mount",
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


# The console generator: which login prompts wait for the interview, and which consoles are told
# where it waits. Run on a staged /sys (FIRSTRUN_ROOT), as systemd runs it: the output folder
# first.
def generate(stage, tmp_path, active, foreground="tty1"):
    root = tmp_path / "root"
    (root / "sys/class/tty/console").mkdir(parents=True)
    (root / "sys/class/tty/tty0").mkdir(parents=True)
    if active is not None:
        (root / "sys/class/tty/console/active").write_text(active)
    (root / "sys/class/tty/tty0/active").write_text(foreground + "\n")
    out = tmp_path / "generator"
    out.mkdir()
    generator = stage / "lib/systemd/system-generators/firstrun-console-generator"
    result = subprocess.run([str(generator), str(out), str(tmp_path / "early"),
                             str(tmp_path / "late")], capture_output=True, text=True,
                            env={"PATH": "/usr/bin:/bin", "FIRSTRUN_ROOT": str(root)})
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    return {str(path.relative_to(out)): path.read_text() for path in sorted(out.rglob("*"))
            if path.is_file()}


def settings(text):
    """The unit file's settings, comments left out, as (key, value) pairs in order."""
    return [tuple(line.split("=", 1)) for line in text.splitlines()
            if "=" in line and not line.startswith("#")]


SINGLE = [("Wants", "getty-pre.target"),
          ("Before", "getty-pre.target systemd-user-sessions.service")]


@pytest.mark.parametrize("active", ["ttyS0\n", "tty0\n", "", None, "ttyS0 ttyS0\n",
                                    "tty1 tty0\n"])
def test_one_usable_console_keeps_every_login_prompt_behind_the_interview(stage, tmp_path, active):
    files = generate(stage, tmp_path, active)
    assert list(files) == ["firstrun.service.d/50-consoles.conf"]
    assert settings(files["firstrun.service.d/50-consoles.conf"]) == SINGLE


def test_the_serial_console_is_told_when_the_interview_is_on_the_screen(stage, tmp_path):
    # console=ttyS0 console=tty0: /dev/console is tty0, the foreground terminal tty1.
    files = generate(stage, tmp_path, "ttyS0 tty0\n")
    assert list(files) == ["firstrun-notice@ttyS0.service.d/50-console.conf",
                           "firstrun.service.d/50-consoles.conf"]
    assert settings(files["firstrun.service.d/50-consoles.conf"]) == [
        ("Before", "getty@tty1.service"), ("Wants", "firstrun-notice@ttyS0.service")]
    assert settings(files["firstrun-notice@ttyS0.service.d/50-console.conf"]) == [
        ("Environment", "FIRSTRUN_CONSOLE=tty0")]


def test_every_other_console_is_told_when_the_interview_is_on_the_serial_line(stage, tmp_path):
    # console=tty0 console=ttyS1 console=ttyS0: the screen and the second line are told.
    files = generate(stage, tmp_path, "tty0 ttyS1 ttyS0\n", foreground="tty2")
    assert settings(files["firstrun.service.d/50-consoles.conf"]) == [
        ("Before", "serial-getty@ttyS0.service"), ("Wants", "firstrun-notice@tty2.service"),
        ("Wants", "firstrun-notice@ttyS1.service")]
    for console in ("tty2", "ttyS1"):
        assert settings(files[f"firstrun-notice@{console}.service.d/50-console.conf"]) == [
            ("Environment", "FIRSTRUN_CONSOLE=ttyS0")]
    # The screen's login prompt leaves the notice on it.
    assert settings(files["getty@tty2.service.d/50-firstrun-notice.conf"]) == [
        ("TTYVTDisallocate", "no")]
    assert len(files) == 4


def test_the_notice_unit_verifies_and_names_the_console(stage, tmp_path):
    template = unit(stage, "firstrun-notice@.service")
    instance = tmp_path / "firstrun-notice@ttyS0.service"
    instance.symlink_to(template)
    env = dict(os.environ, MANPATH=str(stage / "usr/share/man"))
    result = subprocess.run(["systemd-analyze", "verify", f"--root={stage}", str(instance)],
                            capture_output=True, text=True, env=env)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")
    # The message as the unit's shell prints it, with the console the generator names.
    command = next(value for key, value in settings(template.read_text()) if key == "ExecStart")
    script = command.removeprefix("/bin/sh -c '").removesuffix("'")
    script = script.replace("\\\\", "\\").replace("%%", "%").replace("$$", "$")
    printed = subprocess.run(["sh", "-c", script], capture_output=True,
                             env={"FIRSTRUN_CONSOLE": "tty0"}, check=True).stdout
    assert printed == b"\r\nThe first-boot setup is waiting on tty0.\r\n\r\n"


def reloads(stage, name):
    return [value for key, value in settings(unit(stage, name).read_text()) if key == "ExecReload"]


def test_the_page_is_reloaded_only_when_the_reader_applied_the_configuration(stage):
    # systemd runs a unit's reload commands in order and stops at the first that fails: the
    # page's reload comes after the reader's and only when it succeeded. A reload propagated
    # from the reader's unit would reach the page whatever the reader did.
    assert reloads(stage, "fwconfig.service") == [
        "/usr/sbin/fwconfig apply --reload",
        "-/bin/systemctl --no-block try-reload-or-restart statusd.service"]
    page = settings(unit(stage, "statusd.service").read_text())
    assert not [key for key, value in page if key in ("ReloadPropagatedFrom", "PartOf")
                or "fwconfig" in value and key not in ("After", "Documentation")]
    assert dict(page)["ExecReload"] == "/bin/kill -HUP $MAINPID"


def test_reader_runs_after_the_interview_and_before_the_network(stage):
    values = {}
    for key, value in settings(unit(stage, "fwconfig.service").read_text()):
        values.setdefault(key, []).extend(value.split())
    # networkd first, so that the reader's files always reach it by a reload; the network target
    # never waits for the interview.
    assert {"mnt-quarra.mount", "firstrun.service", "fwconfig-baseline.service",
            "systemd-networkd.service"} <= set(values["After"])
    assert {"ssh.service", "fwconfig-pppoe.service"} <= set(values["Before"])
    assert not {"network-pre.target", "network.target", "systemd-networkd.service"} & set(
        values.get("Before", []))
    # Debian leaves networkd disabled: the reader pulls it in, and the closed baseline before it.
    assert {"systemd-networkd.service", "fwconfig-baseline.service"} <= set(values["Wants"])
    assert values["ExecStart"] == ["/usr/sbin/fwconfig", "apply"]
    assert reloads(stage, "fwconfig.service")[0] == "/usr/sbin/fwconfig apply --reload"
    baseline = dict(settings(unit(stage, "fwconfig-baseline.service").read_text()))
    assert baseline["DefaultDependencies"] == "no"
    assert "network-pre.target" in baseline["Before"].split()
    assert baseline["Wants"] == "network-pre.target"
