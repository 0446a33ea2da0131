"""The real fwconfig over a staged root (FWCONFIG_ROOT): the files it writes with their modes, the
programs it runs (recorders stand in for the ones that would change this machine: nft, networkctl,
systemctl, hostname, useradd, chpasswd; ssh-keygen and openssl are the real ones), the journal's
lines of a bad configuration, a reload that removes what is gone and a second run that changes
nothing; a reload that fails at any step (a refused policy, a full disk, networkd refusing, the
reader killed halfway) and leaves the box as it ran, mended by the next; a policy lost from the
kernel loaded again; damaged keys made again, durably. As root, some cases load the policy with the
real nft (behind the recorder) into a network namespace of their own."""

import itertools
import os
import pathlib
import shutil
import stat
import subprocess

import pytest

FWCONFIG = os.environ.get("FWCONFIG_BIN", "")
SOURCE = pathlib.Path(__file__).resolve().parents[2]
HASH = "$1$fleet001$SpLzWgRI2kTTt1GIy0rKt."

# The recorders: each call is one line "NAME ARGS" in ROOT/calls; chpasswd's standard input goes to
# ROOT/chpasswd.in and into the staged shadow file, useradd adds the passwd line, hostname writes
# the staged kernel's name, so that a second run sees what the first did. nft keeps the "kernel's"
# ruleset in ROOT/loaded.nft and lists it back, or hands over to the real nft named by REAL_NFT;
# FAKE_NFT_REFUSE refuses every file holding that text, as nft refuses a ruleset the kernel cannot
# take. FAKE_NETWORKCTL_STATUS is networkctl's status; FAKE_NETWORKCTL_KILL ends the reader there,
# as a power cut would.
RECORDER = """#!/bin/sh
root=$(cd "$(dirname "$0")/../.." && pwd)
echo "$(basename "$0") $*" | sed "s|$root||g" >> "$root/calls"
case "$(basename "$0")" in
  chpasswd)
    cat >> "$root/chpasswd.in"
    cp "$root/chpasswd.in" "$root/etc/shadow" ;;
  useradd)
    for last; do :; done
    echo "$last:x:1000:1000::/home/$last:/bin/bash" >> "$root/etc/passwd" ;;
  hostname)
    echo "$1" > "$root/proc/sys/kernel/hostname" ;;
  nft)
    if [ "$1" = -f ] && [ -n "$FAKE_NFT_REFUSE" ] && grep -q -- "$FAKE_NFT_REFUSE" "$2"; then
      echo "$2:1:1-2: Error: Could not process rule: No such file or directory" >&2
      exit 1
    fi
    [ -n "$REAL_NFT" ] && exec "$REAL_NFT" "$@"
    case "$1" in
      -f) cp "$2" "$root/loaded.nft" ;;
      -s) cat "$root/loaded.nft" 2>/dev/null || exit 1 ;;
    esac ;;
  networkctl)
    [ -n "$FAKE_NETWORKCTL_KILL" ] && kill -9 "$PPID"
    exit "${FAKE_NETWORKCTL_STATUS:-0}" ;;
  systemctl)
    # networkd is down (as at boot) unless the test says it runs.
    [ "$1" = is-active ] && exit "${FAKE_NETWORKD_STATUS:-3}" ;;
esac
exit 0
"""
RECORDED = {"usr/sbin/nft", "usr/bin/networkctl", "usr/bin/systemctl", "usr/bin/hostname",
            "usr/sbin/useradd", "usr/sbin/chpasswd"}


def config(cards="interface eth0 address 203.0.113.2/24\n"
                 "interface eth1 address 192.168.1.1/24\n"
                 "route 0.0.0.0/0 203.0.113.1\n",
           hostname="fw1", timezone="GMT+5", extra=""):
    return ("# Brackwall Firewall Configuration File\nconfig version 2.00\n"
            f"hostname {hostname}\nhardware autodetect\ndomain-name example.net\n"
            f"name-server 192.168.1.53\nclock timezone {timezone}\nclock server ntp.example.net\n"
            f"password admin {HASH} encrypted\npassword debug {HASH} encrypted\n"
            f"{cards}{extra}fixup ftp\nfixup irc\nfixup h323\nfixup mms\n"
            "ssh server enable\nssh 192.168.1.0/24\nhttp server enable\nhttp 192.168.1.7\n")


