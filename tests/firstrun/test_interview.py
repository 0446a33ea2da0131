"""Whole runs of firstrun in a pseudo-terminal against a staged root: the files it writes, the
switches, the existing-file notice and the completion step."""

import os
import re
import stat

import pytest

from expected_config import HAPPY_INTERFACES, config_lines
from firstrun_driver import (HAPPY_ANSWERS, SECRETS, answer_all, config_path, crypt,
                             default_time_server, reginfo_path, stage_root)

HASH = re.compile(r"\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22}")
COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."
NOTICE = "FIRSTRUN: Brackwall configuration file is already present."
OLD_CONFIG = "# an older configuration\nhostname old\n"

# eth0 on PPPoE: no gateway question, the account after the interface lines.
PPPOE_ANSWERS = [pair for pair in HAPPY_ANSWERS if pair[0] != "Enter the default gateway address: "]
PPPOE_ANSWERS[5:6] = [("Enter Address: ", "PPPoE"),
                      ("Enter PPPoE Username: ", "dsl-user@isp"),
                      ("Enter PPPoE password: ", "Ppp0e secret"),
                      ("Confirm the password: ", "Ppp0e secret")]
PPPOE_MIDDLE = ["interface eth0 address pppoe",
                "interface eth2 address 10.0.0.1/255.0.0.0"]


@pytest.fixture
def root(tmp_path):
    return stage_root(tmp_path / "root")


def finish(run):
    """Waits for the completion step, checks its lines, presses Enter and returns the status."""
    run.wait_for_text(COMPLETION)
    run.wait_until(lambda: run.cursor_line() == "" and
                   run.display()[run.screen.cursor.y - 2].rstrip() == COMPLETION,
                   "the cursor under the completion step's empty line")
    rows = run.lines()
    assert rows[-1] == COMPLETION and rows[-2] == ""
    run.type("\r")
    return run.wait_exit()


def quarra_files(root):
    return sorted(os.listdir(root / "mnt/quarra"))


def assert_private(path):
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600


def test_full_interview_writes_configuration_and_update_account(root, run_of):
    run = run_of(root)
    answer_all(run, HAPPY_ANSWERS)
    assert finish(run) == 0

    text = config_path(root).read_text()
    admin_hash = text.split("\n")[8].split(" ")[2]
    assert HASH.fullmatch(admin_hash)
    assert crypt("Adm1n pass", admin_hash) == admin_hash
    expected = config_lines(default_time_server(run), admin_hash, HAPPY_INTERFACES)
    assert text == "\n".join(expected) + "\n"
    assert reginfo_path(root).read_text() == "UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n"
    assert quarra_files(root) == ["answers", "config", "reginfo"]
    assert_private(config_path(root))
    assert_private(reginfo_path(root))
    assert_private(root / "mnt/quarra/answers")


def test_typed_passwords_are_never_shown(root, run_of):
    run = run_of(root)
    for prompt, answer in PPPOE_ANSWERS:
        run.ask(prompt, answer)
        if "password" in prompt:
            # The hidden answer leaves the cursor at the start of the next row, the row itself
            # holding the question alone.
            row = run.screen.cursor.y
            run.wait_until(lambda: run.screen.cursor.y > row, f"the line end after {prompt!r}")
            assert run.display()[row].rstrip() == prompt.rstrip()
    assert finish(run) == 0
    for secret in SECRETS + ["Ppp0e secret"]:
        assert secret not in run.text()
        assert secret.encode() not in run.raw
    text = config_path(root).read_text()
    assert "pppoe user dsl-user@isp Ppp0e secret\n" in text


def test_each_interview_salts_its_hash_afresh(tmp_path, run_of):
    hashes = []
    for name in ("one", "two"):
        root = stage_root(tmp_path / name)
        run = run_of(root)
        answer_all(run, HAPPY_ANSWERS)
        assert finish(run) == 0
        lines = config_path(root).read_text().split("\n")
        assert lines[8].split(" ")[2] == lines[9].split(" ")[2]
        hashes.append(lines[8])
    assert hashes[0] != hashes[1]


@pytest.mark.parametrize("switch", ["-F", "-f"])
def test_force_switch_replaces_an_existing_configuration(root, run_of, switch):
    config_path(root).write_text(OLD_CONFIG)
    run = run_of(root, args=[switch])
    answer_all(run, HAPPY_ANSWERS)
    assert finish(run) == 0
    text = config_path(root).read_text()
    assert text.startswith("# Brackwall Firewall Configuration File\n")
    assert "\ninterface eth2 address 10.0.0.1/255.0.0.0\n" in text
    assert quarra_files(root) == ["answers", "config", "reginfo"]


