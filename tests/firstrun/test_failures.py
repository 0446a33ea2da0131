"""The ways a run of firstrun can go wrong: unwritable files, a console that goes away or cannot
be used, card detection that finds nothing or cannot load its table."""

import os
import pathlib
import pwd
import signal
import subprocess
import tempfile
import termios

import pytest

from firstrun_driver import (HAPPY_ANSWERS, answer_all, config_path, firstrun_bin,
                             reginfo_path, stage_root)

COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."
OLD_CONFIG = "# an older configuration\nhostname old\n"
REMOTE_TEXT = "A remote address or network should be specified that will have permission to"


def terminal_is_cooked(run):
    """The terminal's line discipline as the program left it: echo and line editing on."""
    lflag = termios.tcgetattr(run.child.child_fd)[3]
    return bool(lflag & termios.ECHO) and bool(lflag & termios.ICANON)


def answers_until(prompt):
    """The happy answers up to (not including) the first showing of prompt."""
    index = [p for p, _ in HAPPY_ANSWERS].index(prompt)
    return HAPPY_ANSWERS[:index]


@pytest.fixture
def shared_root():
    """A staged root that an unprivileged user can read but not write. pytest's own temporary
    folders are private to their owner, so this one lives in a folder of its own."""
    with tempfile.TemporaryDirectory(prefix="firstrun-") as base:
        os.chmod(base, 0o755)
        yield stage_root(pathlib.Path(base) / "root")


def as_unprivileged(root):
    """The command prefix that makes root's mnt/quarra unwritable for the program. Running as
    root, permissions do not stop a write, so the program runs as nobody; otherwise the folder's
    write permission is taken away."""
    if os.geteuid() != 0:
        os.chmod(root / "mnt/quarra", 0o555)
        return []
    nobody = pwd.getpwnam("nobody")
    return ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
            "--"]


def test_unwritable_configuration_folder_keeps_the_old_file(shared_root, run_of):
    root = shared_root
    config_path(root).write_text(OLD_CONFIG)
    os.chmod(config_path(root), 0o644)
    before = os.stat(config_path(root))
    run = run_of(root, args=["-F"], prefix=as_unprivileged(root))
    answer_all(run, HAPPY_ANSWERS)
    message = f"FIRSTRUN: Unable to open {config_path(root)} for write access."
    run.wait_for_text(message)
    assert run.wait_exit() == 1
    assert terminal_is_cooked(run)
    rows = run.lines()
    assert rows[rows.index(message) - 1] == ""
    assert COMPLETION not in run.text()
    after = os.stat(config_path(root))
    assert config_path(root).read_text() == OLD_CONFIG
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert sorted(os.listdir(root / "mnt/quarra")) == ["config"]


def test_unwritable_update_account_file_ends_with_status_one(tmp_path, run_of):
    root = stage_root(tmp_path / "root")
    reginfo_path(root).mkdir()
    run = run_of(root)
    answer_all(run, HAPPY_ANSWERS)
    message = f"FIRSTRUN: Unable to open {reginfo_path(root)} for write access."
    run.wait_for_text(message)
    assert run.wait_exit() == 1
    assert COMPLETION not in run.text()
    assert config_path(root).read_text().startswith("# Brackwall Firewall Configuration File\n")
    assert sorted(os.listdir(root / "mnt/quarra")) == ["config", "reginfo"]
    assert os.listdir(reginfo_path(root)) == []


@pytest.mark.parametrize("prompt", ["Enter the hostname for this system: ",
                                    "Confirm the password: ",
                                    "Enter Address: ",
                                    "Enter update password: "])
def test_console_going_away_mid_interview_writes_nothing(tmp_path, run_of, prompt):
    root = stage_root(tmp_path / "root")
    run = run_of(root)
    answer_all(run, answers_until(prompt))
    run.wait_question(prompt)
    assert run.hang_up() == 1
    assert os.listdir(root / "mnt/quarra") == []


@pytest.mark.parametrize("prompt", ["Enter the hostname for this system: ",
                                    "Enter an administration password: "])