class Stage:
    def __init__(self, root):
        self.root = root
        for folder in ["mnt/quarra", "etc", "dev", "proc/sys/kernel", "usr/share/fwconfig",
                       "usr/bin", "usr/sbin"]:
            (root / folder).mkdir(parents=True, exist_ok=True)
        for path in RECORDED:
            (root / path).write_text(RECORDER)
            (root / path).chmod(0o755)
        for tool in ["ssh-keygen", "openssl"]:
            (root / "usr/bin" / tool).symlink_to(shutil.which(tool))
        shutil.copy(SOURCE / "packaging/fwconfig/baseline.nft", root / "usr/share/fwconfig")
        (root / "etc/passwd").write_text("root:x:0:0:root:/root:/bin/bash\n")
        (root / "etc/shadow").write_text("root:*:20000:0:99999:7:::\n")
        (root / "dev/console").write_text("")
        (root / "proc/sys/kernel/hostname").write_text("quarra\n")

    def path(self, name):
        return self.root / name.lstrip("/")

    def write_config(self, text):
        path = self.path("/mnt/quarra/config")
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text)
        path.chmod(0o600)

    def env(self, networkd_running=False, **extra):
        """The reader's environment: the staged root, and the recorders' knobs of extra."""
        return dict(os.environ, FWCONFIG_ROOT=str(self.root),
                    FAKE_NETWORKD_STATUS="0" if networkd_running else "3", **extra)

    def run(self, *args, reload=False, networkd_running=False, netns=None, **extra):
        """fwconfig apply [--reload]; in the named network namespace when given. The process's
        result and the calls of the recorders."""
        assert FWCONFIG, "FWCONFIG_BIN names the fwconfig binary"
        self.path("calls").unlink(missing_ok=True)
        command = [FWCONFIG, "apply"] + (["--reload"] if reload else []) + list(args)
        if netns:
            command = ["ip", "netns", "exec", netns] + command
        done = subprocess.run(command, env=self.env(networkd_running, **extra),
                              capture_output=True, text=True, timeout=120)
        return done, self.calls()

    def calls(self):
        return self.path("calls").read_text().splitlines() if self.path("calls").exists() else []

    def snapshot(self):
        """Path -> (inode, mtime, mode) of every file and link the reader may touch."""
        files = {}
        for top in ["etc", "run", "mnt/quarra"]:
            for path in sorted((self.root / top).rglob("*")):
                info = path.lstat()
                files[str(path.relative_to(self.root))] = (info.st_ino, info.st_mtime_ns,
                                                           info.st_mode)
        return files


@pytest.fixture
def stage(tmp_path):
    return Stage(tmp_path / "root")


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_a_fixed_configuration_at_boot(stage):
    stage.write_config(config())
    done, calls = stage.run()
    assert done.returncode == 0, done.stderr
    # The policy before anything else, from the file it stands in.
    assert calls[0] == "nft -f /run/fwconfig/ruleset.nft"
    loaded = stage.path("loaded.nft").read_text()
    assert 'oifname "eth0" masquerade' in loaded
    assert "ip saddr 192.168.1.0/24 tcp dport 22 accept" in loaded

    eth0 = stage.path("/run/systemd/network/10-fwconfig-eth0.network").read_text()
    assert "Name=eth0\n" in eth0 and "Address=203.0.113.2/24\nGateway=203.0.113.1\n" in eth0
    eth1 = stage.path("/run/systemd/network/10-fwconfig-eth1.network").read_text()
    assert "Address=192.168.1.1/24\n" in eth1 and "Gateway" not in eth1
    assert "ActivationPolicy=down" in stage.path(
        "/run/systemd/network/99-fwconfig-down.network").read_text()
    # At boot networkd starts after the reader: nothing to reload.
    assert "systemctl is-active --quiet systemd-networkd.service" in calls
    assert not [call for call in calls if call.startswith("networkctl")]

    assert stage.path("/etc/hostname").read_text() == "fw1\n"
    assert "127.0.1.1\tfw1.example.net fw1\n" in stage.path("/etc/hosts").read_text()
    assert stage.path("/etc/resolv.conf").read_text().endswith(
        "search example.net\nnameserver 192.168.1.53\n")
    assert "hostname fw1" in calls
    assert os.readlink(stage.path("/etc/localtime")) == "/usr/share/zoneinfo/Etc/GMT-5"
    assert stage.path("/etc/timezone").read_text() == "Etc/GMT-5\n"
    assert "NTP=ntp.example.net\nFallbackNTP=\n" in stage.path(
        "/run/systemd/timesyncd.conf.d/fwconfig.conf").read_text()
    sshd = stage.path("/etc/ssh/sshd_config.d/fwconfig.conf").read_text()
    assert "AllowUsers admin@192.168.1.0/24\n" in sshd and "PermitRootLogin no\n" in sshd

    # The accounts: made, and their hashes given on standard input only.
    assert [c for c in calls if c.startswith("useradd")] == [
        "useradd --create-home --shell /bin/bash --comment Firewall administrator admin",
        "useradd --create-home --shell /bin/bash --comment Console debugging debug"]
    assert stage.path("chpasswd.in").read_text() == f"admin:{HASH}\ndebug:{HASH}\n"
    assert "chpasswd -e" in calls
    assert not [call for call in calls if HASH in call]

    # The host keys, made by the real ssh-keygen on the configuration disk.
    for kind in ["ed25519", "ecdsa"]:
        key = stage.path(f"/mnt/quarra/ssh/ssh_host_{kind}_key")
        assert mode(key) == 0o600
        assert stage.path(f"/mnt/quarra/ssh/ssh_host_{kind}_key.pub").read_text().startswith(
            "ssh-ed25519 " if kind == "ed25519" else "ecdsa-sha2-nistp256 ")
    assert "systemctl --no-block reload-or-restart ssh.service" in calls
    assert "systemctl --no-block stop fwconfig-pppoe.service" in calls
    assert "systemctl --no-block restart systemd-timesyncd.service" in calls

    # The certificate for the full name and the fixed addresses, its key private, its
    # fingerprint on the console and in the journal.
    crt = stage.path("/mnt/quarra/tls/https.crt")
    assert mode(stage.path("/mnt/quarra/tls/https.key")) == 0o600
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", str(crt)],
                          capture_output=True, text=True, check=True).stdout
    assert "Subject: CN = fw1.example.net" in text
    assert "DNS:fw1.example.net, IP Address:203.0.113.2, IP Address:192.168.1.1" in text
    fingerprint = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                                  str(crt)], capture_output=True, text=True,
                                 check=True).stdout.strip().split("=", 1)[1]
    line = f"fwconfig: HTTPS certificate SHA-256 fingerprint {fingerprint}"
    assert line in done.stderr.splitlines()
    assert line + "\n" in stage.path("/dev/console").read_text()
    # MMS has no helper: said once.
    assert done.stderr.count("fixup mms") == 1


