"""quarra-update, the real binary over a staged root (UPDATER_ROOT) with a recording rauc, against
a real HTTPS server on 127.0.0.1 with basic authentication and a throwaway certificate authority:
the newest firmware found and installed, every failure an operator meets with its message and
nothing installed, a cut download resumed, the account never shown or handed on, the state that
the status page reads, and the report after the boot into the new slot or the fallback."""

import hashlib
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import deadlines
from update_server import (PASSWORD, QUERY, USER, UpdateServer, free_port, make_authority,
                           make_server_certificate)

BIN = os.environ["QUARRA_UPDATE_BIN"]
BUNDLE_CAP = int(os.environ["UPDATE_BUNDLE_CAP"])
LIB = Path(__file__).resolve().parents[1] / "lib"
COMPATIBLE = "morvane-gx-710"


def rauc_status(other_version=None, booted_good=True):
    other = {"class": "rootfs", "device": "/dev/sda3", "type": "raw", "bootname": "B",
             "state": "inactive", "parent": None, "mountpoint": None, "boot_status": "bad"}
    if other_version:
        other["slot_status"] = {"bundle": {"compatible": COMPATIBLE, "version": other_version},
                                "status": "ok"}
    return {"compatible": COMPATIBLE, "variant": "", "booted": "A", "boot_primary": "rootfs.0",
            "slots": [{"rootfs.0": {"class": "rootfs", "device": "/dev/sda2", "type": "raw",
                                    "bootname": "A", "state": "booted", "parent": None,
                                    "mountpoint": "/",
                                    "boot_status": "good" if booted_good else "bad"}},
                      {"rootfs.1": other}]}


