"""The status page on the appliance, from the peer's hosts: the gateway box of the network cases
(provisioned from the answers file; the administrator's host 192.168.1.10, another inside host
192.168.1.20). The administrator's host is served, over TLS with the certificate whose
fingerprint the reader printed, and redirected from port 80; the other host gets nothing on
either port. Wrong passwords meet a growing wait; after the login the JSON figures match the
guest's own /proc; hostile requests get an error and the page goes on; the reboot through the
page, with the session's token only, ends with "Rebooting..." on the panel's port.

One peer and one appliance for the whole file, booted once; the reboot comes last.
"""

import json
import re
import shlex
import time

import pytest

import polling
from machine import DEADLINE, lcdtrace
from net_case import (ADMIN_PASSWORD, BOX_INSIDE, BOX_OUTSIDE, DOMAIN, HOSTNAME, NEEDS,
                      Network, answers_file, journal, wait_applied, wait_for)
from peer import OUTSIDE_SERVER

pytestmark = NEEDS

URL = f"https://{BOX_INSIDE}"
JAR = "/tmp/statusd.jar"


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    network = Network(tmp_path_factory.mktemp("status"), answers_file())
    # The reader gives the box its configured host name before the console's login.
    network.box.prompt = rb"root@(quarra|gw1):[^#\r\n]*# "
    try:
        assert wait_applied(network.box) == "active"
        wait_for(network.box, "systemctl is-active statusd.service", lambda s: s == "active",
                 "the status page's server")
        # The page itself, once the card and the filter are up.
        try:
            wait_for(network.peer, f"ip netns exec admin curl -sk --max-time 5 -o /dev/null "
                                   f"-w '%{{http_code}}' https://{BOX_INSIDE}/",
                     lambda code: code == "200", "the page from the administrator's host")
        except AssertionError as error:
            box = network.box.run("ip -br addr; ip -4 route; ss -ltn; "
                                  "journalctl -b -u statusd -u fwconfig -o cat --no-pager | tail -20")
            peer = network.peer.run("ip netns exec admin ip -br addr; ip netns exec admin ip neigh")
            raise AssertionError(f"{error}\nbox: {box}\npeer: {peer}") from None
        yield network
    finally:
        network.close()


def curl(net, args, namespace="admin", timeout=20):
    """curl from the namespace: (status, output); -k, as the certificate is checked by its
    fingerprint instead."""
    return net.peer.in_ns(namespace, f"curl -sk --max-time {timeout} {args}", timeout + 60)


def status_of(net, args, namespace="admin"):
    status, output = curl(net, f"-o /dev/null -w '%{{http_code}}' {args}", namespace)
    return output.strip()


def login(net, password):
    """(HTTP status, body) of a login from the administrator's host; the cookie goes to JAR."""
    status, output = curl(net, f"-c {JAR} -w '\\n%{{http_code}}' --data-urlencode "
                               f"{shlex.quote('password=' + password)} {URL}/login")
    body, _, code = output.rpartition("\n")
    return code, json.loads(body) if body.startswith("{") else body


def get_json(net, path):
    status, output = curl(net, f"-b {JAR} {shlex.quote(URL + path)}")
    assert status == 0, output
    return json.loads(output)


def test_the_administrators_host_only(net):
    assert status_of(net, URL + "/") == "200"
    status, output = curl(net, f"-D - -o /dev/null http://{BOX_INSIDE}/anything")
    assert output.startswith("HTTP/1.1 301"), output
    assert f"Location: https://{BOX_INSIDE}/" in output
    # The other inside host, whose network works (it reaches the outside through the box), gets
    # nothing: the filter drops it, and the server would close it unread.
    polling.wait_for_value(lambda: net.peer.fetch("lan", OUTSIDE_SERVER),
                           lambda fetched: fetched == (0, BOX_OUTSIDE),
                           "the other host's way out through the box", DEADLINE, interval=1)
    for url in (URL + "/", f"http://{BOX_INSIDE}/"):
        status, output = curl(net, url, namespace="lan", timeout=10)
        assert status != 0, output


def test_the_certificate_is_the_one_whose_fingerprint_the_reader_printed(net):
    printed = re.search(r"fwconfig: HTTPS certificate SHA-256 fingerprint ((?:[0-9A-F]{2}:){31}"
                        r"[0-9A-F]{2})", journal(net.box))
    assert printed, "no fingerprint in the journal"
    script = ("import hashlib, ssl; c = ssl.get_server_certificate(('%s', 443)); "
              "d = hashlib.sha256(ssl.PEM_cert_to_DER_cert(c)).hexdigest().upper(); "
              "print(':'.join(d[i:i + 2] for i in range(0, 64, 2)))" % BOX_INSIDE)
    served = net.peer.check_ns("admin", f"python3 -c {shlex.quote(script)}").splitlines()[-1]
    assert served == printed[1]


WRONG = "not the password"


def login_code(password):
    """Shell, on the administrator's host: one login, its status in $code, its body in a file."""
    return (f"code=$(curl -sk --max-time 20 -c {JAR} -o /tmp/login.body -w '%{{http_code}}' "
            f"--data-urlencode {shlex.quote('password=' + password)} {URL}/login)")


ANSWER = 'echo "$code $(cat /tmp/login.body)"'


def login_once(password):
    """Shell: one login, its answer as a line "CODE BODY"."""
    return f"{login_code(password)}; {ANSWER}"


def login_checked(password):
    """Shell: the login asked again while a standing wait answers it 429 (a password that is not
    checked counts for nothing), then the answer to the one that was checked."""
    return f'while {login_code(password)}; [ "$code" = 429 ]; do sleep 0.2; done; {ANSWER}'


