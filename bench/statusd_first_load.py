#!/usr/bin/python3
"""The status page's first load on the i386 appliance in QEMU, beside a static file of the same
size from the same server.

    bench/statusd_first_load.py [--platform build/i386/platform] [--runs 50] [--folder DIR]

Boots a copy of the boot test's image (ctest's platform.image builds it) with eth0 on QEMU's user
network (restrict=on: the guest reaches nothing beyond QEMU) and the box's port 443 forwarded from
a free port of this machine's 127.0.0.1, provisioned from an answers file whose administration
address is 10.0.2.2, where the forwarded connections come from. Once the page is served, the
server is started again with --static-file, a file of random bytes as large as the page's whole
first load, through a unit drop-in under /run (the box's own unit otherwise: its sandbox, its
user). Then, alternating, over --runs runs each, from this machine:

  page     a new TCP connection and a full TLS handshake (no session kept from an earlier run, as
           a browser's first visit), then on that one kept connection what a browser fetches to
           show the page to a visitor not logged in: /, /style.css and /app.js that it names,
           and /api/info that the script asks first (401: the login form is shown)
  static   the same: a new connection and handshake, then /static, the same number of bytes

each timed from the connect to the last byte of the last answer; the handshake alone too. Prints
the median and the 95th percentile of each and the page's median over the file's. Runs with
Debian's python3 (it reuses the boot test's machine). Exits non-zero when anything fails.
"""

import argparse
import base64
import http.client
import os
import socket
import ssl
import statistics
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(SOURCE / "tests/lib"), str(SOURCE / "tests/platform")]

import polling  # noqa: E402
from firstrun_driver import crypt  # noqa: E402
import machine as machine_module  # noqa: E402
from machine import (ACCEL, BOOT_DEADLINE, DEADLINE, Machine, overlay_disk,  # noqa: E402
                     user_network)

# Where the forwarded connections reach the box from (QEMU's user network's host).
ADMIN = "10.0.2.2"
# The page's first load for a visitor who is not logged in: the page and the files it names,
# then what its script asks first.
PAGE = ("/", "/style.css", "/app.js", "/api/info")
STATIC = "/run/statusd-bench/static"
DROP_IN = "/run/systemd/system/statusd.service.d/bench.conf"


def answers():
    return ("hostname bench\ndomain example.net\ndns-server 10.0.2.3\n"
            f"admin-password-hash {crypt('Bench-Only-7', '$1$bench001$')}\n"
            "eth0 dhcp\neth1 none\neth2 none\n"
            f"admin-address {ADMIN}\ntimezone UTC\ntime-server 10.0.2.2\n")


def credential(text):
    """The QEMU arguments that hand text to the guest's service manager as firstrun.answers."""
    encoded = base64.b64encode(text.encode()).decode()
    return ["-smbios", f"type=11,value=io.systemd.credential.binary:firstrun.answers={encoded}"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def context():
    """A client context that keeps no session: every run makes a full handshake. The box's
    certificate is its own self-signed one; what it is does not change the timing."""
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    return tls


def load(port, paths, timeout=60):
    """(seconds from the connect to the last byte, seconds of the connect and handshake, [(path,
    status, body bytes)]) of paths fetched in turn over one new connection."""
    start = time.perf_counter()
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context(),
                                             timeout=timeout)
    try:
        connection.connect()
        handshake = time.perf_counter() - start
        answers = []
        for path in paths:
            connection.request("GET", path)
            response = connection.getresponse()
            answers.append((path, response.status, len(response.read())))
        return time.perf_counter() - start, handshake, answers
    finally:
        connection.close()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(fraction * len(ordered) + 0.5) - 1))]


def wait_served(port, path, accept, what):
    def attempt():
        try:
            return load(port, [path], timeout=10)[2][0]
        except (OSError, http.client.HTTPException) as error:
            return error

    return polling.wait_for_value(attempt, lambda answer: isinstance(answer, tuple) and
                                  accept(answer), what, DEADLINE, interval=1)