def test_hang_up_signal_restores_the_terminal_and_says_so(tmp_path, run_of, prompt):
    root = stage_root(tmp_path / "root")
    run = run_of(root)
    answer_all(run, answers_until(prompt))
    run.wait_question(prompt)
    assert not terminal_is_cooked(run)
    run.type("typed so")
    run.send_signal(signal.SIGHUP)
    run.wait_until(lambda: any(row.startswith("FIRSTRUN: ") for row in run.lines()),
                   "the console-ended line")
    assert run.wait_exit() == 1
    ended = [row for row in run.lines() if row.startswith("FIRSTRUN: ")]
    assert len(ended) == 1 and "input ended" in ended[0]
    assert terminal_is_cooked(run)
    assert os.listdir(root / "mnt/quarra") == []


def test_terminal_restored_after_a_completed_run(tmp_path, run_of):
    root = stage_root(tmp_path / "root")
    config_path(root).write_text(OLD_CONFIG)
    run = run_of(root)
    run.wait_for_text(COMPLETION)
    assert not terminal_is_cooked(run)
    run.type("\r")
    assert run.wait_exit() == 0
    assert terminal_is_cooked(run)


def test_standard_input_not_a_terminal(tmp_path):
    root = stage_root(tmp_path / "root")
    env = dict(os.environ, FIRSTRUN_ROOT=str(root), TERM="xterm")
    result = subprocess.run([firstrun_bin()], stdin=subprocess.DEVNULL, capture_output=True,
                            env=env, timeout=30)
    assert result.returncode == 1
    assert result.stderr.decode().startswith("FIRSTRUN: ")
    assert result.stderr.decode().count("\n") == 1
    assert os.listdir(root / "mnt/quarra") == []


@pytest.mark.parametrize("term", ["no-such-terminal", ""])
def test_terminal_type_curses_cannot_use(tmp_path, run_of, term):
    root = stage_root(tmp_path / "root")
    run = run_of(root, term=term)
    assert run.wait_exit() == 1
    rows = run.lines()
    assert len(rows) == 1 and rows[0].startswith("FIRSTRUN: ")
    assert term in rows[0]
    assert os.listdir(root / "mnt/quarra") == []


def run_to_remote_address(run):
    answer_all(run, HAPPY_ANSWERS[:5])
    run.wait_for_text("Enter Address: ")


def test_no_known_card_gives_the_notice(tmp_path, run_of):
    unknown_only = "0000\t80867190\t0\n0008\t80867191\t0\n"
    root = stage_root(tmp_path / "root", pci_devices=unknown_only)
    run = run_of(root)
    run_to_remote_address(run)
    rows = run.lines()
    start = rows.index("Confirm the password:")
    assert rows[start + 1:start + 5] == [
        "Brackwall was unable to automatically detect your network cards. You will need",
        "to add the necessary interface configuration directives manually.",
        "",
        REMOTE_TEXT,
    ]
    answers = [a for p, a in HAPPY_ANSWERS[9:]]
    run.type("".join(answer + "\r" for answer in answers))
    run.wait_for_text(COMPLETION)
    run.type("\r")
    assert run.wait_exit() == 0
    lines = config_path(root).read_text().split("\n")
    assert len(lines) == 19 and lines[-1] == ""
    assert lines[3] == "hardware autodetect"
    assert lines[9].startswith("password debug ") and lines[10] == "fixup ftp"


@pytest.mark.parametrize("missing", ["niclist", "pci"])
def test_card_detection_that_cannot_load_its_lists(tmp_path, run_of, missing):
    if missing == "niclist":
        root = stage_root(tmp_path / "root", niclist=None)
    else:
        root = stage_root(tmp_path / "root", pci_devices=None)
    run = run_of(root)
    run_to_remote_address(run)
    rows = run.lines()
    start = rows.index("Confirm the password:")
    if missing == "niclist":
        path = root / "usr/config/niclist"
        assert rows[start + 1] == ""
        line = rows[start + 2]
        assert line.startswith(f"PCISCAN: Unable to load device list - {path}")
        assert os.strerror(2) in line
        start += 2
    assert rows[start + 1:start + 3] == ["", REMOTE_TEXT]
