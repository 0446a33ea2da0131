"""statusd, the real server on the host over a staged root, on 127.0.0.1's high ports: login and
its growing wait, the session cookie, the JSON figures against the staged /proc, the reboot and
its token, the plain port's redirect, TLS versions, the administration address as the only client,
and hostile requests that must get an error or nothing while other clients are served."""

import hashlib
import json
import os
import signal
import socket
import subprocess
import ssl
import threading
import time
import warnings
from pathlib import Path

import pytest

from status_server import (DEADLINE, PASSWORD, StatusServer, kernel_address, reader_fingerprint,
                           wait_for)

NON_ADMIN = "127.0.0.2"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with StatusServer(tmp_path_factory.mktemp("statusd")) as running:
        yield running


def get_json(server, path, cookie, expect=200):
    status, _, body = server.request("GET", path, cookie=cookie)
    assert status == expect, (status, body)
    return json.loads(body)


def test_page_and_its_files_are_served_without_login(server):
    for path, kind in (("/", "text/html"), ("/app.js", "text/javascript"),
                       ("/style.css", "text/css")):
        status, headers, body = server.request("GET", path)
        assert status == 200, path
        assert headers["content-type"][0].startswith(kind)
        assert "default-src 'none'" in headers["content-security-policy"][0]
        assert headers["x-frame-options"] == ["DENY"]
    # No resource from elsewhere: every reference of the page is to the server itself.
    _, _, page = server.request("GET", "/")
    assert b"http://" not in page and b"https://" not in page


def test_api_wants_a_session(server):
    for cookie in (None, "", "0" * 64, "not-a-session"):
        status, _, body = server.request("GET", "/api/status", cookie=cookie)
        assert status == 401, (cookie, body)
        status, _, _ = server.request("GET", "/api/info", cookie=cookie)
        assert status == 401


def test_login_cookie_flags_and_logout(server):
    status, headers, body = server.request("POST", "/login",
                                           body="password=" + PASSWORD)
    assert status == 200, body
    (set_cookie,) = headers["set-cookie"]
    parts = [p.strip() for p in set_cookie.split(";")]
    name, value = parts[0].split("=", 1)
    assert name == "statusd_session"
    assert len(value) == 64 and all(c in "0123456789abcdef" for c in value)
    assert {"Secure", "HttpOnly", "SameSite=Strict", "Path=/"} <= set(parts)
    assert "Max-Age=28800" in parts
    # Every login gets a cookie of its own.
    other = server.login()
    assert other != value

    info = get_json(server, "/api/info", value)
    token = info["token"]
    assert len(token) == 64 and token != value
    # Logout is a change: it wants the token too.
    status, _, _ = server.request("POST", "/logout", cookie=value)
    assert status == 403
    status, headers, _ = server.request("POST", "/logout", cookie=value,
                                        headers={"X-Statusd-Token": token})
    assert status == 200
    assert "Max-Age=0" in headers["set-cookie"][0]
    # The stale cookie is refused; the other session lives on.
    assert server.request("GET", "/api/info", cookie=value)[0] == 401
    assert server.request("GET", "/api/info", cookie=other)[0] == 200


def test_info_shows_the_box_and_masks_every_secret(server):
    cookie = server.login()
    info = get_json(server, "/api/info", cookie)
    assert info["model"] == "GX-710"
    assert info["product"] == "Morvane GX-710"
    assert info["firmware"] == "2.00.123"
    assert info["hostname"] == "fw1.example.com"
    assert info["supportWeb"] == os.environ["SUPPORT_WEB_ADDRESS"]
    assert info["supportPhone"] == os.environ["SUPPORT_PHONE"]
    assert info["configured"] == {"eth0": "pppoe", "eth1": "192.168.1.1/24"}
    shown = "\n".join(info["config"])
    assert "password admin ******** encrypted" in info["config"]
    assert "password debug ******** encrypted" in info["config"]
    assert "pppoe user dsl-user ********" in info["config"]
    assert "http 127.0.0.0/31" in info["config"]
    assert server.hash not in shown and "Pppoe-Secret-9" not in shown
    # Every line of the staged file, as the reader took it, the secrets masked.
    masked = server.config_text.replace(server.hash, "********").replace("Pppoe-Secret-9",
                                                                        "********")
    assert info["config"] == masked.splitlines()
    assert info["configErrors"] == []


