"""Run the real statusd on the host over a staged root, for end-to-end and browser tests.

    from status_server import StatusServer

    def test_page(tmp_path):
        with StatusServer(tmp_path) as server:      # stages tmp_path/root, starts $STATUSD_BIN
            status, headers, body = server.request("GET", "/")
            cookie = server.login()                  # the session cookie's value

What it stages under root/ (STATUSD_ROOT): mnt/quarra/config (admin password PASSWORD, the http
lines for admin=ADDRESS), mnt/quarra/tls/https.{crt,key} (a self-signed certificate for 127.0.0.1
made with openssl), proc/net/dev, proc/stat, proc/meminfo (set_net_dev, set_cpu, set_meminfo
replace them atomically, as the kernel's files change under a reader), etc/quarra/image_version
and sbin/reboot, a script that appends its arguments to root/reboot-calls.

The server listens on 127.0.0.1 on two free high ports; stderr goes to log. Every wait polls with
a generous deadline.
"""

import fcntl
import hashlib
import http.client
import os
import signal
import socket
import ssl
import struct
import subprocess
import time
from urllib.parse import urlencode
from pathlib import Path

DEADLINE = 30.0
# The administration address: a /32 must be a host a network can have, which no loopback address
# is, so the page is for 127.0.0.0/31: 127.0.0.1 is served, 127.0.0.2 is not.
ADMIN = "127.0.0.0/31"
PASSWORD = "Cupboard-7"

NET_DEV_HEADER = (
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n")


def wait_for(condition, what, timeout=DEADLINE, poll=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(poll)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def md5_crypt(password):
    return subprocess.run(["openssl", "passwd", "-1", password], check=True, capture_output=True,
                          text=True).stdout.strip()


def make_certificate(directory, common_name="fw.example.com"):
    directory.mkdir(parents=True, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", str(directory / "https.key"), "-out", str(directory / "https.crt"),
                    "-subj", "/CN=" + common_name,
                    "-addext", "subjectAltName=DNS:" + common_name + ",IP:127.0.0.1"],
                   check=True, capture_output=True)
    os.chmod(directory / "https.key", 0o600)


def reader_fingerprint(certificate_path):
    """The certificate's SHA-256 fingerprint in the form the configuration's reader prints it:
    the DER's digest as upper-case hexadecimal pairs joined by colons."""
    der = ssl.PEM_cert_to_DER_cert(Path(certificate_path).read_text())
    digest = hashlib.sha256(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def kernel_address(name):
    """The interface's IPv4 address as the kernel gives it (SIOCGIFADDR), "0.0.0.0" for none."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            reply = fcntl.ioctl(s.fileno(), 0x8915, struct.pack("256s", name.encode()[:15]))
        except OSError:
            return "0.0.0.0"
    return socket.inet_ntoa(reply[20:24])


def net_dev_text(cards):
    """cards: {name: (rx_bytes, rx_packets, tx_bytes, tx_packets)}"""
    lines = [NET_DEV_HEADER, "    lo:    5000      50    0    0    0     0          0         0"
             "     5000      50    0    0    0     0       0          0\n"]
    for name, (rxb, rxp, txb, txp) in cards.items():
        lines.append("%6s: %d %d 0 0 0 0 0 0 %d %d 0 0 0 0 0 0\n" % (name, rxb, rxp, txb, txp))
    return "".join(lines)


class StatusServer:
    def __init__(self, tmp_path, admin=ADMIN, http_enabled=True, extra_config="", args=()):
        """args: more of the server's command line."""
        self.tmp = Path(tmp_path)
        self.args = list(args)
        self.root = self.tmp / "root"
        self.log = self.tmp / "statusd.log"
        self.https_port = free_port()
        self.http_port = free_port()
        self.process = None
        self.hash = md5_crypt(PASSWORD)
        tls = self.root / "mnt/quarra/tls"
        make_certificate(tls)
        self.certificate = tls / "https.crt"
        config = ["# Brackwall Firewall Configuration File", "config version 2.00",
                  "hostname fw1", "hardware autodetect", "domain-name example.com",
                  "name-server 192.0.2.53", "clock timezone UTC", "clock server time.example.com",
                  "password admin %s encrypted" % self.hash,
                  "password debug %s encrypted" % self.hash,
                  "interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                  "pppoe user dsl-user Pppoe-Secret-9", "fixup ftp", "ssh server enable",
                  "ssh " + admin,
                  "http server enable" if http_enabled else "http server disable",
                  "http " + admin]
        self.config_text = "\n".join(config) + "\n" + extra_config
        self.write("mnt/quarra/config", self.config_text)
        self.write("etc/quarra/image_version", "123\n")
        self.set_net_dev({"eth0": (1000, 10, 2000, 20), "eth1": (0, 0, 0, 0)})
        self.set_cpu(100, 0, 100, 800)
        self.set_meminfo(1000000, 250000)
        self.write("sbin/reboot",
                   '#!/bin/sh\necho "called with $# arguments" >> "%s"\n' % (self.root / "reboot-calls"))
        os.chmod(self.root / "sbin/reboot", 0o755)
        self.context = ssl.create_default_context(cafile=str(self.certificate))

    # ---- staging ----

    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        temporary = path.with_name(path.name + ".new")
        temporary.write_text(text)
        os.replace(temporary, path)

    def set_net_dev(self, cards):
        self.write("proc/net/dev", net_dev_text(cards))

    def set_cpu(self, user, nice, system, idle):
        self.write("proc/stat", "cpu  %d %d %d %d 0 0 0 0 0 0\ncpu0 %d %d %d %d 0 0 0 0 0 0\n"
                   % (user, nice, system, idle, user, nice, system, idle))

    def set_meminfo(self, total_kb, available_kb):
        self.write("proc/meminfo", "MemTotal: %d kB\nMemFree: 1000 kB\nMemAvailable: %d kB\n"
                   % (total_kb, available_kb))

    # ---- the process ----

    def start(self):
        env = dict(os.environ, STATUSD_ROOT=str(self.root))
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [os.environ["STATUSD_BIN"], "--listen", "127.0.0.1", "--https-port",
                 str(self.https_port), "--http-port", str(self.http_port), *self.args],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_for(lambda: "serving https" in self.log_text() or self.process.poll() is not None,
                 "statusd to listen")
        assert self.process.poll() is None, self.log_text()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode if self.process else None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    # ---- clients ----

    def connection(self, source="127.0.0.1", timeout=DEADLINE):
        return http.client.HTTPSConnection("127.0.0.1", self.https_port, context=self.context,
                                           timeout=timeout, source_address=(source, 0))

    def request(self, method, path, body=None, headers=None, cookie=None, source="127.0.0.1"):
        """(status, headers as a dict of lower-case names to lists, body bytes)"""
        headers = dict(headers or {})
        if cookie is not None:
            headers["Cookie"] = "statusd_session=" + cookie
        if body is not None and "Content-Type" not in headers:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        connection = self.connection(source)
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            data = response.read()
            by_name = {}
            for name, value in response.getheaders():
                by_name.setdefault(name.lower(), []).append(value)
            return response.status, by_name, data
        finally:
            connection.close()

    def login(self, password=PASSWORD):
        status, headers, body = self.request("POST", "/login", body=urlencode({"password": password}))
        assert status == 200, (status, body)
        cookie = headers["set-cookie"][0].split(";")[0]
        name, value = cookie.split("=", 1)
        assert name == "statusd_session"
        return value