def figures(name, totals, handshakes):
    ms = [value * 1000 for value in totals]
    hs = [value * 1000 for value in handshakes]
    print(f"{name:<7} median {statistics.median(ms):7.1f} ms  p95 {percentile(ms, 0.95):7.1f} ms"
          f"  (handshake median {statistics.median(hs):6.1f} ms, p95 "
          f"{percentile(hs, 0.95):6.1f} ms)")
    return statistics.median(ms)


def measure(machine, port, runs):
    machine.wait_shell(BOOT_DEADLINE)
    state = machine.wait_unit_done("fwconfig.service")
    if state != "active":
        raise RuntimeError(f"fwconfig.service is {state}")
    polling.wait_for_value(lambda: machine.run("systemctl is-active statusd.service"),
                           lambda ran: ran[1] == "active", "the status page's server", DEADLINE,
                           interval=1)
    # The card's lease and the filter come after the unit; the page answers once both are there.
    wait_served(port, "/", lambda answer: answer[1] == 200, "the page through the forwarded port")
    _, _, answers = load(port, PAGE)
    expected = [(path, 401 if path == "/api/info" else 200) for path in PAGE]
    if [(path, status) for path, status, _ in answers] != expected:
        raise RuntimeError(f"the page's first load answered {answers}")
    size = sum(length for _, _, length in answers)

    daemon = machine.check("command -v statusd")
    machine.check(f"mkdir -p {os.path.dirname(STATIC)} {os.path.dirname(DROP_IN)} && "
                  f"head -c {size} /dev/urandom >{STATIC} && "
                  f"printf '[Service]\\nExecStart=\\nExecStart={daemon} --static-file {STATIC}\\n'"
                  f" >{DROP_IN} && systemctl daemon-reload && systemctl restart statusd.service")
    wait_served(port, "/static", lambda answer: answer[1:] == (200, size),
                f"/static of {size} bytes from the restarted server")

    listed = ", ".join(f"{path} {status} {length} B" for path, status, length in answers)
    print(f"page: {len(PAGE)} requests ({', '.join(PAGE)}) over one connection, {size} bytes of "
          f"bodies: {listed}")
    print(f"static: 1 request (/static) over one connection, {size} bytes")
    print(f"{runs} runs each, alternating, TLS handshake included, accel {ACCEL}")
    timings = {"page": ([], []), "static": ([], [])}
    for _ in range(runs):
        for name, paths in (("page", PAGE), ("static", ["/static"])):
            total, handshake, answers = load(port, paths)
            if [status for _, status, _ in answers] != [status for _, status in (
                    expected if name == "page" else [("/static", 200)])]:
                raise RuntimeError(f"{name}: answered {answers}")
            timings[name][0].append(total)
            timings[name][1].append(handshake)
    page = figures("page", *timings["page"])
    static = figures("static", *timings["static"])
    print(f"page / static: {page / static:.2f} (medians)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", type=Path, default=SOURCE / "build/i386/platform")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--folder", type=Path, help="where the machine's disk and logs go "
                        "(default: a temporary folder, removed at the end)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if not (args.platform / "firmware.img").exists():
        sys.exit(f"statusd_first_load: no {args.platform / 'firmware.img'}: build the boot test's "
                 "image first (ctest --preset i386 -R platform.image)")
    # The card's layout and boot environment are read from the firmware of that folder.
    machine_module.PLATFORM = args.platform
    machine_module.FIRMWARE = args.platform / "firmware.img"
    with tempfile.TemporaryDirectory() as temporary:
        folder = args.folder or Path(temporary)
        folder.mkdir(parents=True, exist_ok=True)
        port = free_port()
        nics, wan = user_network(free_port(), port)
        disk = overlay_disk(args.platform / "firmware.img", folder / "bench.qcow2")
        machine = Machine(args.platform, disk, folder / "bench.qemu.log", nics=nics,
                          qemu_args=wan + credential(answers()))
        try:
            measure(machine, port, args.runs)
        except BaseException:
            print(f"statusd_first_load: failed; the console's end:\n{machine.text(20)}",
                  file=sys.stderr)
            raise
        finally:
            machine.close()


if __name__ == "__main__":
    main()