def samples_until(server, cookie, condition, what):
    """Polls /api/status until condition(all samples so far) holds; returns the samples."""
    samples = []
    seq = -1

    def more():
        nonlocal seq
        data = get_json(server, "/api/status?since=%d" % seq, cookie)
        assert data["sampling"] is True
        for sample in data["samples"]:
            assert sample["seq"] > seq
            samples.append(sample)
        seq = data["seq"]
        return condition(samples)

    wait_for(more, what, poll=0.2)
    return samples


def test_figures_follow_the_staged_proc(server):
    cookie = server.login()
    samples = samples_until(server, cookie, lambda s: len(s) >= 2, "two samples")
    last = samples[-1]
    assert [i["name"] for i in last["if"]] == ["eth0", "eth1"]
    assert last["mem"] == 75  # MemTotal - MemAvailable
    assert all(i["rxB"] == 0 and i["txB"] == 0 for i in last["if"])
    status = get_json(server, "/api/status?since=%d" % last["seq"], cookie)
    # The addresses are the kernel's own, as the panel's address screen shows them.
    assert status["addresses"] == {"eth0": kernel_address("eth0"), "eth1": kernel_address("eth1")}
    assert status["uptime"] > 0

    # One change of the counters: the rates of the samples after it, each times its interval,
    # add up to the bytes and packets that were added.
    seen = samples[-1]["seq"]
    server.set_net_dev({"eth0": (1000 + 3_000_000, 10 + 3000, 2000 + 600_000, 20 + 500),
                        "eth1": (0, 0, 0, 0)})
    server.set_cpu(150, 0, 150, 900)  # 100 busy of 200 ticks

    def moved(s):
        return any(x["seq"] > seen and x["if"][0]["rxB"] > 0 for x in s) and s[-1]["seq"] > seen + 2
    samples = samples_until(server, cookie, moved, "the rates to move and settle")
    totals = {"rxB": 0.0, "txB": 0.0, "rxP": 0.0, "txP": 0.0}
    for before, after in zip(samples, samples[1:]):
        if after["seq"] <= seen:
            continue
        interval = (after["t"] - before["t"]) / 1000.0
        for key in totals:
            totals[key] += after["if"][0][key] * interval
    assert totals["rxB"] == pytest.approx(3_000_000, rel=0.001)
    assert totals["txB"] == pytest.approx(600_000, rel=0.001)
    assert totals["rxP"] == pytest.approx(3000, rel=0.01)
    assert totals["txP"] == pytest.approx(500, rel=0.01)
    assert any(x["cpu"] == 50 for x in samples if x["seq"] > seen)
    assert all(x["if"][1]["rxB"] == 0 for x in samples)
    # Only what the page lacks is sent again.
    newest = samples[-1]["seq"]
    assert all(s["seq"] > newest for s in get_json(server, "/api/status?since=%d" % newest,
                                                   cookie)["samples"])
    assert server.request("GET", "/api/status?since=x1", cookie=cookie)[0] == 400


def staged_files(root):
    return sorted((str(p.relative_to(root)), p.stat().st_size, p.stat().st_mtime_ns)
                  for p in root.rglob("*") if p.is_file())


def test_reboot_needs_the_sessions_token(server):
    calls = server.root / "reboot-calls"
    cookie = server.login()
    token = get_json(server, "/api/info", cookie)["token"]
    other_token = get_json(server, "/api/info", server.login())["token"]
    refused = [
        ("POST", None, None, 401),                                # no session
        ("POST", cookie, None, 403),                              # no token
        ("POST", cookie, "0" * 64, 403),                          # a wrong one
        ("POST", cookie, other_token, 403),                       # another session's
        ("POST", cookie, token[:-1], 403),                        # a part of it
        ("GET", cookie, token, 405),                              # not a POST
    ]
    for method, c, t, expect in refused:
        headers = {"X-Statusd-Token": t} if t is not None else {}
        status, _, _ = server.request(method, "/reboot", cookie=c, headers=headers)
        assert status == expect, (method, c, t)
    assert not calls.exists()

    status, _, body = server.request("POST", "/reboot", cookie=cookie,
                                     headers={"X-Statusd-Token": token})
    assert status == 202, body
    assert json.loads(body)["message"] == "Rebooting..."
    assert calls.read_text() == "called with 0 arguments\n"

    # A reboot that the system refuses is reported as such.
    server.write("sbin/reboot", "#!/bin/sh\nexit 1\n")
    os.chmod(server.root / "sbin/reboot", 0o755)
    status, _, _ = server.request("POST", "/reboot", cookie=cookie,
                                  headers={"X-Statusd-Token": token})
    assert status == 500
    assert "reboot failed" in server.log_text()