@pytest.mark.parametrize("args", [[], ["x"], ["--force"], ["x", "-F"], ["-Fx"]],
                         ids=["none", "x", "long-force", "force-second", "force-suffix"])
def test_existing_configuration_gives_notice_and_completion(root, run_of, args):
    config_path(root).write_text(OLD_CONFIG)
    run = run_of(root, args=args)
    assert finish(run) == 0
    assert run.lines() == [NOTICE, "", COMPLETION]
    assert config_path(root).read_text() == OLD_CONFIG
    assert quarra_files(root) == ["config"]


@pytest.mark.parametrize("args", [[], ["-F"]], ids=["notice", "force"])
def test_a_run_removes_the_temporaries_a_killed_writer_left(root, run_of, args):
    """A writer killed between naming its temporary and the rename leaves it behind, the update
    account's with its password in clear; the next run, also one that writes nothing, clears
    them (those of the fixed name and the random ones of older writers)."""
    config_path(root).write_text(OLD_CONFIG)
    leftovers = [".config.tmp", ".reginfo.tmp", ".answers.tmp", ".config.tmp1804289383",
                 ".reginfo.tmp846930886"]
    for name in leftovers:
        (root / "mnt/quarra" / name).write_text("UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n")
    (root / "mnt/quarra/.reginfo.tmp.keep").write_text("not a temporary of ours\n")
    run = run_of(root, args=args)
    if args:
        answer_all(run, HAPPY_ANSWERS)
    assert finish(run) == 0
    expected = ["config", ".reginfo.tmp.keep"] + (["reginfo", "answers"] if args else [])
    assert quarra_files(root) == sorted(expected)
    if args:
        assert_private(config_path(root))
        assert_private(reginfo_path(root))
    else:
        assert config_path(root).read_text() == OLD_CONFIG


@pytest.mark.parametrize("switch", ["-D", "-d"])
def test_display_switch_shows_configuration_and_writes_update_account(root, run_of, switch):
    config_path(root).write_text(OLD_CONFIG)
    run = run_of(root, args=[switch])
    answer_all(run, PPPOE_ANSWERS)
    assert finish(run) == 0

    rows = run.lines()
    first = rows.index("# Brackwall Firewall Configuration File")
    shown_hash = rows[first + 8].split(" ")[2]
    assert HASH.fullmatch(shown_hash)
    expected = config_lines(default_time_server(run), shown_hash,
                            PPPOE_MIDDLE + ["pppoe user dsl-user@isp ********"])
    # The configuration, its own empty line, then the completion step's empty line.
    assert rows[first:] == expected + ["", "", COMPLETION]
    assert rows[first - 1] == "Confirm the password:"
    assert b"Ppp0e secret" not in run.raw
    assert config_path(root).read_text() == OLD_CONFIG
    assert reginfo_path(root).read_text() == "UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n"
    assert_private(reginfo_path(root))


def test_console_ending_at_the_completion_step_ends_normally(root, run_of):
    config_path(root).write_text(OLD_CONFIG)
    run = run_of(root)
    run.wait_for_text(COMPLETION)
    assert run.hang_up() == 0


def test_standard_console_size_scrolls_and_edits(root, run_of):
    """80x24, as on the appliance's console: the dialogue scrolls, answers typed ahead are taken
    in order, backspace and the kill key edit the answer, and an answer stops at 255 characters."""
    run = run_of(root, rows=24, cols=80)
    run.wait_for_text("Enter the hostname for this system: ")
    answers = [answer for _, answer in HAPPY_ANSWERS]
    answers[0] = "fwxx\x7f\x7f1"                   # backspace twice
    answers[1] = "wrong.example\x15example.net"    # kill the whole line, then the answer
    answers[13] = "u" * 300                         # the user name: 255 characters are kept
    run.type("".join(answer + "\r" for answer in answers))
    run.wait_for_text(COMPLETION)
    run.wait_until(lambda: run.screen.cursor.y == 23 and run.cursor_line() == "",
                   "the cursor on the bottom row")
    assert run.lines()[-3:] == ["Confirm the password:", "", COMPLETION]
    assert finish(run) == 0
    text = config_path(root).read_text()
    assert "\nhostname fw1\n" in text and "\ndomain-name example.net\n" in text
    assert reginfo_path(root).read_text() == f"UPDATE_USER={'u' * 255}\nUPDATE_PASS=Upd4te pass\n"
