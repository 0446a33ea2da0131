"""The init scripts for images without systemd, run as sysvinit's rc would run them, against this
build's programs in a staged root (the programs' own root variables) and, for the panel's daemon,
the emulated panel; the refused port runs with CAP_SYS_RAWIO taken away. The status page's server
takes its ports 443 and 80 as on the box, in a network namespace of the test's own (root)."""

import os
import pathlib
import shlex
import shutil
import signal
import subprocess

import pytest

import deadlines
from firstrun_driver import HAPPY_ANSWERS, Firstrun, answer_all, stage_root
from packages import BUILD_DIR
from panel_daemon import become_subreaper, wait_for, _caps_of, _rawio_dropped_prefix, CAP_SYS_RAWIO
from panel_emu import Panel
from status_server import StatusServer, make_certificate, reader_fingerprint

SPLASH = (" Morvane GX-710 ", "  System Ready  ")
COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."
DEADLINE = deadlines.SLOW


def script_for(tmp_path, program, binary):
    """The init script as installed, with its program path pointed at this build's binary."""
    text = (BUILD_DIR / "packaging" / f"{program}.init").read_text()
    fixed = f"DAEMON=/usr/sbin/{program}\n"
    assert text.count(fixed) == 1, f"the script no longer names {fixed!r}"
    script = tmp_path / program
    script.write_text(text.replace(fixed, f"DAEMON={binary}\n"))
    script.chmod(0o755)
    return script


def clean_env(**values):
    """The environment rc gives a script, plus the programs' seams."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C",
           # Never let init-functions hand the script to a running systemd instead.
           "SYSTEMCTL_SKIP_REDIRECT": "1"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(values)
    return env


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def process_of(pid):
    """What runs as pid, for a failure: its program and command line."""
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError as error:
        exe = f"({error.strerror})"
    try:
        cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode()
    except OSError as error:
        cmdline = f"({error.strerror})"
    return f"pid {pid}: {exe}: {cmdline}"


def reap(pid):
    """Collects the daemon's exit (it is this test's child through the subreaper)."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


class PanelmonScript:
    def __init__(self, tmp_path, emulator=True):
        become_subreaper()
        self.root = tmp_path / "root"
        (self.root / "var/run").mkdir(parents=True)
        self.pid_file = self.root / "var/run/panelmon.pid"
        self.emu = tmp_path / "emu"
        self.panel = Panel.create(self.emu) if emulator else None
        self.script = script_for(tmp_path, "panelmon", os.environ["PANELMON_BIN"])
        self.env = clean_env(PANELMON_ROOT=str(self.root))
        if emulator:
            self.env["PANELMON_EMULATOR"] = str(self.emu)
        self.prefix = []
        if not emulator:
            self.prefix = _rawio_dropped_prefix()
            caps = _caps_of(self.prefix)
            assert not any(caps.get(name, 0) & (1 << CAP_SYS_RAWIO) for name in caps), \
                "CAP_SYS_RAWIO could not be dropped; refusing to run on the real ports"
        self.pids = set()
        self.out = tmp_path / "stdout"
        self.err = tmp_path / "stderr"

    def run(self, action):
        # Files, not pipes: the daemon keeps the descriptors it inherited, so a pipe would never
        # reach its end.
        with open(self.out, "w+") as out, open(self.err, "w+") as err:
            status = subprocess.run(self.prefix + [str(self.script), action], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=DEADLINE).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(action, status, out.read(), err.read())
        if self.pid_file.exists():
            self.pids.add(int(self.pid_file.read_text()))
        return result

    def cleanup(self):
        for pid in self.pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
                wait_for(lambda: reap(pid) or not alive(pid), f"daemon {pid} to end", DEADLINE)


@pytest.fixture
def panelmon_script(tmp_path):
    scripts = []

    def make(**kwargs):
        script = PanelmonScript(tmp_path, **kwargs)
        scripts.append(script)
        return script

    yield make
    for script in scripts:
        script.cleanup()


def test_panelmon_start_status_stop(panelmon_script):
    daemon = panelmon_script()
    assert daemon.run("status").returncode == 3

    started = daemon.run("start")
    assert started.returncode == 0, started.stdout + started.stderr
    pid = int(daemon.pid_file.read_text())
    assert alive(pid)
    # The script returns once the daemon holds the port; the splash screen follows.
    daemon.panel.wait_for_rows(*SPLASH)

    again = daemon.run("start")
    assert again.returncode == 0, again.stdout + again.stderr
    assert int(daemon.pid_file.read_text()) == pid

    assert daemon.run("status").returncode == 0

    stopped = daemon.run("stop")
    assert stopped.returncode == 0, stopped.stdout + stopped.stderr
    reap(pid)
    assert not alive(pid)
    assert not daemon.pid_file.exists()
    daemon.panel.wait_for_rows("Rebooting...    ", " " * 16)

    assert daemon.run("status").returncode == 3
    assert daemon.run("stop").returncode == 0