def test_the_same_configuration_again_changes_nothing(stage):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    before = stage.snapshot()
    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    assert stage.snapshot() == before
    # No load, no reload, no restart: only a look at the kernel's ruleset, the start of what runs
    # and the stop of what stays off, which change nothing.
    assert calls == ["nft -s list ruleset", "systemctl --no-block start ssh.service",
                     "systemctl --no-block stop fwconfig-pppoe.service"]
    assert "fingerprint" not in done.stderr


def test_a_reload_applies_a_change_and_removes_what_is_gone(stage):
    stage.write_config(config(cards="interface eth0 address 203.0.113.2/24\n"
                                    "interface eth1 address 192.168.1.1/24\n"
                                    "interface eth2 address 10.0.0.1/8\n"
                                    "route 0.0.0.0/0 203.0.113.1\n"))
    assert stage.run()[0].returncode == 0
    sshd = stage.path("/etc/ssh/sshd_config.d/fwconfig.conf").stat()
    stage.write_config(config(cards="interface eth0 address 203.0.113.2/24\n"
                                    "interface eth1 address 192.168.1.2/24\n"
                                    "route 0.0.0.0/0 203.0.113.1\n"))
    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    assert not stage.path("/run/systemd/network/10-fwconfig-eth2.network").exists()
    assert "Address=192.168.1.2/24\n" in stage.path(
        "/run/systemd/network/10-fwconfig-eth1.network").read_text()
    assert "networkctl reload" in calls
    # eth2 left the inside: the policy changed and was loaded before the cards.
    assert calls.index("nft -f /run/fwconfig/ruleset.nft") < calls.index("networkctl reload")
    assert '"eth2"' not in stage.path("loaded.nft").read_text()
    # sshd's rules are the same: its open sessions are left alone.
    assert stage.path("/etc/ssh/sshd_config.d/fwconfig.conf").stat().st_mtime_ns == sshd.st_mtime_ns
    assert [call for call in calls if "ssh.service" in call] == [
        "systemctl --no-block start ssh.service"]
    # A new fixed address is a new name of the certificate.
    assert "fingerprint" in done.stderr


def test_a_new_host_name_makes_a_new_certificate(stage):
    stage.write_config(config())
    first = stage.run()[0]
    stage.write_config(config(hostname="fw2"))
    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    old = [line for line in first.stderr.splitlines() if "fingerprint" in line]
    new = [line for line in done.stderr.splitlines() if "fingerprint" in line]
    assert len(old) == 1 and len(new) == 1 and old != new
    text = subprocess.run(["openssl", "x509", "-noout", "-subject", "-in",
                           str(stage.path("/mnt/quarra/tls/https.crt"))],
                          capture_output=True, text=True, check=True).stdout
    assert "CN = fw2.example.net" in text
    assert "hostname fw2" in calls


BAD_LINES = [
    # (extra line spliced after the cards, its number, the reason)
    ("interface eth2 address 10.0.0.0/8\n", 14, "the address is its network's own or broadcast address"),
    ("interface eth2 address 10.20.300/8\n", 14, "not an address"),
    ("fixup sip\n", 14, "not a fixup of the list"),
]


@pytest.mark.parametrize("extra, line, reason", BAD_LINES)
def test_a_bad_line_at_boot_keeps_the_box_closed_and_says_where(stage, extra, line, reason):
    stage.write_config(config(extra=extra))
    done, calls = stage.run()
    assert done.returncode == 1
    journal = done.stderr.splitlines()
    assert f"config:{line}: {reason}" in journal
    # The value never shows: a line may hold a secret.
    value = extra.split(" ", 1)[1].strip()
    assert value not in done.stderr
    assert f"config:{line}: {reason}\n" in stage.path("/dev/console").read_text()
    # The baseline, no card, no server; the name, the zone and the console's logins apply.
    assert calls[0] == "nft -f /usr/share/fwconfig/baseline.nft"
    assert stage.path("loaded.nft").read_text() == (
        SOURCE / "packaging/fwconfig/baseline.nft").read_text()
    assert sorted(p.name for p in stage.path("/run/systemd/network").iterdir()) == [
        "99-fwconfig-down.network"]
    # The ssh server is stopped, and would let nobody in if someone started it.
    assert stage.path("/etc/ssh/sshd_config.d/fwconfig.conf").read_text().endswith(
        "PermitRootLogin no\nDenyUsers *\n")
    assert "systemctl --no-block stop ssh.service" in calls
    assert not stage.path("/mnt/quarra/tls/https.crt").exists()
    assert stage.path("/etc/hostname").read_text() == "fw1\n"
    assert os.readlink(stage.path("/etc/localtime")) == "/usr/share/zoneinfo/Etc/GMT-5"
    assert stage.path("chpasswd.in").read_text() == f"admin:{HASH}\ndebug:{HASH}\n"


