#!/usr/bin/env python3
"""The time to apply a configuration at boot: fwconfig apply from exec to its exit, over a staged
root (FWCONFIG_ROOT), with the real nft loading the policy into a network namespace of this run's
own (needs root) and the fixed addresses' files written; the components that would change this
machine (networkctl, systemctl, hostname, useradd, chpasswd) are recorders. The ssh host keys and
the certificate are made by a first run that is not counted, as on every boot but the first.
/run is a tmpfs emptied before each run, as a boot finds it. Also a reload that changes one card
(and so the certificate's names: it is made again).

    bench/fwconfig_apply.py [--fwconfig build/default/fwconfig/fwconfig] [--runs 50]
                            [--limit-ms 150]

Fails (status 1) when the median of the boot's apply is over the limit."""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
RECORDER = """#!/bin/sh
echo "$(basename "$0") $*" >> "$(dirname "$0")/../../calls"
exit 0
"""
HASH = "$1$fleet001$SpLzWgRI2kTTt1GIy0rKt."


def config(eth1="192.168.1.1/24"):
    return ("# Brackwall Firewall Configuration File\nconfig version 2.00\nhostname fw1\n"
            "hardware autodetect\ndomain-name example.net\nname-server 192.168.1.53\n"
            "clock timezone GMT+5\nclock server ntp.example.net\n"
            f"password admin {HASH} encrypted\npassword debug {HASH} encrypted\n"
            "interface eth0 address 203.0.113.2/24\n"
            f"interface eth1 address {eth1}\ninterface eth2 address 10.0.0.1/8\n"
            "route 0.0.0.0/0 203.0.113.1\nfixup ftp\nfixup irc\nfixup h323\nfixup mms\n"
            "ssh server enable\nssh 192.168.1.0/24\nhttp server enable\nhttp 192.168.1.0/24\n")


def stage(root):
    for folder in ["mnt/quarra", "etc", "dev", "proc/sys/kernel", "usr/share/fwconfig", "usr/bin",
                   "usr/sbin"]:
        (root / folder).mkdir(parents=True, exist_ok=True)
    for path in ["usr/bin/networkctl", "usr/bin/systemctl", "usr/bin/hostname",
                 "usr/sbin/useradd", "usr/sbin/chpasswd"]:
        (root / path).write_text(RECORDER)
        (root / path).chmod(0o755)
    for tool, place in [("nft", "usr/sbin"), ("ssh-keygen", "usr/bin"), ("openssl", "usr/bin")]:
        (root / place / tool).symlink_to(shutil.which(tool))
    shutil.copy(SOURCE / "packaging/fwconfig/baseline.nft", root / "usr/share/fwconfig")
    (root / "etc/passwd").write_text("root:x:0:0:root:/root:/bin/bash\nadmin:x:1000:1000::/:/bin/sh\n"
                                     "debug:x:1001:1001::/:/bin/sh\n")
    (root / "etc/shadow").write_text(f"admin:{HASH}:1::::::\ndebug:{HASH}:1::::::\n")
    (root / "dev/console").write_text("")
    (root / "proc/sys/kernel/hostname").write_text("fw1\n")
    (root / "mnt/quarra/config").write_text(config())


def apply(fwconfig, root, reload=False):
    command = [fwconfig, "apply"] + (["--reload"] if reload else [])
    start = time.perf_counter()
    done = subprocess.run(command, env=dict(os.environ, FWCONFIG_ROOT=str(root)),
                          capture_output=True, text=True)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode != 0:
        sys.exit(f"fwconfig apply failed: {done.stderr}")
    return elapsed


def summary(times):
    times = sorted(times)
    return (f"median {statistics.median(times):.1f} ms, p95 {times[int(len(times) * 0.95) - 1]:.1f}"
            f" ms, min {times[0]:.1f} ms")


def measure(args):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder) / "root"
        stage(root)
        # /run is a tmpfs, as on the box.
        (root / "run").mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "none", str(root / "run")], check=True)
        apply(args.fwconfig, root)  # the first boot: host keys and certificate
        boot = []
        for _ in range(args.runs):
            for entry in (root / "run").iterdir():
                shutil.rmtree(entry)
            boot.append(apply(args.fwconfig, root))
        loaded = subprocess.run(["nft", "list", "table", "inet", "fwconfig"], capture_output=True,
                                text=True, check=True).stdout
        assert "tcp dport 22" in loaded, loaded
        reload = []
        for run in range(args.runs):
            (root / "mnt/quarra/config").write_text(
                config("192.168.1.1/24" if run % 2 else "192.168.2.1/24"))
            reload.append(apply(args.fwconfig, root, reload=True))
        same = [apply(args.fwconfig, root, reload=True) for _ in range(args.runs)]
        subprocess.run(["umount", str(root / "run")], check=True)
    print(f"boot apply (parse, plan, write, policy loaded): {summary(boot)}")
    print(f"reload with one card changed: {summary(reload)}")
    print(f"reload of the same configuration: {summary(same)}")
    if statistics.median(boot) > args.limit_ms:
        print(f"fwconfig_apply: the boot's apply takes over {args.limit_ms} ms", file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fwconfig", default=str(SOURCE / "build/default/fwconfig/fwconfig"))
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--limit-ms", type=float, default=150)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        if os.geteuid() != 0:
            sys.exit("fwconfig_apply: the policy loads into a network namespace of its own: run as root")
        # The whole measurement in a network and a mount namespace made for it: the host's filter
        # and mounts are never touched.
        return subprocess.run(["unshare", "--net", "--mount", "--propagation", "private", sys.executable, __file__, "--inside",
                               "--fwconfig", args.fwconfig, "--runs", str(args.runs),
                               "--limit-ms", str(args.limit_ms)]).returncode
    return measure(args)


if __name__ == "__main__":
    sys.exit(main())
