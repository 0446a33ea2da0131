"""statusd's reload (SIGHUP) on the real server over a staged root: the page runs on what the
configuration's reader applies. A file with any error, which the reader refuses (keeping the
old configuration), changes nothing in the page and says so; a good one is taken whole, the new
listeners opening before the old ones close; a good one without "http server enable" ends the
page in order. At the start, a file with an error serves no page."""

import os
import signal
import ssl
import subprocess

import pytest

from status_server import DEADLINE, PASSWORD, StatusServer, md5_crypt, wait_for

NEW_PASSWORD = "Larder-42"
NEW_ADMIN = "127.0.0.4/31"
NEW_CLIENT = "127.0.0.4"
KEPT = "the page runs on as it was"


def edited(server, new_hash=None, new_admin=None, drop=(), extra=""):
    """The staged configuration with the admin hash and the http address replaced, the lines in
    drop taken out and extra added at the end."""
    lines = []
    for line in server.config_text.splitlines():
        if line in drop:
            continue
        if new_hash and line.startswith("password admin "):
            line = "password admin %s encrypted" % new_hash
        if new_admin and line.startswith("http ") and line != "http server enable":
            line = "http " + new_admin
        lines.append(line)
    return "\n".join(lines) + "\n" + extra


def reload(server, expect):
    """SIGHUP, then waits for the count of the log's lines that say expect to grow."""
    before = server.log_text().count(expect)
    server.process.send_signal(signal.SIGHUP)
    wait_for(lambda: server.log_text().count(expect) > before or server.process.poll() is not None,
             "the reload to say '%s'" % expect)


def login_status(server, password, source="127.0.0.1"):
    return server.request("POST", "/login", body="password=" + password, source=source)[0]


def unserved(server, source):
    try:
        server.request("GET", "/", source=source)
    except (ssl.SSLError, ConnectionError, OSError):
        return True
    return False


def test_a_file_the_reader_refuses_changes_nothing_in_the_page(tmp_path):
    with StatusServer(tmp_path) as server:
        cookie = server.login()
        new_hash = md5_crypt(NEW_PASSWORD)
        # A new password and administration address with one bad line: the reader keeps the
        # old configuration, and so must the page.
        server.write("mnt/quarra/config",
                     edited(server, new_hash, NEW_ADMIN, extra="interface eth9 address nowhere\n"))
        reload(server, KEPT)
        log = server.log_text()
        assert "statusd: config:19: " in log
        assert "config: the configuration has errors, which the reader refuses: " + KEPT in log
        assert server.process.poll() is None
        assert login_status(server, PASSWORD) == 200
        assert login_status(server, NEW_PASSWORD) == 403
        assert unserved(server, NEW_CLIENT)
        # The session of before lives on.
        assert server.request("GET", "/api/info", cookie=cookie)[0] == 200

        # "http server enable" taken out, with a bad line: the page stays up as it was.
        server.write("mnt/quarra/config",
                     edited(server, drop=("http server enable",), extra="fixup nothing\n"))
        reload(server, KEPT)
        assert server.process.poll() is None
        assert login_status(server, PASSWORD) == 200

        # A file that cannot be read changes nothing either.
        os.unlink(server.root / "mnt/quarra/config")
        reload(server, KEPT)
        assert server.process.poll() is None
        assert login_status(server, PASSWORD) == 200

        # The same change without the bad line is what the reader applies: the page takes it
        # whole, the old address and password go.
        server.write("mnt/quarra/config", edited(server, new_hash, NEW_ADMIN))
        reload(server, "serving https")
        assert server.process.poll() is None
        wait_for(lambda: not unserved(server, NEW_CLIENT), "the new address to be served")
        assert unserved(server, "127.0.0.1")
        assert login_status(server, PASSWORD, NEW_CLIENT) == 403
        assert login_status(server, NEW_PASSWORD, NEW_CLIENT) == 200
        assert PASSWORD not in server.log_text() and NEW_PASSWORD not in server.log_text()

        # A good file that no longer enables the page ends it in order.
        server.write("mnt/quarra/config",
                     edited(server, new_hash, NEW_ADMIN, drop=("http server enable",)))
        server.process.send_signal(signal.SIGHUP)
        assert server.process.wait(timeout=DEADLINE) == 0
        assert "the http server is not enabled: the page stops" in server.log_text()


@pytest.mark.parametrize("bad_line, error", [
    ("interface eth9 address nowhere", "config:19: "),
    ("hostname fw2", "config:19: "),
])
def test_a_file_with_an_error_serves_no_page(tmp_path, bad_line, error):
    # At boot the reader applies nothing of such a file and leaves the servers off.
    staged = StatusServer(tmp_path, extra_config=bad_line + "\n")
    env = dict(os.environ, STATUSD_ROOT=str(staged.root))
    check = subprocess.run([os.environ["STATUSD_BIN"], "--check-enabled"], env=env,
                           capture_output=True, text=True, timeout=DEADLINE)
    assert check.returncode == 1
    assert "statusd: " + error in check.stderr
    assert "the configuration has errors, which the reader refuses" in check.stderr
    run = subprocess.run([os.environ["STATUSD_BIN"], "--https-port", "0", "--http-port", "0"],
                         env=env, capture_output=True, text=True, timeout=DEADLINE)
    assert run.returncode == 1
    assert "statusd: " + error in run.stderr
    assert "the configuration has errors, which the reader refuses: the http server is not " \
        "enabled" in run.stderr
    assert staged.hash not in run.stderr + check.stderr