def test_panelmon_restart_gives_a_new_daemon(panelmon_script):
    daemon = panelmon_script()
    assert daemon.run("start").returncode == 0
    first = int(daemon.pid_file.read_text())
    restarted = daemon.run("restart")
    assert restarted.returncode == 0, restarted.stdout + restarted.stderr
    reap(first)
    second = int(daemon.pid_file.read_text())
    assert second != first and alive(second) and not alive(first), process_of(first)
    daemon.panel.wait_for_rows(*SPLASH)
    assert daemon.run("stop").returncode == 0


def test_panelmon_refused_port_fails_the_start(panelmon_script):
    daemon = panelmon_script(emulator=False)
    started = daemon.run("start")
    assert started.returncode == 1
    assert "port 0x378" in started.stderr
    assert not daemon.pid_file.exists()
    assert daemon.run("status").returncode == 3


def test_panelmon_unknown_action_is_refused(panelmon_script):
    result = panelmon_script().run("reload")
    assert result.returncode == 3 and "Usage:" in result.stderr


def firstrun_script(tmp_path, root):
    script = script_for(tmp_path, "firstrun", os.environ["FIRSTRUN_BIN"])
    env = clean_env(FIRSTRUN_ROOT=str(root), TERM="linux")
    return script, env


def test_firstrun_skips_a_configured_system(tmp_path):
    root = stage_root(tmp_path / "root")
    (root / "mnt/quarra/config").write_text("hostname=gw\n")
    script, env = firstrun_script(tmp_path, root)
    # No terminal at all: had the interview started, setting up the console would have failed.
    result = subprocess.run([str(script), "start"], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=DEADLINE)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert (root / "mnt/quarra/config").read_text() == "hostname=gw\n"
    assert subprocess.run([str(script), "status"], env=env, capture_output=True,
                          timeout=DEADLINE).returncode == 0


def run_script_on_terminal(script, root, term="linux"):
    """The script in the driver's terminal, as rc runs an interactive script on the console (the
    driver's own program argument, $1 of the inner shell, is dropped)."""
    return Firstrun(root, prefix=["sh", "-c", 'exec "$0" start', str(script)], term=term,
                    extra_env={"SYSTEMCTL_SKIP_REDIRECT": "1"})


def test_firstrun_interviews_an_unconfigured_system_on_the_console(tmp_path):
    root = stage_root(tmp_path / "root")
    script, env = firstrun_script(tmp_path, root)
    assert subprocess.run([str(script), "status"], env=env, capture_output=True,
                          timeout=DEADLINE).returncode == 3
    run = run_script_on_terminal(script, root)
    try:
        answer_all(run, HAPPY_ANSWERS)
        run.wait_for_text(COMPLETION)
        run.type("\r")
        assert run.wait_exit() == 0
        assert (root / "mnt/quarra/config").stat().st_mode & 0o777 == 0o600
    finally:
        run.kill()
    assert subprocess.run([str(script), "status"], env=env, capture_output=True,
                          timeout=DEADLINE).returncode == 0


def test_firstrun_write_failure_is_the_scripts_failure(tmp_path):
    root = stage_root(tmp_path / "root")
    (root / "mnt/quarra").rmdir()
    script, _ = firstrun_script(tmp_path, root)
    run = run_script_on_terminal(script, root)
    try:
        answer_all(run, HAPPY_ANSWERS)
        run.wait_for_text("FIRSTRUN: Unable to open")
        assert run.wait_exit() == 1
        assert "The setup interview ended with status 1" in run.raw.decode(errors="replace")
    finally:
        run.kill()


def test_firstrun_failure_stays_on_the_console(tmp_path):
    root = stage_root(tmp_path / "root")
    script, _ = firstrun_script(tmp_path, root)
    run = run_script_on_terminal(script, root, term="no-such-terminal")
    try:
        assert run.wait_exit() == 1
        lines = run.raw.decode(errors="replace").splitlines()
        assert [line for line in lines if line.startswith("FIRSTRUN: ")] != []
        assert any("The setup interview ended with status 1" in line for line in lines)
    finally:
        run.kill()


IP = shutil.which("ip") or "/usr/sbin/ip"
# The served certificate's fingerprint, as the configuration's reader prints it.
SERVED_FINGERPRINT = (
    "import hashlib, ssl; c = ssl.get_server_certificate(('127.0.0.1', 443), timeout=10); "
    "d = hashlib.sha256(ssl.PEM_cert_to_DER_cert(c)).hexdigest().upper(); "
    "print(':'.join(d[i:i + 2] for i in range(0, 64, 2)))")