def test_a_boot_with_a_bad_line_takes_back_what_a_good_one_opened(stage):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    stage.write_config(config(extra="route 0.0.0.0/0 10.9.9.9\n"))
    done, calls = stage.run()
    assert "config:14: given twice" in done.stderr.splitlines()
    assert calls[0] == "nft -f /usr/share/fwconfig/baseline.nft"
    assert not stage.path("/run/systemd/network/10-fwconfig-eth0.network").exists()
    assert not stage.path("/run/fwconfig/ruleset.nft").exists()
    assert "AllowUsers" not in stage.path("/etc/ssh/sshd_config.d/fwconfig.conf").read_text()


def test_a_restart_after_a_bad_boot_brings_the_box_up(stage):
    # The operator mends the file after a boot that kept the box closed, and restarts the unit
    # (which a failed start cannot reload): networkd is up by then and is asked to reload, the
    # ssh server that the bad boot stopped comes back.
    stage.write_config(config(extra="fixup sip\n"))
    assert stage.run()[0].returncode == 1
    stage.write_config(config())
    done, calls = stage.run(networkd_running=True)
    assert done.returncode == 0, done.stderr
    assert calls[0] == "nft -f /run/fwconfig/ruleset.nft"
    assert "networkctl reload" in calls
    assert "systemctl --no-block reload-or-restart ssh.service" in calls
    assert "Address=203.0.113.2/24" in stage.path(
        "/run/systemd/network/10-fwconfig-eth0.network").read_text()


def test_a_bad_file_on_reload_changes_nothing(stage):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    before = stage.snapshot()
    secret = "pppoe user acme s3cret-Pass\n"
    stage.write_config(config(extra=secret))
    after_write = stage.snapshot()
    done, calls = stage.run(reload=True)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        "config:14: a pppoe user line needs eth0 on pppoe",
        "fwconfig: the configuration has errors; the running one stays"]
    assert "s3cret" not in done.stderr
    assert calls == []
    assert stage.snapshot() == after_write
    assert {k: v for k, v in before.items() if k != "mnt/quarra/config"} == {
        k: v for k, v in after_write.items() if k != "mnt/quarra/config"}


@pytest.mark.parametrize("content, error", [
    (None, "config: cannot read /mnt/quarra/config: No such file or directory"),
    (config().replace("2.00", "3.00").encode(), "config:2: another config version"),
    (config().encode() + b"#" + b"x" * 65536 + b"\n", "config: the file is over 65536 bytes"),
    (config().encode().replace(b"fw1", b"f\0w1"), "config:3: NUL byte"),
    ("fifo", "config: /mnt/quarra/config is not a regular file"),
])
def test_a_file_that_cannot_be_read_leaves_only_the_baseline(stage, content, error):
    if content == "fifo":
        os.mkfifo(stage.path("/mnt/quarra/config"))
    elif content is not None:
        stage.write_config(content)
    done, calls = stage.run()
    assert done.returncode == 1
    assert error in done.stderr.splitlines()
    assert calls[0] == "nft -f /usr/share/fwconfig/baseline.nft"
    # Nothing of the file applies, not even the lines that could stand alone.
    assert not stage.path("/etc/hostname").exists()
    assert not stage.path("chpasswd.in").exists()
    assert "systemctl --no-block stop ssh.service" in calls


def test_pppoe_peer_holds_the_account_privately(stage):
    stage.write_config(config(cards="interface eth0 address pppoe\n"
                                    "interface eth1 address 192.168.1.1/24\n"
                                    "pppoe user acme@isp.example pass \"word\n"))
    done, calls = stage.run()
    assert done.returncode == 0, done.stderr
    peer = stage.path("/etc/ppp/peers/fwconfig")
    assert mode(peer) == 0o600
    text = peer.read_text()
    assert 'user "acme@isp.example"\npassword "pass \\"word"\n' in text
    assert "plugin rp-pppoe.so\nnic-eth0\n" in text
    assert "pass" not in done.stderr
    assert "systemctl --no-block restart fwconfig-pppoe.service" in calls
    assert 'oifname "ppp0" masquerade' in stage.path("loaded.nft").read_text()
    # Back to a fixed eth0: the session and its peer go.
    stage.write_config(config())
    done, calls = stage.run(reload=True)
    assert not peer.exists()
    assert "systemctl --no-block stop fwconfig-pppoe.service" in calls


