"""What stands before a password is checked, on the real server over a staged root: the page's
own budget of checks, which many addresses of a large administration network share, and the
refusal of what another site's page sends or of a body that holds no password, before either
could count as a wrong password."""

import json
import re
import threading
import time
from pathlib import Path
from urllib.parse import urlencode

from status_server import DEADLINE, PASSWORD, StatusServer, wait_for

# The page's budget as statusd(8) states it, so that the page's limit is the documented one.
MAN_PAGE = Path(__file__).resolve().parents[2] / "packaging/man/statusd.8"
_budget = re.search(r"at most (\d+) passwords are checked at once and one more every (\d+) seconds",
                    " ".join(MAN_PAGE.read_text().split()))
assert _budget, "statusd(8) states the page's budget"
PAGE_BURST = int(_budget[1])
PAGE_REFILL = float(_budget[2])


def login(server, body, source="127.0.0.1", headers=None):
    status, response_headers, data = server.request("POST", "/login", body=body, source=source,
                                                     headers=headers)
    return status, response_headers, json.loads(data) if data else {}


def test_many_addresses_share_one_budget_and_the_administrator_gets_in_after(tmp_path):
    # An administration network of 16 million addresses: each of 64 of them tries four wrong
    # passwords, under its own free tries, twice over, from four clients at once.
    with StatusServer(tmp_path, admin="127.0.0.0/8") as server:
        checked, waited, retry_after = [], [], []
        lock = threading.Lock()

        def attacker(first):
            for _ in range(2):
                for n in range(first, first + 16):
                    source = "127.0.%d.%d" % (1 + n // 200, 1 + n % 200)
                    for _ in range(4):
                        status, headers, body = login(server, "password=guess-%d" % n, source)
                        with lock:
                            if status == 403:
                                checked.append(time.monotonic())
                            else:
                                assert status == 429, (status, body)
                                waited.append(status)
                                retry_after.append(int(headers["retry-after"][0]))

        start = time.monotonic()
        threads = [threading.Thread(target=attacker, args=(16 * i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=DEADLINE * 4)
        elapsed = time.monotonic() - start
        assert len(checked) + len(waited) == 512
        # No more checks than the budget gives over the time the attack took.
        assert len(checked) <= PAGE_BURST + int(elapsed / PAGE_REFILL) + 1, (len(checked), elapsed)
        assert 1 <= max(retry_after) <= PAGE_REFILL
        assert "too many wrong passwords for the page" in server.log_text()

        # The attack is over: the administrator's right password is checked within one refill.
        end = time.monotonic()
        wait_for(lambda: login(server, urlencode({"password": PASSWORD}))[0] == 200,
                 "the administrator's login after the attack", poll=0.2)
        assert time.monotonic() - end <= PAGE_REFILL + DEADLINE / 2


CROSS_SITE = [
    {"Origin": "https://evil.example"},
    {"Origin": "null"},
    {"Sec-Fetch-Site": "cross-site"},
    {"Sec-Fetch-Site": "same-site", "Origin": "https://other.example"},
    {"Origin": "https://127.0.0.1"},  # the page's host, another port: another origin
]


def test_another_sites_requests_and_bodies_without_a_password_do_not_count(tmp_path):
    with StatusServer(tmp_path) as server:
        own = {"Origin": "https://127.0.0.1:%d" % server.https_port,
               "Sec-Fetch-Site": "same-origin"}
        # A form of another site posts text/plain, which needs no preflight, many times over,
        # more than the free tries.
        for _ in range(3):
            for headers in CROSS_SITE:
                status, _, body = login(server, "password=x", headers=dict(
                    headers, **{"Content-Type": "text/plain"}))
                assert (status, body) == (403, {"error": "request from another site"}), headers
                status, _, body = login(server, "password=x", headers=headers)
                assert (status, body) == (403, {"error": "request from another site"}), headers
        # Bodies that hold no one password, from no other site, are bad requests.
        for body, headers in [
                ("password=x", {"Content-Type": "text/plain"}),
                ("", None),
                ("user=admin", None),
                ("password=", None),
                ("password=a&password=b", None),
                ("password=x", {"Content-Type": "application/json"}),
        ]:
            for _ in range(2):
                status, _, answer = login(server, body, headers=headers)
                assert (status, answer) == (400, {"error": "no password"}), (body, headers)
        assert "wrong password" not in server.log_text()
        assert "a request of another site refused from 127.0.0.1" in server.log_text()
        # None of them counted: the right password is checked at once, from the page itself.
        status, _, body = login(server, urlencode({"password": PASSWORD}), headers=own)
        assert status == 200, body

        # The same for the changes a session makes, its token and cookie notwithstanding.
        cookie = server.login()
        token = json.loads(server.request("GET", "/api/info", cookie=cookie)[2])["token"]
        for path in ("/reboot", "/logout"):
            for headers in CROSS_SITE:
                status, _, _ = server.request("POST", path, cookie=cookie,
                                              headers=dict(headers, **{"X-Statusd-Token": token}))
                assert status == 403, (path, headers)
        assert not (server.root / "reboot-calls").exists()
        assert server.request("GET", "/api/info", cookie=cookie)[0] == 200
        status, _, _ = server.request("POST", "/logout", cookie=cookie,
                                      headers=dict(own, **{"X-Statusd-Token": token}))
        assert status == 200
        # Wrong passwords of the page's own still count.
        for _ in range(4):
            assert login(server, "password=wrong", headers=own)[0] == 403
        assert login(server, "password=wrong", headers=own)[2]["retryAfter"] == 1
