"""A small network of namespaces around a firewall box, for tests of its packet filter with real
traffic. Everything lives in namespaces the lab makes itself and removes again; no packet of it
reaches this machine's own network.

          outside host 198.51.100.2, fd00:51::2  (the upstream router, routes to the inside)
                        |
                   eth0 198.51.100.1, fd00:51::1
                       box              (forwarding on; the filter under test is loaded here)
                   eth1 192.168.50.1, fd00:50::1
                        |
                  lan (a bridge)
                   /            \\
    admin host 192.168.50.10    other host 192.168.50.20
               fd00:50::10     (no IPv6)

    lab = Lab(log_dir)               # builds it; lab.close() (or `with Lab(...) as lab`) removes it
    lab.serve("out", "serve-tcp", "8080")         # netns_agent servers, waited for until ready
    lab.load_ruleset(text)                         # nft -f in the box, one transaction
    lab.agent("admin", "connect", OUTSIDE, "8080") # -> (True, "open peer 198.51.100.1")

The hosts are netns_agent.py (in this folder) run with `ip netns exec`.
"""

import concurrent.futures
import os
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import deadlines

AGENT = Path(__file__).with_name("netns_agent.py")
PYTHON = "/usr/bin/python3"
DEADLINE = deadlines.SLOW

BOX_OUTSIDE = "198.51.100.1"
OUTSIDE_HOST = "198.51.100.2"
BOX_INSIDE = "192.168.50.1"
ADMIN_HOST = "192.168.50.10"
OTHER_HOST = "192.168.50.20"
INSIDE_NETWORK = "192.168.50.0/24"
# IPv6 on the same wires, for the checks that the filter keeps it out.
BOX_OUTSIDE6 = "fd00:51::1"
OUTSIDE_HOST6 = "fd00:51::2"
BOX_INSIDE6 = "fd00:50::1"
ADMIN_HOST6 = "fd00:50::10"

ROLES = ("box", "out", "lan", "admin", "other")


def missing_tools():
    """What this machine lacks to build the lab: root, `ip`, `nft` or `conntrack`; empty when
    nothing."""
    missing = []
    if os.geteuid() != 0:
        missing.append("root")
    for tool in ("ip", "nft", "conntrack"):
        if shutil.which(tool) is None:
            missing.append(tool)
    return missing