@pytest.mark.skipif(os.geteuid() != 0, reason="a network namespace of the test's own needs root")
def test_the_policy_loads_into_the_kernel(stage):
    # The real nft in a network namespace made for this test only: the policy of the staged
    # configuration as the kernel holds it.
    (stage.path("/usr/sbin/nft")).unlink()
    (stage.path("/usr/sbin/nft")).symlink_to(shutil.which("nft"))
    stage.write_config(config())
    script = (f'FWCONFIG_ROOT="{stage.root}" "{FWCONFIG}" apply && '
              "nft list table inet fwconfig && nft list table ip fwconfig_nat")
    done = subprocess.run(["unshare", "--net", "sh", "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert "ip saddr 192.168.1.0/24 tcp dport 22 accept" in done.stdout
    assert 'oifname "eth0" masquerade' in done.stdout


def test_check_names_the_bad_lines_and_changes_nothing(stage, tmp_path):
    good = tmp_path / "good"
    good.write_text(config())
    bad = tmp_path / "bad"
    bad.write_text(config(extra="interface eth1 address 10.0.0.1/8\nroute 0.0.0.0/0 1.2.3.4\n"))
    env = dict(os.environ, FWCONFIG_ROOT=str(stage.root))
    done = subprocess.run([FWCONFIG, "check", str(good)], capture_output=True, text=True, env=env,
                          timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    done = subprocess.run([FWCONFIG, "check", str(bad)], capture_output=True, text=True, env=env,
                          timeout=60)
    assert (done.returncode, done.stdout.splitlines()) == (1, ["config:14: card given twice",
                                                               "config:15: given twice"])
    # Without a file: the configuration, here missing.
    done = subprocess.run([FWCONFIG, "check"], capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stdout) == (
        1, "config: cannot read /mnt/quarra/config: No such file or directory\n")
    assert not stage.path("calls").exists() and not stage.path("run").exists()


@pytest.mark.parametrize("args", [[], ["apply", "--now"], ["check", "a", "b"], ["start"]])
def test_a_wrong_command_line_is_refused(stage, args):
    done = subprocess.run([FWCONFIG, *args], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, FWCONFIG_ROOT=str(stage.root)))
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == "usage: fwconfig apply [--reload]\n       fwconfig check [FILE]\n"
    assert not stage.path("calls").exists()


def test_a_full_name_too_long_for_a_common_name_still_gets_its_certificate(stage):
    # A certificate's common name holds 64 characters; host and domain may hold more together.
    domain = "d" * 60 + ".example.net"
    stage.write_config(config().replace("example.net", domain))
    done, _ = stage.run()
    assert done.returncode == 0, done.stderr
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in",
                           str(stage.path("/mnt/quarra/tls/https.crt"))],
                          capture_output=True, text=True, check=True).stdout
    assert "Subject: CN = fw1\n" in text
    assert f"DNS:fw1.{domain}, IP Address:203.0.113.2" in text


# A reload that fails at any step leaves the box as it ran; at boot, only a refused policy (or any
# other failure) closes the box.

# The same box, with eth1 and the administration network moved: every component has a change.
MOVED = config(cards="interface eth0 address 203.0.113.2/24\n"
                     "interface eth1 address 192.168.2.1/24\n"
                     "route 0.0.0.0/0 203.0.113.1\n").replace(
    "ssh 192.168.1.0/24", "ssh 192.168.2.0/24").replace("http 192.168.1.7", "http 192.168.2.7")
ETH1 = "/run/systemd/network/10-fwconfig-eth1.network"
SSHD = "/etc/ssh/sshd_config.d/fwconfig.conf"


def files_but_config(snapshot):
    """The files and links of a snapshot (a folder's own time changes with what is written
    beside its files and taken away again), the configuration left out."""
    return {path: info for path, info in snapshot.items()
            if path != "mnt/quarra/config" and not stat.S_ISDIR(info[2])}


def test_a_refused_policy_at_boot_keeps_the_box_closed(stage):
    stage.write_config(config())
    done, calls = stage.run(FAKE_NFT_REFUSE="masquerade")
    assert done.returncode == 1
    journal = done.stderr.splitlines()
    assert "fwconfig: /usr/sbin/nft -f failed with status 1" in journal
    assert "fwconfig: the policy did not load; the closed baseline stays" in journal
    assert "fwconfig: the policy did not load; the closed baseline stays\n" in stage.path(
        "/dev/console").read_text()
    # The policy was tried, then the baseline loaded in its place.
    assert [call for call in calls if call.startswith("nft -f")] == [
        "nft -f /run/fwconfig/ruleset.nft", "nft -f /usr/share/fwconfig/baseline.nft"]
    assert stage.path("loaded.nft").read_text() == (
        SOURCE / "packaging/fwconfig/baseline.nft").read_text()
    assert not stage.path("/run/fwconfig/ruleset.nft").exists()
    # Every card down, the servers stopped and closed, no certificate.
    assert sorted(p.name for p in stage.path("/run/systemd/network").iterdir()) == [
        "99-fwconfig-down.network"]
    assert stage.path(SSHD).read_text().endswith("PermitRootLogin no\nDenyUsers *\n")
    assert "systemctl --no-block stop ssh.service" in calls
    assert "systemctl --no-block stop fwconfig-pppoe.service" in calls
    assert not [call for call in calls if "start" in call and "ssh" in call]
    assert not stage.path("/mnt/quarra/tls/https.crt").exists()
    # What lets nothing in still applies: the names, the clock and its server, the logins.
    assert stage.path("/etc/hostname").read_text() == "fw1\n"
    assert "hostname fw1" in calls
    assert os.readlink(stage.path("/etc/localtime")) == "/usr/share/zoneinfo/Etc/GMT-5"
    assert "NTP=ntp.example.net\n" in stage.path(
        "/run/systemd/timesyncd.conf.d/fwconfig.conf").read_text()
    assert "systemctl --no-block restart systemd-timesyncd.service" in calls
    assert stage.path("chpasswd.in").read_text() == f"admin:{HASH}\ndebug:{HASH}\n"