def fake_bundle(version, signer="maker", compatible=COMPATIBLE, size=200_000):
    head = (f"FAKE-RAUC-BUNDLE\nsigner={signer}\n"
            + json.dumps({"compatible": compatible, "version": version, "description": None,
                          "build": "test", "hooks": [], "images": []}) + "\n").encode()
    body = hashlib.sha256(version.encode()).digest() * (size // 32 + 1)
    return head + body[:max(0, size - len(head))]


class Box:
    """A staged root of the appliance as the client sees it."""

    def __init__(self, root, authority):
        self.root = root
        for folder in ("mnt/quarra", "etc/quarra", "proc/sys/kernel/random", "run", "var/cache",
                       "usr/bin"):
            (root / folder).mkdir(parents=True, exist_ok=True)
        shutil.copy(authority, root / "etc/quarra/update-ca.pem")
        shutil.copy(LIB / "fake_rauc.py", root / "usr/bin/rauc")
        (root / "usr/bin/rauc").chmod(0o755)
        self.write("etc/quarra/image_version", "57\n")
        self.write("proc/sys/kernel/random/boot_id", "11111111-2222-3333-4444-555555555555\n")
        self.write("mnt/quarra/reginfo", f"UPDATE_USER={USER}\nUPDATE_PASS={PASSWORD}\n")
        self.set_rauc(rauc_status())

    def write(self, relative, text):
        path = self.root / relative
        path.write_text(text)
        return path

    def set_rauc(self, status):
        self.write("rauc-status.json", json.dumps(status))

    def run(self, *args, server=None, wrap=()):
        command = [*wrap, BIN, *args]
        if server is not None:
            command += ["--server", server]
        env = dict(os.environ, UPDATER_ROOT=str(self.root))
        return subprocess.run(command, capture_output=True, text=True, env=env,
                              timeout=deadlines.SLOW)

    def state(self):
        path = self.root / "mnt/quarra/update-state"
        if not path.exists():
            return {}
        return dict(line.split("=", 1) for line in path.read_text().splitlines())

    def rauc_calls(self):
        log = self.root / "rauc-calls.log"
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def installs(self):
        return [call for call in self.rauc_calls() if call["argv"][:1] == ["install"]]

    def cache(self):
        folder = self.root / "var/cache/quarra-update"
        return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pki")
    maker = make_authority(folder, "maker-ca")
    rogue = make_authority(folder, "rogue-ca")
    return {
        "authority": maker,
        "good": make_server_certificate(folder, maker, "update"),
        "rogue": make_server_certificate(folder, rogue, "rogue"),
        # The maker's authority, but for another name than the address the client asks.
        "other_name": make_server_certificate(folder, maker, "elsewhere",
                                              "DNS:elsewhere.example.com"),
    }


@pytest.fixture
def server(pki):
    running = UpdateServer(*pki["good"])
    yield running
    running.stop()


@pytest.fixture
def box(tmp_path, pki):
    return Box(tmp_path / "root", pki["authority"])


def assert_no_secret(box, *results):
    for result in results:
        assert PASSWORD not in result.stdout + result.stderr
    for path in box.root.rglob("*"):
        if path.is_file() and path.name != "reginfo":
            assert PASSWORD.encode() not in path.read_bytes(), path
    for call in box.rauc_calls():
        assert PASSWORD not in json.dumps(call)
        # RAUC runs with a small environment of its own, none of the client's.
        assert set(call["env"]) <= {"PATH", "LC_ALL", "PWD"}, call["env"]


def test_newest_found_then_downloaded_and_installed_into_the_other_slot(box, server):
    data = fake_bundle("2.00.58")
    server.offer("2.00.58", data)
    check = box.run("check", server=server.url)
    assert (check.returncode, check.stdout, check.stderr) == (
        0, "2.00.58 is available (2.00.57 runs)\n", "")
    state = box.state()
    assert (state["RESULT"], state["AVAILABLE"]) == ("available", "2.00.58")
    assert int(state["CHECKED"]) > 1_700_000_000
    assert server.requests[0]["path"] == QUERY
    assert server.bundle_requests() == [] and box.installs() == []

    install = box.run("install", server=server.url)
    assert install.returncode == 0, install.stderr
    assert install.stdout.splitlines() == [
        "2.00.58 is available (2.00.57 runs)", "installing 2.00.58 into slot B...",
        "2.00.58 is installed in slot B; it starts at the next reboot"]
    # RAUC got the whole bundle, checked it and installed it; the download's room went back.
    (call,) = box.installs()
    assert call["sha256"] == hashlib.sha256(data).hexdigest()
    assert (box.root / "installed").read_text() == "2.00.58\n"
    assert box.cache() == []
    state = box.state()
    assert (state["RESULT"], state["PENDING"], state["OTHER"]) == ("installed", "2.00.58", "2.00.58")
    assert state["PENDING_BOOT"] == "11111111-2222-3333-4444-555555555555"
    assert (box.root / "mnt/quarra/update-state").stat().st_mode & 0o777 == 0o600
    # Every request carried the account; nothing else holds the password.
    assert {r["authorization"] for r in server.requests} == {server.expected}
    assert_no_secret(box, check, install)

    # Asked again, the client knows it is installed and waits for the reboot.
    again = box.run("install", server=server.url)
    assert again.returncode == 0
    assert "2.00.58 is installed already; it starts at the next reboot" in again.stdout
    assert len(box.installs()) == 1


def test_the_account_refused(box, server):
    server.offer("2.00.58", fake_bundle("2.00.58"))
    box.write("mnt/quarra/reginfo", f"UPDATE_USER={USER}\nUPDATE_PASS=Wrong-Secret\n")
    for command in ("check", "install"):
        result = box.run(command, server=server.url)
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr == (
            f'quarra-update: the update server 127.0.0.1:{server.port} refused the update '
            f'account "{USER}" (HTTP 401): check its user name and password\n')
        assert "Wrong-Secret" not in result.stderr
    assert box.installs() == [] and server.bundle_requests() == []
    assert box.state()["RESULT"] == "failed"


@pytest.mark.parametrize("certificate", ["rogue", "other_name"])
def test_a_server_whose_certificate_is_not_the_makers(box, pki, certificate):
    impostor = UpdateServer(*pki[certificate])
    try:
        impostor.offer("2.00.58", fake_bundle("2.00.58"))
        result = box.run("install", server=impostor.url)
        assert result.returncode == 1
        assert result.stderr.startswith(
            f"quarra-update: the update server 127.0.0.1:{impostor.port} is not the maker's: "
            "its certificate is not one that the maker's certificate authority signed for it (")
        # The account never left: the connection ended before any request.
        assert impostor.requests == []
    finally:
        impostor.stop()
    assert box.installs() == []


def test_an_unreachable_server(box):
    port = free_port()
    result = box.run("check", server=f"https://127.0.0.1:{port}")
    assert result.returncode == 1
    assert result.stderr.startswith(
        f"quarra-update: the update server 127.0.0.1:{port} cannot be reached: ")
    state = box.state()
    assert state["RESULT"] == "failed" and "cannot be reached" in state["MESSAGE"]


def test_a_cut_download_goes_on_where_it_stopped(box, server):
    data = fake_bundle("2.00.58", size=600_000)
    server.offer("2.00.58", data)
    server.cut_after = 250_000
    first = box.run("install", server=server.url)
    assert first.returncode == 1
    assert first.stderr.startswith("quarra-update: the download of the bundle was cut after ")
    assert first.stderr.endswith(f" of {len(data)} bytes; the next try goes on from there\n")
    kept = int(first.stderr.split("cut after ")[1].split(" ")[0])
    assert 0 < kept <= 250_000
    partial = box.root / "var/cache/quarra-update" / (hashlib.sha256(data).hexdigest() + ".partial")
    assert partial.stat().st_size == kept
    assert partial.read_bytes() == data[:kept]
    assert box.installs() == []

    second = box.run("install", server=server.url)
    assert second.returncode == 0, second.stderr
    # The second request asked for the rest only.
    assert [r["range"] for r in server.bundle_requests()] == [None, f"bytes={kept}-"]
    (call,) = box.installs()
    assert call["sha256"] == hashlib.sha256(data).hexdigest()
    assert box.cache() == []


def test_bundle_over_the_cap_or_longer_than_announced(box, server):
    server.offer("2.00.58", fake_bundle("2.00.58"), size=BUNDLE_CAP + 1)
    result = box.run("install", server=server.url)
    assert (result.returncode, result.stderr) == (1, (
        f"quarra-update: the bundle of 2.00.58 is {BUNDLE_CAP + 1} bytes, more than the "
        f"{BUNDLE_CAP} bytes this box downloads: refused\n"))
    assert server.bundle_requests() == []

    data = fake_bundle("2.00.58")
    server.offer("2.00.58", data, size=len(data) - 1000)
    result = box.run("install", server=server.url)
    assert (result.returncode, result.stderr) == (1, (
        f"quarra-update: the update server sent more than the {len(data) - 1000} bytes it "
        "announced for the bundle: the download was stopped and removed\n"))
    assert box.cache() == [] and box.installs() == []


def test_a_download_that_is_not_the_announced_bundle_is_removed(box, server):
    server.offer("2.00.58", fake_bundle("2.00.58"), sha256="0" * 64)
    result = box.run("install", server=server.url)
    assert (result.returncode, result.stderr) == (1, (
        "quarra-update: the downloaded bundle's SHA-256 is not the one the update server "
        "announced: it was removed, the next try downloads it again\n"))
    assert box.cache() == [] and box.installs() == []


@pytest.mark.parametrize("version, model, message", [
    ("2.00.50", "GX-710", "the update server offers 2.00.50, older than the running 2.00.57: refused"),
    ("2.00.99", "GX-9", "the update server offers a bundle for the GX-9, not for this GX-710: refused"),
])
def test_an_older_version_or_another_models_is_refused(box, server, version, model, message):
    server.offer(version, fake_bundle(version), model=model)
    for command in ("check", "install"):
        result = box.run(command, server=server.url)
        assert (result.returncode, result.stdout, result.stderr) == (
            1, "", f"quarra-update: {message}\n")
    assert server.bundle_requests() == [] and box.installs() == []
    assert box.state()["MESSAGE"] == message


def test_the_running_version_is_nothing_to_install(box, server):
    server.offer("2.00.57", fake_bundle("2.00.57"))
    result = box.run("install", server=server.url)
    assert (result.returncode, result.stdout) == (
        0, "the update server offers 2.00.57, which runs already: nothing to install\n")
    assert box.state()["RESULT"] == "up-to-date"
    assert server.bundle_requests() == []


def test_no_update_account_turns_updates_off_said_once_by_the_timer(box, server):
    (box.root / "mnt/quarra/reginfo").unlink()
    server.offer("2.00.58", fake_bundle("2.00.58"))
    said = (f"no update account in {box.root}/mnt/quarra/reginfo: updates from the maker are "
            "off\n")
    first = box.run("check", "--scheduled", server=server.url)
    assert (first.returncode, first.stdout, first.stderr) == (0, said, "")
    for command in ("check", "install"):
        later = box.run(command, "--scheduled", server=server.url)
        assert (later.returncode, later.stdout, later.stderr) == (0, "", "")
    # Asked by hand, it always answers.
    by_hand = box.run("install", server=server.url)
    assert (by_hand.returncode, by_hand.stdout) == (0, said)
    assert server.requests == [] and box.installs() == []
    assert box.state()["RESULT"] == "off"


@pytest.mark.parametrize("content, error", [
    (f"UPDATE_USER={USER}\n", "reginfo:2: UPDATE_PASS= is missing"),
    (f"UPDATE_USER={USER}\nPASS={PASSWORD}\n", "reginfo:2: not an UPDATE_PASS= line"),
    (f"UPDATE_USER={USER}\r\nUPDATE_PASS={PASSWORD}\r\n", "reginfo:1: a carriage return in the line"),
    (f"UPDATE_USER={USER}\nUPDATE_PASS={PASSWORD}\n{PASSWORD}\n",
     "reginfo:3: a third line; the file holds exactly two"),
])
def test_a_bad_update_account_names_the_line_and_not_its_value(box, server, content, error):
    box.write("mnt/quarra/reginfo", content)
    server.offer("2.00.58", fake_bundle("2.00.58"))
    result = box.run("check", server=server.url)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (f"quarra-update: {error} (in {box.root}/mnt/quarra/reginfo, which "
                             "must hold two lines, UPDATE_USER= and UPDATE_PASS=)\n")
    assert server.requests == []
    assert_no_secret(box, result)


def test_a_full_download_disk_stops_before_the_download(box, server):
    # A 64 KiB file system of the test's own, in a mount namespace of its own.
    cache = box.root / "var/cache/quarra-update"
    cache.mkdir()
    server.offer("2.00.58", fake_bundle("2.00.58", size=300_000))
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            f'mount -t tmpfs -o size=64k none "{cache}" && exec "$0" "$@"']
    result = box.run("install", server=server.url, wrap=wrap)
    assert result.returncode == 1
    assert result.stderr.startswith(
        f"quarra-update: the disk of {cache} is too full for the bundle: 300000 bytes needed, ")
    assert result.stderr.endswith(" free; nothing was downloaded\n")
    assert server.bundle_requests() == [] and box.installs() == []