def test_plain_port_redirects_the_admin_only(server):
    with socket.create_connection(("127.0.0.1", server.http_port), timeout=DEADLINE,
                                  source_address=("127.0.0.1", 0)) as s:
        s.sendall(b"GET /anything HTTP/1.1\r\nHost: evil.example\r\n\r\n")
        reply = s.recv(4096).decode()
    assert reply.startswith("HTTP/1.1 301")
    assert "Location: https://127.0.0.1:%d/\r\n" % server.https_port in reply
    assert "evil.example" not in reply
    assert refused_silently(server.http_port, NON_ADMIN, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")


def refused_silently(port, source, payload):
    """True when a connection from source gets no byte of an answer."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE,
                                      source_address=(source, 0)) as s:
            s.sendall(payload)
            return s.recv(4096) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True


def test_other_addresses_get_nothing(server):
    assert refused_silently(server.https_port, NON_ADMIN, b"\x16\x03\x01\x00\x05hello")
    with pytest.raises((ssl.SSLError, ConnectionError, OSError)):
        server.request("GET", "/", source=NON_ADMIN)
    # The administration address is served as before.
    assert server.request("GET", "/")[0] == 200


@pytest.mark.parametrize("version,accepted", [
    (ssl.TLSVersion.TLSv1_1, False), (ssl.TLSVersion.TLSv1_2, True),
    (ssl.TLSVersion.TLSv1_3, True)])
def test_tls_versions(server, version, accepted):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(str(server.certificate))
    if version == ssl.TLSVersion.TLSv1_1:
        # Let this side offer the old version, so that the server is the one that says no.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
    else:
        context.minimum_version = version
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        context.maximum_version = version
    with socket.create_connection(("127.0.0.1", server.https_port), timeout=DEADLINE) as raw:
        if accepted:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                assert tls.version() == {ssl.TLSVersion.TLSv1_2: "TLSv1.2",
                                         ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version]
        else:
            with pytest.raises(ssl.SSLError) as error:
                context.wrap_socket(raw, server_hostname="127.0.0.1")
            # Refused by the server (an alert or a close), not by this side before sending.
            message = str(error.value).upper()
            assert "NO_PROTOCOLS" not in message and "NO_CIPHERS" not in message, message


def test_served_certificate_is_the_one_whose_fingerprint_the_reader_prints(server):
    with socket.create_connection(("127.0.0.1", server.https_port), timeout=DEADLINE) as raw:
        with server.context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            der = tls.getpeercert(binary_form=True)
    digest = hashlib.sha256(der).hexdigest().upper()
    assert ":".join(digest[i:i + 2] for i in range(0, 64, 2)) == \
        reader_fingerprint(server.certificate)


def raw_tls(server, source="127.0.0.1"):
    raw = socket.create_connection(("127.0.0.1", server.https_port), timeout=DEADLINE,
                                   source_address=(source, 0))
    return server.context.wrap_socket(raw, server_hostname="127.0.0.1")


def answer(tls):
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = tls.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, ssl.SSLError):
        pass
    return data.decode(errors="replace")


@pytest.mark.parametrize("path", [
    "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
    "/app.js/../../mnt/quarra/config", "//mnt/quarra/config", "/%2Fmnt%2Fquarra%2Fconfig",
    "/mnt/quarra/tls/https.key", "/mnt/quarra/config%00/app.js", "/index.html", "/.", "/app.js?x=1/../.."])
def test_paths_outside_the_site(server, path):
    with raw_tls(server) as tls:
        tls.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                     % path).encode())
        reply = answer(tls)
        while True:
            try:
                more = tls.recv(65536)
            except (ConnectionResetError, ssl.SSLError):
                break
            if not more:
                break
            reply += more.decode(errors="replace")
    if path == "/app.js?x=1/../..":
        assert reply.startswith("HTTP/1.1 200")  # the query is not part of the path
        return
    assert reply.startswith("HTTP/1.1 404") or reply.startswith("HTTP/1.1 400"), reply[:200]
    assert "root:" not in reply and "PRIVATE KEY" not in reply and "password" not in reply


def test_hostile_requests_get_an_error_and_write_nothing(server):
    before = staged_files(server.root)
    cookie = server.login()
    cases = [
        # header far beyond the connection's memory
        b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * 40000 + b"\r\n\r\n",
        # a body announced too large
        b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n"
        b"Content-Type: application/x-www-form-urlencoded\r\n\r\npassword=",
        # a chunked body that grows too large
        b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
        b"Content-Type: application/x-www-form-urlencoded\r\n\r\n"
        + (b"400\r\n" + b"p" * 1024 + b"\r\n") * 3 + b"0\r\n\r\n",
        # a bad request line and a bad method
        b"GET\r\n\r\n",
        b"BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        b"DELETE /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        # a cookie that is nothing like a session
        b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: statusd_session=" + b"\xff" * 300
        + b"; statusd_session=\r\n\r\n",
    ]
    for payload in cases:
        with raw_tls(server) as tls:
            try:
                tls.sendall(payload)
            except (ConnectionResetError, BrokenPipeError, ssl.SSLError):
                pass
            reply = answer(tls)
        status = reply.split(" ", 2)[1] if reply.startswith("HTTP/1.1 ") else ""
        assert reply == "" or status[:1] == "4", (payload[:60], reply[:200])
        # Nobody else notices.
        assert get_json(server, "/api/info", cookie)["model"] == "GX-710"
    assert staged_files(server.root) == before
    log = server.log_text()
    for secret in (PASSWORD, server.hash, cookie, "Pppoe-Secret-9"):
        assert secret not in log


def test_a_slow_client_holds_up_nobody(server):
    cookie = server.login()
    request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 40 + b"\r\n\r\n"
    done = threading.Event()
    sent = []

    def trickle():
        with raw_tls(server) as tls:
            for i in range(len(request)):
                if done.is_set():
                    return
                tls.sendall(request[i:i + 1])
                sent.append(i)
                done.wait(0.1)
            sent.append(answer(tls))

    slow = threading.Thread(target=trickle)
    slow.start()
    try:
        wait_for(lambda: len(sent) >= 3, "the slow client to begin")
        for _ in range(5):
            assert get_json(server, "/api/info", cookie)["model"] == "GX-710"
        assert len(sent) < len(request), "the other requests waited for the slow client"
    finally:
        slow.join(timeout=DEADLINE * 2)
        done.set()
    assert sent[-1].startswith("HTTP/1.1 200"), sent[-1][:100]


def test_many_connections_at_once(tmp_path):
    # The admin range is a small network: one of its hosts floods, another is served.
    with StatusServer(tmp_path, admin="127.0.0.0/30") as flood_server:
        cookie = flood_server.login()
        held = []
        try:
            for _ in range(200):
                try:
                    held.append(socket.create_connection(
                        ("127.0.0.1", flood_server.https_port), timeout=DEADLINE,
                        source_address=("127.0.0.3", 0)))
                except OSError:
                    break
            assert get_json(flood_server, "/api/info", cookie)["model"] == "GX-710"
            # Beyond the per-address limit the flood's own connections are closed at once.
            closed = 0
            for s in held:
                s.setblocking(False)
            def count_closed():
                total = 0
                for s in held:
                    try:
                        if s.recv(1) == b"":
                            total += 1
                    except BlockingIOError:
                        pass
                    except ConnectionError:
                        total += 1
                return total >= 150 and total
            closed = wait_for(count_closed, "the flood's extra connections to be closed")
            assert closed >= 150
        finally:
            for s in held:
                s.close()
        assert refused_silently(flood_server.https_port, "127.0.0.5", b"\x16\x03\x01")
        assert flood_server.request("GET", "/")[0] == 200


def test_wrong_passwords_wait_longer_and_longer(tmp_path):
    with StatusServer(tmp_path) as fresh:
        def attempt(password="wrong"):
            status, headers, body = fresh.request("POST", "/login", body="password=" + password)
            return status, headers, json.loads(body)

        for i in range(4):
            assert attempt()[0] == 403, i
        status, _, body = attempt()
        assert (status, body["retryAfter"]) == (403, 1)
        waits = []
        for expected in (1, 2, 4):
            status, headers, body = attempt(PASSWORD)  # not even checked while the wait stands
            assert status == 429
            assert headers["retry-after"] == [str(expected)]
            assert body["retryAfter"] == expected
            start = time.monotonic()
            wait_for(lambda: attempt()[0] != 429, "the wait to pass", poll=0.1)
            waits.append(time.monotonic() - start)
        # The wait grew: the last one was at least the four seconds it said.
        assert waits[-1] >= 3.9
        status, _, _ = attempt(PASSWORD)
        assert status == 429  # the wrong try that ended the last wait began a longer one
        wait_for(lambda: attempt(PASSWORD)[0] == 200, "the right password after the wait",
                 poll=0.2)
        # A right password clears the count.
        assert attempt()[0] == 403
        assert fresh.log_text().count("wrong password from 127.0.0.1") >= 8
        assert PASSWORD not in fresh.log_text() and fresh.hash not in fresh.log_text()


def test_not_enabled_or_no_address(tmp_path):
    off = StatusServer(tmp_path / "off", http_enabled=False)
    env = dict(os.environ, STATUSD_ROOT=str(off.root))
    check = subprocess.run([os.environ["STATUSD_BIN"], "--check-enabled"], env=env)
    assert check.returncode == 1
    run = subprocess.run([os.environ["STATUSD_BIN"], "--https-port", "0", "--http-port", "0"],
                         env=env, capture_output=True, text=True, timeout=DEADLINE)
    assert run.returncode == 1
    assert "the http server is not enabled" in run.stderr
    on = StatusServer(tmp_path / "on")
    env = dict(os.environ, STATUSD_ROOT=str(on.root))
    assert subprocess.run([os.environ["STATUSD_BIN"], "--check-enabled"], env=env).returncode == 0
    # A loopback host is no address a host can have: the reader refuses the line, and with no
    # address for whom, the server is off.
    for admin, error in (("not-an-address", "config:18: not an address"),
                         ("127.0.0.1", "config:18: not an address a host can have")):
        bad = StatusServer(tmp_path / admin, admin=admin)
        env = dict(os.environ, STATUSD_ROOT=str(bad.root))
        run = subprocess.run([os.environ["STATUSD_BIN"], "--https-port", "0"], env=env,
                             capture_output=True, text=True, timeout=DEADLINE)
        assert run.returncode == 1
        assert "statusd: " + error + "\n" in run.stderr
        assert "the http server is not enabled" in run.stderr
        assert subprocess.run([os.environ["STATUSD_BIN"], "--check-enabled"],
                              env=env).returncode == 1


def test_a_static_file_only_when_asked_for(server, tmp_path):
    # Without the option there is no such file, and no file of the disk is ever reached.
    assert server.request("GET", "/static")[0] == 404
    blob = tmp_path / "blob"
    blob.write_bytes(os.urandom(12345))
    with StatusServer(tmp_path / "served", args=["--static-file", str(blob)]) as served:
        status, headers, body = served.request("GET", "/static")
        assert (status, body) == (200, blob.read_bytes())
        assert headers["content-type"] == ["application/octet-stream"]
        assert headers["x-frame-options"] == ["DENY"]
        assert served.request("POST", "/static", body="x=1")[0] == 405
        assert served.request("GET", "/static/app.js")[0] == 404
        with pytest.raises((ssl.SSLError, ConnectionError, OSError)):
            served.request("GET", "/static", source=NON_ADMIN)
        # Read at the start and at a reload, not at each request.
        first = blob.read_bytes()
        blob.write_bytes(b"the second file\n")
        assert served.request("GET", "/static")[2] == first
        served.process.send_signal(signal.SIGHUP)

        def reread():
            try:
                return served.request("GET", "/static")[2] == b"the second file\n"
            except OSError:  # the listeners are down for a moment during the reload
                return False

        wait_for(reread, "the reload to read the file again")
    missing = StatusServer(tmp_path / "missing")
    env = dict(os.environ, STATUSD_ROOT=str(missing.root))
    run = subprocess.run([os.environ["STATUSD_BIN"], "--https-port", "0", "--http-port", "0",
                          "--static-file", str(tmp_path / "none")], env=env, capture_output=True,
                         text=True, timeout=DEADLINE)
    assert run.returncode == 1
    assert str(tmp_path / "none") in run.stderr