def test_a_refused_policy_on_reload_leaves_the_box_as_it_ran(stage):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    running = stage.path("loaded.nft").read_text()
    before = stage.snapshot()
    stage.write_config(MOVED)
    done, calls = stage.run(reload=True, FAKE_NFT_REFUSE="192.168.2.0/24")
    assert done.returncode == 1
    journal = done.stderr.splitlines()
    assert "fwconfig: /usr/sbin/nft -f failed with status 1" in journal
    assert "fwconfig: the policy did not load" in journal
    assert journal[-1] == "fwconfig: the new configuration was not applied; the running one stays"
    # No baseline, no card's file, no service touched: the old policy runs on, as nft's one
    # transaction left it.
    assert calls == ["nft -f /run/fwconfig/ruleset.nft"]
    assert stage.path("loaded.nft").read_text() == running
    assert files_but_config(stage.snapshot()) == files_but_config(before)


def test_a_reload_whose_networkd_refuses_is_undone_and_the_next_applies_it(stage):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    running = stage.path("loaded.nft").read_text()
    before = stage.snapshot()
    stage.write_config(MOVED)
    done, calls = stage.run(reload=True, FAKE_NETWORKCTL_STATUS="1")
    assert done.returncode == 1
    journal = done.stderr.splitlines()
    assert "fwconfig: /usr/bin/networkctl reload failed with status 1" in journal
    assert journal[-1] == "fwconfig: the new configuration was not applied; the running one stays"
    # The new policy went in and came out again; the files stand as networkd runs them; no service
    # was asked to take the new ones.
    assert [call for call in calls if call.startswith("nft -f")] == [
        "nft -f /run/fwconfig/ruleset.nft", "nft -f /run/fwconfig/ruleset.nft"]
    assert stage.path("loaded.nft").read_text() == running
    assert not [call for call in calls if call.startswith("systemctl --no-block")]
    assert files_but_config(stage.snapshot()) == files_but_config(before)

    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    assert "networkctl reload" in calls
    assert "Address=192.168.2.1/24\n" in stage.path(ETH1).read_text()
    assert "ip saddr 192.168.2.0/24 tcp dport 22 accept" in stage.path("loaded.nft").read_text()
    assert "systemctl --no-block reload-or-restart ssh.service" in calls


def test_a_reload_cut_off_before_networkd_took_the_cards_is_mended_by_the_next(stage):
    # The reader ends (a power cut of /run's kind cannot happen, but a kill can) after the files
    # are switched and before networkd reads them: the next reload of the same file must still
    # hand them to networkd and the servers, though every file already stands.
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    stage.write_config(MOVED)
    done, calls = stage.run(reload=True, FAKE_NETWORKCTL_KILL="1")
    assert done.returncode == -9
    assert "Address=192.168.2.1/24\n" in stage.path(ETH1).read_text()
    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    assert "networkctl reload" in calls
    assert "systemctl --no-block reload-or-restart ssh.service" in calls