def stick_bundle(box, name, data):
    path = box.root / name
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("data, message", [
    (fake_bundle("2.00.58", signer="someone-else"),
     "RAUC refused the bundle {path} (not signed with the maker's key, or damaged): signature "
     "verification failed: Verify error:unable to get local issuer certificate"),
    (b"not a bundle at all\n" * 100,
     "RAUC refused the bundle {path} (not signed with the maker's key, or damaged): Failed to "
     "verify bundle: invalid squashfs magic"),
    (fake_bundle("2.00.40"), "the bundle holds 2.00.40, older than the running 2.00.57: refused"),
    (fake_bundle("2.00.70", compatible="morvane-gx-9"),
     'the bundle is for "morvane-gx-9", not for this box ("morvane-gx-710"): refused'),
], ids=["other-key", "not-a-bundle", "older", "other-model"])
def test_a_bundle_from_a_stick_that_rauc_or_the_client_refuses(box, data, message):
    path = stick_bundle(box, "stick.raucb", data)
    result = box.run("install", str(path))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"quarra-update: {message.format(path=path)}\n"
    assert box.installs() == [] and not (box.root / "installed").exists()
    assert box.state()["RESULT"] == "failed"


def test_a_bundle_from_a_stick_needs_no_account_and_no_server(box):
    (box.root / "mnt/quarra/reginfo").unlink()
    data = fake_bundle("2.00.60")
    path = stick_bundle(box, "stick.raucb", data)
    result = box.run("install", str(path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("2.00.60 is installed in slot B; it starts at the next reboot\n")
    (call,) = box.installs()
    assert (call["argv"], call["sha256"]) == (["install", str(path)], hashlib.sha256(data).hexdigest())
    # The stick's file is the operator's: it stays.
    assert path.read_bytes() == data


def test_rauc_refusing_the_installation(box, server):
    server.offer("2.00.58", fake_bundle("2.00.58"))
    box.write("rauc-install-refuses", "Installation error: Failed to install slot: device busy\n")
    result = box.run("install", server=server.url)
    assert result.returncode == 1
    assert result.stderr == ("quarra-update: RAUC refused to install the bundle: Installation "
                             "error: Failed to install slot: device busy; the running slot is as "
                             "it was\n")
    assert "PENDING" not in box.state()
    assert box.cache() == []


def test_status_shows_both_slots_the_account_and_the_last_result(box, server):
    box.set_rauc(rauc_status(other_version="2.00.55"))
    result = box.run("status")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "running: 2.00.57 (slot A)", "other slot: 2.00.55 (slot B)",
        f'updates from the maker: on, account "{USER}"', "last check: never"]
    assert box.state()["OTHER"] == "2.00.55"
    server.offer("2.00.58", fake_bundle("2.00.58"))
    box.run("check", server=server.url)
    lines = box.run("status").stdout.splitlines()
    assert lines[3].startswith("last check: 20") and lines[3].endswith(" UTC")
    assert lines[4:] == ["last result: available: 2.00.58 is available (2.00.57 runs)"]
    assert_no_secret(box)


def installed_and_rebooted(box, server, running, booted_good=True):
    server.offer("2.00.58", fake_bundle("2.00.58"))
    assert box.run("install", server=server.url).returncode == 0
    box.write("proc/sys/kernel/random/boot_id", "99999999-2222-3333-4444-555555555555\n")
    box.write("etc/quarra/image_version", f"{running}\n")
    box.set_rauc(rauc_status(other_version=None if running == "58" else "2.00.58",
                             booted_good=booted_good))


def test_after_the_fallback_the_failed_version_is_named(box, server):
    installed_and_rebooted(box, server, "57")
    result = box.run("status")
    assert result.stdout.splitlines()[0] == (
        "2.00.58 did not come up after the update; 2.00.57 runs again")
    assert "failed: 2.00.58 did not come up after its update" in result.stdout.splitlines()
    state = box.state()
    assert (state["RESULT"], state["FAILED"]) == ("fell-back", "2.00.58")
    assert "PENDING" not in state
    # Said once; the failed version stays named.
    again = box.run("status").stdout.splitlines()
    assert "2.00.58 did not come up after the update; 2.00.57 runs again" not in again
    assert "failed: 2.00.58 did not come up after its update" in again
    # The timer does not install it again by itself; the operator may.
    scheduled = box.run("install", "--scheduled", server=server.url)
    assert scheduled.returncode == 0
    assert ("2.00.58 did not come up before: the timer does not install it again "
            "(quarra-update install does)") in scheduled.stdout
    assert len(box.installs()) == 1
    assert box.run("install", server=server.url).returncode == 0
    assert len(box.installs()) == 2


def test_the_new_version_up_and_marked_good_ends_the_update(box, server):
    installed_and_rebooted(box, server, "58", booted_good=False)
    # Still on its tries: nothing decided.
    assert box.state()["PENDING"] == "2.00.58"
    box.run("status")
    assert box.state()["PENDING"] == "2.00.58"
    box.set_rauc(rauc_status(booted_good=True))
    result = box.run("status")
    assert result.stdout.splitlines()[:2] == [
        "2.00.58 came up after the update and runs", "running: 2.00.58 (slot A)"]
    state = box.state()
    assert state["RESULT"] == "updated" and "PENDING" not in state and "FAILED" not in state


@pytest.mark.parametrize("args", [[], ["status", "--scheduled"], ["check", "--server",
                                  "http://127.0.0.1:1"], ["check", "--server", "https://a/path"],
                                  ["install", "a", "b"], ["install", "--scheduled", "a"],
                                  ["update"], ["check", "extra"]])
def test_usage(box, args):
    result = box.run(*args)
    assert result.returncode == 2
    assert result.stderr.startswith("usage: quarra-update check")
    assert box.rauc_calls() == []