def test_wrong_passwords_wait_longer_and_longer(net):
    # One command on the administrator's host, so that the right password follows the eighth
    # wrong one at once, well inside the eight seconds that that one starts, however slow the
    # machines' consoles are.
    script = "; ".join([login_checked(WRONG)] * 8 + [login_once(ADMIN_PASSWORD),
                                                      login_checked(ADMIN_PASSWORD)])
    status, output = net.peer.in_ns("admin", script, DEADLINE)
    assert status == 0, output
    answers = [line.split(" ", 1) for line in output.splitlines()]
    answers = [(code, json.loads(body)) for code, body in answers]
    assert len(answers) == 10, output
    # Four free tries; from the fifth on each wrong password starts a wait twice the one before,
    # and says how long it is.
    assert [(code, body["retryAfter"]) for code, body in answers[:8]] == \
        [("403", 0)] * 4 + [("403", 1), ("403", 2), ("403", 4), ("403", 8)]
    # While the wait stands the right password is not even checked; once it is over, it is.
    code, body = answers[8]
    assert code == "429" and 1 <= body["retryAfter"] <= 8, answers[8]
    assert answers[9] == ("200", {"ok": True}), answers[9]


def box_mem_percent(box):
    meminfo = dict(re.findall(r"^(\w+):\s+(\d+)", box.check("cat /proc/meminfo"), re.M))
    total, available = int(meminfo["MemTotal"]), int(meminfo["MemAvailable"])
    return 100.0 * (total - available) / total


def test_the_figures_are_the_guests_own(net):
    assert login(net, ADMIN_PASSWORD)[0] == "200"
    info = get_json(net, "/api/info")
    assert info["model"] == "GX-710"
    firmware = net.box.check("head -n 1 /etc/quarra/image_version")
    assert info["firmware"] == "2.00." + firmware
    assert info["hostname"] == f"{HOSTNAME}.{DOMAIN}"
    assert "password admin ******** encrypted" in info["config"]
    assert not [line for line in info["config"] if "$1$" in line]
    assert info["configured"]["eth1"] == f"{BOX_INSIDE}/24"

    end = time.monotonic() + DEADLINE
    while True:
        before = float(net.box.check("cut -d ' ' -f 1 /proc/uptime"))
        status = get_json(net, "/api/status")
        after = float(net.box.check("cut -d ' ' -f 1 /proc/uptime"))
        if len(status["samples"]) >= 3:
            break
        assert time.monotonic() < end, status
    cards = re.findall(r"^\s*(eth\d+|ppp0):", net.box.check("cat /proc/net/dev"), re.M)
    last = status["samples"][-1]
    assert [card["name"] for card in last["if"]] == cards
    for card in cards:
        kernel = re.findall(r"inet (\d+\.\d+\.\d+\.\d+)",
                            net.box.check(f"ip -4 -o addr show dev {card}"))
        assert status["addresses"][card] == (kernel[0] if kernel else "0.0.0.0")
    assert abs(last["mem"] - box_mem_percent(net.box)) <= 3
    assert 0 <= last["cpu"] <= 100
    assert int(before) <= status["uptime"] <= int(after) + 1, (before, status["uptime"], after)
    # The page's own traffic is on eth1: its receive rate moves.
    seen = status["seq"]
    for _ in range(5):
        get_json(net, "/api/info")
    end = time.monotonic() + DEADLINE
    while True:
        newer = get_json(net, f"/api/status?since={seen}")["samples"]
        eth1 = [card for s in newer for card in s["if"] if card["name"] == "eth1"]
        if any(card["rxB"] > 0 and card["rxP"] > 0 for card in eth1):
            break
        assert time.monotonic() < end, newer


def test_hostile_requests_get_an_error_and_the_page_goes_on(net):
    for path in ("/../../../etc/shadow", "/%2e%2e/%2e%2e/etc/shadow", "/mnt/quarra/config",
                 "/mnt/quarra/tls/https.key"):
        assert status_of(net, f"--path-as-is -b {JAR} {shlex.quote(URL + path)}") == "404", path
    big = status_of(net, f"-H \"X-Big: $(head -c 40000 /dev/zero | tr '\\0' a)\" {URL}/")
    assert big[:1] in ("4", "0"), big
    body = status_of(net, f"-d \"password=$(head -c 5000 /dev/zero | tr '\\0' a)\" {URL}/login")
    assert body == "413", body
    assert status_of(net, f"-H 'Cookie: statusd_session=0000' {URL}/api/info") == "401"
    assert status_of(net, f"-b {JAR} -X POST -H 'X-Statusd-Token: 0000' {URL}/reboot") == "403"
    assert get_json(net, "/api/info")["model"] == "GX-710"
    assert not re.search(re.escape(ADMIN_PASSWORD) + r"|statusd_session=",
                         net.box.check("journalctl -b -u statusd -o cat --no-pager"))


def test_reboot_through_the_page_with_the_sessions_token(net):
    token = get_json(net, "/api/info")["token"]
    assert status_of(net, f"-b {JAR} -X POST {URL}/reboot") == "403"
    code = status_of(net, f"-b {JAR} -X POST -H 'X-Statusd-Token: {token}' {URL}/reboot")
    assert code == "202"
    # The panel's daemon is stopped on the way down and shows it.
    end = time.monotonic() + 180
    while True:
        state, _ = lcdtrace(net.box.trace, net.folder / "lcd")
        if state is not None and state.rows == ("Rebooting...    ", " " * 16):
            break
        assert time.monotonic() < end, state
        time.sleep(1)