class Lab:
    def __init__(self, log_dir):
        """LOG_DIR receives the servers' standard error, one file each."""
        self.log_dir = Path(log_dir)
        tag = f"fwf{os.getpid()}"
        self.ns = {role: f"{tag}-{role}" for role in ROLES}
        self.servers = []
        self.made = []
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def ip(self, role, *args):
        """`ip -n NAMESPACE ARGS`, which must succeed."""
        return self._check(["ip", "-n", self.ns[role], *args])

    def run(self, role, *args, timeout=DEADLINE, check=True):
        """Runs ARGS inside the namespace of ROLE and returns the finished process."""
        command = ["ip", "netns", "exec", self.ns[role], *args]
        if check:
            return self._check(command, timeout)
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout)

    def _check(self, command, timeout=DEADLINE):
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: status {done.returncode}: {done.stderr}")
        return done

    def _build(self):
        for role in ROLES:
            self._check(["ip", "netns", "add", self.ns[role]])
            self.made.append(self.ns[role])
            self.ip(role, "link", "set", "lo", "up")
        # Each card is made in its namespace, so that no name ever stands in this machine's own.
        self.ip("box", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns",
                self.ns["out"])
        self.ip("box", "link", "add", "eth1", "type", "veth", "peer", "name", "to-box", "netns",
                self.ns["lan"])
        for host in ("admin", "other"):
            self.ip(host, "link", "add", "eth0", "type", "veth", "peer", "name", f"to-{host}",
                    "netns", self.ns["lan"])
        self.ip("lan", "link", "add", "br0", "type", "bridge")
        for port in ("to-box", "to-admin", "to-other"):
            self.ip("lan", "link", "set", port, "master", "br0", "up")
        self.ip("lan", "link", "set", "br0", "up")

        self.ip("box", "addr", "add", f"{BOX_OUTSIDE}/24", "dev", "eth0")
        self.ip("box", "addr", "add", f"{BOX_INSIDE}/24", "dev", "eth1")
        self.ip("out", "addr", "add", f"{OUTSIDE_HOST}/24", "dev", "eth0")
        self.ip("admin", "addr", "add", f"{ADMIN_HOST}/24", "dev", "eth0")
        self.ip("other", "addr", "add", f"{OTHER_HOST}/24", "dev", "eth0")
        # Without duplicate address detection the addresses serve at once.
        for role, card, address in (("box", "eth0", BOX_OUTSIDE6), ("box", "eth1", BOX_INSIDE6),
                                    ("out", "eth0", OUTSIDE_HOST6), ("admin", "eth0", ADMIN_HOST6)):
            self.ip(role, "-6", "addr", "add", f"{address}/64", "dev", card, "nodad")
        for role in ("box", "out", "admin", "other"):
            for card in ("eth0", "eth1") if role == "box" else ("eth0",):
                self.ip(role, "link", "set", card, "up")
        self.ip("box", "route", "add", "default", "via", OUTSIDE_HOST)
        # The upstream router sends traffic for the inside network to the box, so that only the
        # filter stands between an outside host and an inside one.
        self.ip("out", "route", "add", INSIDE_NETWORK, "via", BOX_OUTSIDE)
        self.ip("admin", "route", "add", "default", "via", BOX_INSIDE)
        self.ip("other", "route", "add", "default", "via", BOX_INSIDE)
        self.ip("out", "-6", "route", "add", "fd00:50::/64", "via", BOX_OUTSIDE6)
        self.ip("admin", "-6", "route", "add", "default", "via", BOX_INSIDE6)
        self.run("box", "sysctl", "-q", "-w", "net.ipv4.ip_forward=1")
        self.run("box", "sysctl", "-q", "-w", "net.ipv6.conf.all.forwarding=1")

    def serve(self, role, *args):
        """Starts a netns_agent server in ROLE's namespace and returns once it listens."""
        log = self.log_dir / f"{role}-{len(self.servers)}-{args[0]}.log"
        with open(log, "wb") as errors:
            process = subprocess.Popen(
                ["ip", "netns", "exec", self.ns[role], PYTHON, str(AGENT), *args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        self.servers.append(process)
        try:
            line = read_line(process, DEADLINE)
        except (TimeoutError, EOFError) as error:
            raise RuntimeError(f"{role} {' '.join(args)}: {error}: {log.read_text()}") from None
        if line != "ready":
            raise RuntimeError(f"{role} {' '.join(args)}: {line!r}: {log.read_text()}")
        return process

    def start(self, role, *args):
        """Starts a netns_agent client that talks over its standard input and output."""
        process = subprocess.Popen(
            ["ip", "netns", "exec", self.ns[role], PYTHON, str(AGENT), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.servers.append(process)
        return process

    def agent(self, role, *args):
        """Runs a netns_agent client: (went through, its result line)."""
        done = self.run(role, PYTHON, str(AGENT), *args, check=False)
        if done.returncode not in (0, 1):
            raise RuntimeError(f"{role} {' '.join(args)}: status {done.returncode}: {done.stderr}")
        return done.returncode == 0, done.stdout.strip()

    def agents(self, checks):
        """Runs many clients side by side (so that the drops' waits overlap): a list of
        (role, args...) tuples in, their (went through, result line) out, in the same order."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
            futures = [pool.submit(self.agent, role, *args) for role, *args in checks]
            return [future.result() for future in futures]

    def nft(self, *args, stdin=None):
        return subprocess.run(["ip", "netns", "exec", self.ns["box"], "nft", *args], input=stdin,
                              capture_output=True, text=True, timeout=DEADLINE)

    def load_ruleset(self, text):
        """Loads TEXT into the box with one `nft -f`, which must succeed."""
        done = self.nft("-f", "-", stdin=text)
        if done.returncode != 0:
            raise RuntimeError(f"nft -f refused the ruleset: {done.stderr}\n{text}")

    def clear_ruleset(self):
        done = self.nft("flush", "ruleset")
        if done.returncode != 0:
            raise RuntimeError(f"nft flush ruleset: {done.stderr}")

    def forget_connections(self):
        """Empties the box's connection tracking: what an earlier test left there (a UDP exchange
        is remembered for half a minute) would otherwise pass as an answer."""
        done = self.run("box", "conntrack", "-F", check=False)
        if done.returncode != 0:
            raise RuntimeError(f"conntrack -F: {done.stderr}")

    def close(self):
        for process in self.servers:
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
            process.wait(timeout=DEADLINE)
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream is not None:
                    stream.close()
        self.servers = []
        for name in reversed(self.made):
            subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=DEADLINE)
        self.made = []


def read_line(process, timeout):
    """The next line of PROCESS's standard output (a binary pipe), waited for until TIMEOUT
    seconds; what came after it waits for the next call."""
    pending = getattr(process, "pending_output", b"")
    deadline = time.monotonic() + timeout
    while b"\n" not in pending:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no line from {process.args} within {timeout} s: {pending!r}")
        ready, _, _ = select.select([process.stdout], [], [], left)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                errors = process.stderr.read() if process.stderr is not None else b""
                raise EOFError(f"{process.args} ended: {errors!r}")
            pending += chunk
    line, _, process.pending_output = pending.partition(b"\n")
    return line.decode()


def send_line(process, line):
    """Writes LINE and a line end to PROCESS's standard input (a binary pipe)."""
    process.stdin.write(line.encode() + b"\n")
    process.stdin.flush()


if __name__ == "__main__":
    sys.exit("netns_lab is a module of the filter tests")