# A disk full under /etc/ssh, in a mount namespace of the test's own: the first reload fails at
# the ssh server's file, the second (with the space back) applies everything.
FULL_DISK = r"""
set -u
mount -t tmpfs -o size=64k none "$ROOT/etc/ssh"
mkdir -p "$ROOT/etc/ssh/sshd_config.d"
cp "$SAVED" "$ROOT/etc/ssh/sshd_config.d/fwconfig.conf"
dd if=/dev/zero of="$ROOT/etc/ssh/fill" bs=4096 2>/dev/null
"$FWCONFIG" apply --reload 2>"$OUT/first.err"
echo $? > "$OUT/first.status"
cp "$ROOT/calls" "$OUT/first.calls" 2>/dev/null; rm -f "$ROOT/calls"
cp "$ROOT/loaded.nft" "$OUT/first.nft"
cp "$ROOT/run/systemd/network/10-fwconfig-eth1.network" "$OUT/first.eth1"
rm "$ROOT/etc/ssh/fill"
"$FWCONFIG" apply --reload 2>"$OUT/second.err"
echo $? > "$OUT/second.status"
cp "$ROOT/calls" "$OUT/second.calls"
cp "$ROOT/etc/ssh/sshd_config.d/fwconfig.conf" "$OUT/second.sshd"
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="a mount namespace of the test's own needs root")
def test_a_reload_that_cannot_write_a_file_changes_nothing_and_the_next_applies_all(stage,
                                                                                    tmp_path):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    running = stage.path("loaded.nft").read_text()
    eth1 = stage.path(ETH1).read_text()
    saved = tmp_path / "sshd.saved"
    shutil.copy(stage.path(SSHD), saved)
    stage.write_config(MOVED)
    out = tmp_path / "out"
    out.mkdir()
    stage.path("calls").unlink(missing_ok=True)
    env = stage.env(ROOT=str(stage.root), SAVED=str(saved), OUT=str(out), FWCONFIG=FWCONFIG)
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           FULL_DISK], env=env, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    first = (out / "first.err").read_text()
    assert (out / "first.status").read_text().strip() == "1", first
    assert "No space left on device" in first
    assert first.splitlines()[-1] == (
        "fwconfig: the new configuration was not applied; the running one stays")
    # Nothing of the new configuration: the old policy, the old card, no reload of anything.
    assert (out / "first.nft").read_text() == running
    assert (out / "first.eth1").read_text() == eth1
    first_calls = (out / "first.calls").read_text().splitlines() if (
        out / "first.calls").exists() else []
    assert [call for call in first_calls if not call.startswith("nft -s")] == []

    second = (out / "second.err").read_text()
    assert (out / "second.status").read_text().strip() == "0", second
    calls = (out / "second.calls").read_text().splitlines()
    assert "networkctl reload" in calls
    assert "systemctl --no-block reload-or-restart ssh.service" in calls
    assert "Address=192.168.2.1/24\n" in stage.path(ETH1).read_text()
    assert "AllowUsers admin@192.168.2.0/24\n" in (out / "second.sshd").read_text()
    assert "ip saddr 192.168.2.0/24 tcp dport 22 accept" in stage.path("loaded.nft").read_text()


@pytest.mark.parametrize("tamper", [
    lambda text: None,                                         # nft flush ruleset
    lambda text: text.replace("policy drop", "policy accept"),  # a rule changed by hand
])
def test_a_policy_lost_from_the_kernel_is_loaded_again(stage, tamper):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    policy = stage.path("/run/fwconfig/ruleset.nft").read_text()
    kernel = stage.path("loaded.nft")
    changed = tamper(kernel.read_text())
    if changed is None:
        kernel.unlink()
    else:
        kernel.write_text(changed)
    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    assert calls[:2] == ["nft -s list ruleset", "nft -f /run/fwconfig/ruleset.nft"]
    assert kernel.read_text() == policy
    # Nothing else had changed.
    assert "networkctl reload" not in calls
    # And the next reload finds it standing.
    done, calls = stage.run(reload=True)
    assert [call for call in calls if call.startswith("nft")] == ["nft -s list ruleset"]


NAMESPACES = itertools.count()


@pytest.fixture
def netns():
    """A network namespace made for this test only, removed after it."""
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("nft") is None:
        pytest.skip("a network namespace of the test's own needs root, ip and nft")
    name = f"fwcfg-{os.getpid()}-{next(NAMESPACES)}"
    subprocess.run(["ip", "netns", "add", name], check=True, timeout=60)
    try:
        yield name
    finally:
        subprocess.run(["ip", "netns", "delete", name], check=False, timeout=60)


def kernel_ruleset(netns):
    return subprocess.run(["ip", "netns", "exec", netns, "nft", "list", "ruleset"],
                          capture_output=True, text=True, check=True, timeout=60).stdout


@pytest.mark.parametrize("tamper", [
    ["nft", "flush", "ruleset"],
    ["nft", "delete", "table", "ip", "fwconfig_nat"],
    ["nft", "add", "rule", "inet", "fwconfig", "input", "tcp", "dport", "8022", "accept"],
])
def test_the_kernel_gets_its_policy_back_on_a_reload(stage, netns, tamper):
    real = dict(REAL_NFT=shutil.which("nft"))
    stage.write_config(config())
    done, _ = stage.run(netns=netns, **real)
    assert done.returncode == 0, done.stderr
    policy = kernel_ruleset(netns)
    assert 'oifname "eth0" masquerade' in policy
    # The kernel's listing is stable: a policy that stands is not loaded again.
    done, calls = stage.run(reload=True, netns=netns, **real)
    assert done.returncode == 0, done.stderr
    assert [call for call in calls if call.startswith("nft")] == ["nft -s list ruleset"]
    subprocess.run(["ip", "netns", "exec", netns, *tamper], check=True, timeout=60)
    assert kernel_ruleset(netns) != policy
    done, calls = stage.run(reload=True, netns=netns, **real)
    assert done.returncode == 0, done.stderr
    assert "nft -f /run/fwconfig/ruleset.nft" in calls
    assert kernel_ruleset(netns) == policy


def test_a_refused_policy_on_reload_keeps_the_kernels_policy(stage, netns):
    real = dict(REAL_NFT=shutil.which("nft"))
    stage.write_config(config())
    assert stage.run(netns=netns, **real)[0].returncode == 0
    policy = kernel_ruleset(netns)
    stage.write_config(MOVED)
    done, calls = stage.run(reload=True, netns=netns, FAKE_NFT_REFUSE="192.168.2.0/24", **real)
    assert done.returncode == 1
    assert "nft -f /usr/share/fwconfig/baseline.nft" not in calls
    assert kernel_ruleset(netns) == policy


# Damaged keys: each is found at the next run, made again with a line in the journal, and is a
# good pair after it.
KEY_DAMAGE = [
    # (file, damage, the journal's line)
    ("/mnt/quarra/ssh/ssh_host_ed25519_key", "empty",
     "fwconfig: the ssh host key /mnt/quarra/ssh/ssh_host_ed25519_key does not parse as an "
     "ed25519 key; making a new one"),
    ("/mnt/quarra/ssh/ssh_host_ecdsa_key", "half",
     "fwconfig: the ssh host key /mnt/quarra/ssh/ssh_host_ecdsa_key does not parse as an ecdsa "
     "key; making a new one"),
    ("/mnt/quarra/ssh/ssh_host_ed25519_key", "other",
     "fwconfig: the ssh host key /mnt/quarra/ssh/ssh_host_ed25519_key does not parse as an "
     "ed25519 key; making a new one"),
    ("/mnt/quarra/ssh/ssh_host_ed25519_key.pub", "empty",
     "fwconfig: /mnt/quarra/ssh/ssh_host_ed25519_key.pub is not its key's public half; written "
     "again"),
    ("/mnt/quarra/tls/https.key", "empty",
     "fwconfig: the HTTPS key or certificate does not parse, or they are not a pair; making new "
     "ones"),
    ("/mnt/quarra/tls/https.crt", "half",
     "fwconfig: the HTTPS key or certificate does not parse, or they are not a pair; making new "
     "ones"),
    ("/mnt/quarra/tls/https.key", "other",
     "fwconfig: the HTTPS key or certificate does not parse, or they are not a pair; making new "
     "ones"),
]


def ssh_public(key):
    return subprocess.run(["ssh-keygen", "-y", "-f", str(key)], capture_output=True, text=True,
                          check=True).stdout.split()[:2]


def tls_public(*args):
    return subprocess.run(["openssl", *args, "-pubout"] if args[0] == "pkey" else
                          ["openssl", *args, "-noout", "-pubkey"], capture_output=True, text=True,
                          check=True).stdout


@pytest.mark.parametrize("path, damage, line", KEY_DAMAGE)
def test_a_damaged_key_is_made_again(stage, tmp_path, path, damage, line):
    stage.write_config(config())
    assert stage.run()[0].returncode == 0
    target = stage.path(path)
    if damage == "empty":
        target.write_bytes(b"")
    elif damage == "half":
        data = target.read_bytes()
        target.write_bytes(data[:len(data) // 2])
    elif path.endswith(".key") and "tls" in path:
        # A good key of another pair: it parses, but the certificate is not its own.
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-out", str(target)], check=True,
                       capture_output=True)
    else:
        # A good key of the other type in the file of this one.
        target.write_bytes(stage.path("/mnt/quarra/ssh/ssh_host_ecdsa_key").read_bytes())
    done, calls = stage.run(reload=True)
    assert done.returncode == 0, done.stderr
    assert line in done.stderr.splitlines()
    for kind, prefix in [("ed25519", "ssh-ed25519"), ("ecdsa", "ecdsa-sha2-nistp256")]:
        key = stage.path(f"/mnt/quarra/ssh/ssh_host_{kind}_key")
        assert mode(key) == 0o600
        public = stage.path(f"/mnt/quarra/ssh/ssh_host_{kind}_key.pub").read_text().split()[:2]
        assert public[0] == prefix and ssh_public(key) == public
    key = stage.path("/mnt/quarra/tls/https.key")
    assert mode(key) == 0o600
    assert tls_public("pkey", "-in", str(key)) == tls_public(
        "x509", "-in", str(stage.path("/mnt/quarra/tls/https.crt")))
    if "/ssh/" in path:
        assert "systemctl --no-block reload-or-restart ssh.service" in calls
    else:
        assert "fingerprint" in done.stderr


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_new_keys_and_certificates_are_on_the_disk_before_and_after_their_rename(stage, tmp_path):
    # The first boot, traced: every key and certificate file is synced before it is renamed into
    # place, and its folder after.
    stage.write_config(config())
    trace = tmp_path / "trace"
    # The leak checker of a sanitized build cannot run under a tracer.
    options = os.environ.get("ASAN_OPTIONS", "")
    env = stage.env(ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
    done = subprocess.run(["strace", "-f", "-y", "-qq", "-o", str(trace), "-e",
                           "trace=fsync,fdatasync,rename,renameat,renameat2", FWCONFIG, "apply"],
                          env=env, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    events = []
    for entry in trace.read_text().splitlines():
        call = entry.split(None, 1)[1] if entry[0].isdigit() else entry
        if call.startswith(("fsync(", "fdatasync(")) and "= 0" in call:
            events.append(("sync", call[call.index("<") + 1:call.index(">")]))
        elif call.startswith("rename") and "= 0" in call:
            quoted = call.split('"')
            events.append(("rename", quoted[1], quoted[3]))
    for name in ["ssh/ssh_host_ed25519_key", "ssh/ssh_host_ed25519_key.pub",
                 "ssh/ssh_host_ecdsa_key", "ssh/ssh_host_ecdsa_key.pub", "tls/https.key",
                 "tls/https.crt", "tls/https.names"]:
        final = str(stage.path("/mnt/quarra/" + name))
        renames = [i for i, event in enumerate(events) if event[0] == "rename" and
                   event[2] == final]
        assert len(renames) == 1, (name, events)
        at = renames[0]
        temporary = events[at][1]
        assert ("sync", temporary) in events[:at], (name, events)
        assert ("sync", os.path.dirname(final)) in events[at + 1:], (name, events)