class StatusdScript:
    """The statusd script over a root staged as the server's tests stage it (STATUSD_ROOT: the
    configuration for the administration address 127.0.0.0/31, its certificate), every action
    and every client in the same network namespace."""

    def __init__(self, tmp_path, **staging):
        become_subreaper()
        tmp_path.mkdir(parents=True, exist_ok=True)
        self.staged = StatusServer(tmp_path / "staged", **staging)
        self.root = self.staged.root
        (self.root / "run").mkdir()
        self.pid_file = self.root / "run/statusd.pid"
        self.script = script_for(tmp_path, "statusd", os.environ["STATUSD_BIN"])
        self.env = clean_env(STATUSD_ROOT=str(self.root))
        self.namespace = f"statusd-init-{os.getpid()}-{id(self)}"
        subprocess.run([IP, "netns", "add", self.namespace], check=True)
        subprocess.run([IP, "-n", self.namespace, "link", "set", "lo", "up"], check=True)
        self.pids = set()
        self.out = tmp_path / "statusd.stdout"
        self.err = tmp_path / "statusd.stderr"

    def inside(self, command):
        return [IP, "netns", "exec", self.namespace] + command

    def run(self, action):
        with open(self.out, "w+") as out, open(self.err, "w+") as err:
            status = subprocess.run(self.inside([str(self.script), action]), env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=DEADLINE).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(action, status, out.read(), err.read())
        if self.pid_file.exists():
            self.pids.add(int(self.pid_file.read_text()))
        return result

    def client(self, command):
        """(status, standard output) of a client in the namespace."""
        ran = subprocess.run(self.inside(["sh", "-c", command]), capture_output=True, text=True,
                             timeout=DEADLINE)
        return ran.returncode, ran.stdout.strip()

    def page(self):
        """The page's status code on port 443 and the plain port's answer, "" for no answer."""
        _, https = self.client("curl -sk --max-time 10 -o /dev/null -w '%{http_code}' "
                               "https://127.0.0.1/")
        _, http = self.client("curl -s --max-time 10 -o /dev/null "
                              "-w '%{http_code} %{redirect_url}' http://127.0.0.1/")
        return (https if https != "000" else "", http if not http.startswith("000") else "")

    def fingerprint(self):
        status, output = self.client("python3 -c " + shlex.quote(SERVED_FINGERPRINT))
        return output if status == 0 else None

    def wait_served(self):
        # The script hands the server to the background and returns before it listens.
        wait_for(lambda: self.page() == ("200", "301 https://127.0.0.1/"),
                 "the page and the redirect from the started server", DEADLINE)

    def cleanup(self):
        for pid in self.pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
                wait_for(lambda: reap(pid) or not alive(pid), f"server {pid} to end", DEADLINE)
        subprocess.run([IP, "netns", "delete", self.namespace], check=False)


@pytest.fixture
def statusd_script(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root: the server's ports are in a network namespace of the test's own")
    scripts = []

    def make(**staging):
        script = StatusdScript(tmp_path / f"s{len(scripts)}", **staging)
        scripts.append(script)
        return script

    yield make
    for script in scripts:
        script.cleanup()


def test_statusd_start_status_reload_stop(statusd_script):
    server = statusd_script()
    assert server.run("status").returncode == 3

    started = server.run("start")
    assert started.returncode == 0, started.stdout + started.stderr
    pid = int(server.pid_file.read_text())
    assert alive(pid)
    server.wait_served()
    assert server.fingerprint() == reader_fingerprint(server.staged.certificate)

    again = server.run("start")
    assert again.returncode == 0, again.stdout + again.stderr
    assert int(server.pid_file.read_text()) == pid
    assert server.run("status").returncode == 0

    # A reload reads the certificate again, in the same process.
    make_certificate(server.root / "mnt/quarra/tls", "reloaded.example.com")
    renewed = reader_fingerprint(server.staged.certificate)
    reloaded = server.run("reload")
    assert reloaded.returncode == 0, reloaded.stdout + reloaded.stderr
    wait_for(lambda: server.fingerprint() == renewed, "the new certificate to be served",
             DEADLINE)
    assert int(server.pid_file.read_text()) == pid and alive(pid)

    stopped = server.run("stop")
    assert stopped.returncode == 0, stopped.stdout + stopped.stderr
    reap(pid)
    assert not alive(pid)
    assert not server.pid_file.exists()
    assert server.page() == ("", "")
    assert server.run("status").returncode == 3
    assert server.run("stop").returncode == 0


def test_statusd_restart_gives_a_new_server(statusd_script):
    server = statusd_script()
    assert server.run("start").returncode == 0
    first = int(server.pid_file.read_text())
    server.wait_served()
    restarted = server.run("restart")
    assert restarted.returncode == 0, restarted.stdout + restarted.stderr
    reap(first)
    second = int(server.pid_file.read_text())
    assert second != first and alive(second) and not alive(first), process_of(first)
    server.wait_served()
    assert server.run("stop").returncode == 0


def test_statusd_is_not_started_when_the_configuration_disables_it(statusd_script):
    server = statusd_script(http_enabled=False)
    started = server.run("start")
    assert started.returncode == 0, started.stdout + started.stderr
    assert not server.pid_file.exists()
    assert server.run("status").returncode == 3
    assert server.page() == ("", "")


def test_statusd_unknown_action_is_refused(statusd_script):
    result = statusd_script().run("dance")
    assert result.returncode == 3 and "Usage:" in result.stderr
