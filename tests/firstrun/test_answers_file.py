"""firstrun fed from an answers file (-A): unattended without a console, the record that every
interview leaves and its replay in the same bytes, errors with their lines and no secret, and the
questions a file leaves open asked at the console."""

import os
import re
import shutil
import stat
import subprocess

import pytest

from firstrun_driver import (HAPPY_ANSWERS, SECRETS, answer_all, config_path, crypt,
                             default_time_server, firstrun_bin, reginfo_path, stage_root)

COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."
NOTICE = "FIRSTRUN: Brackwall configuration file is already present."
HASH = re.compile(r"\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22}")
ADMIN_PASSWORD, UPDATE_PASSWORD = SECRETS

# The answers of HAPPY_ANSWERS as a file, on the fixtures' cards (e100, 8139too, tulip).
HAPPY_FILE = f"""# fw1 of the end-to-end tests
hostname fw1
domain example.net
dns-server 192.168.1.53
admin-password {ADMIN_PASSWORD}
eth0 192.168.1.1/24
eth1 none
eth2 10.0.0.1/255.0.0.0
gateway 192.168.1.254
admin-address 192.168.1.0/24
timezone pst
update-user acme
update-password {UPDATE_PASSWORD}
"""


@pytest.fixture
def root(tmp_path):
    return stage_root(tmp_path / "root")


def quarra_files(root):
    return sorted(os.listdir(root / "mnt/quarra"))


def unattended(root, *args):
    """firstrun with no terminal at all: standard input from nothing, the output captured."""
    env = {key: value for key, value in os.environ.items()
           if key in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH")}
    env.update({"TERM": "linux", "LANG": "C", "FIRSTRUN_ROOT": str(root)})
    return subprocess.run([firstrun_bin(), *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, env=env, timeout=60)


def finish(run):
    run.wait_for_text(COMPLETION)
    run.wait_until(lambda: run.cursor_line() == "", "the cursor under the completion step")
    run.type("\r")
    return run.wait_exit()


def without_hash(text):
    return HASH.sub("HASH", text)


def test_the_record_of_an_interview_replays_in_the_same_bytes(tmp_path, run_of):
    typed = stage_root(tmp_path / "typed")
    run = run_of(typed)
    answer_all(run, HAPPY_ANSWERS)
    assert finish(run) == 0
    record_path = typed / "mnt/quarra/answers"
    assert stat.S_IMODE(os.stat(record_path).st_mode) == 0o600
    record = record_path.read_text()
    config = config_path(typed).read_bytes()
    admin_hash = HASH.search(config.decode()).group(0)
    assert record == (
        "# Brackwall first-boot answers, written by firstrun after its interview.\n"
        "# firstrun -A FILE replays them on a box with the same cards.\n"
        "hostname fw1\ndomain example.net\ndns-server 192.168.1.53\n"
        f"admin-password-hash {admin_hash}\n"
        "eth0 192.168.1.1/24\neth0-driver e100\neth1 none\neth1-driver 8139too\n"
        "eth2 10.0.0.1/255.0.0.0\neth2-driver tulip\ngateway 192.168.1.254\n"
        "admin-address 192.168.1.0/24\ntimezone pst\n"
        f"time-server {default_time_server(run)}\n"
        f"update-user acme\nupdate-password {UPDATE_PASSWORD}\n")
    # The administration password stands in it only as its hash.
    assert ADMIN_PASSWORD not in record

    replayed = stage_root(tmp_path / "replayed")
    done = unattended(replayed, "-A", str(record_path))
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == ("Brackwall initial configuration generator v2.0\n\n"
                           f"Brackwall configuration written from the answers in {record_path}.\n")
    assert config_path(replayed).read_bytes() == config
    assert reginfo_path(replayed).read_bytes() == reginfo_path(typed).read_bytes()
    # An unattended run leaves no record of its own: its file is that.
    assert quarra_files(replayed) == ["config", "reginfo"]
    for path in (config_path(replayed), reginfo_path(replayed)):
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600


def test_a_file_with_the_password_in_clear_writes_what_the_interview_writes(tmp_path, run_of):
    typed = stage_root(tmp_path / "typed")
    run = run_of(typed)
    answer_all(run, HAPPY_ANSWERS)
    assert finish(run) == 0

    seeded = stage_root(tmp_path / "seeded")
    seed = tmp_path / "seed"
    seed.write_text(HAPPY_FILE)
    done = unattended(seeded, "-A", str(seed))
    assert done.returncode == 0, done.stderr
    config = config_path(seeded).read_text()
    # Everything but the salted hash is the same; the hash is the password's.
    assert without_hash(config) == without_hash(config_path(typed).read_text())
    admin_hash = HASH.search(config).group(0)
    assert crypt(ADMIN_PASSWORD, admin_hash) == admin_hash
    assert reginfo_path(seeded).read_bytes() == reginfo_path(typed).read_bytes()
    for secret in SECRETS:
        assert secret not in done.stdout + done.stderr


BAD_FILE = HAPPY_FILE.replace("hostname fw1", "hostname fw_1").replace(
    f"admin-password {ADMIN_PASSWORD}", "admin-password Adm1n") + (
    "eth3 none\nsecret Upd4te pass\nAdm1n pass\nupdate-user acme2\n")


def test_a_bad_file_without_a_console_names_every_line_and_writes_nothing(tmp_path, root):
    seed = tmp_path / "seed"
    seed.write_text(BAD_FILE + "eth1-driver e1000\n")
    done = unattended(root, "-A", str(seed))
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr.split("\n") == [
        f"{seed}:2: hostname: You must specify a valid hostname. (a name holds only letters, "
        "digits, hyphens and dots)",
        f"{seed}:5: admin-password: You must specify at least a 6 character password.",
        f"{seed}:14: eth3: the machine has no card eth3 (it has eth0 to eth2)",
        f"{seed}:15: (not a key): unknown key",
        f"{seed}:16: (not a key): unknown key",
        f"{seed}:17: update-user: given twice (first on line 12)",
        f"{seed}:18: eth1-driver: the file is for another driver; the machine's card eth1 has "
        "driver 8139too",
        f"FIRSTRUN: {seed} does not answer every question; no configuration was written.",
        ""]
    assert quarra_files(root) == []
    for secret in SECRETS + ["Adm1n", "Upd4te"]:
        assert secret not in done.stderr


# A crafted stick: a value that retitles and clears the operator's terminal if it reaches it.
HOSTILE_DRIVER = "eth0-driver r8169\x1b]0;owned\x07\x1b[2J\n"


def test_a_value_of_the_file_never_reaches_the_terminal(tmp_path, root, run_of):
    seed = tmp_path / "seed"
    seed.write_text(HAPPY_FILE + HOSTILE_DRIVER)
    expected = (f"{seed}:14: eth0-driver: the file is for another driver; the machine's card eth0 "
                "has driver e100")
    done = unattended(root, "-A", str(seed))
    assert done.returncode == 1
    assert done.stderr.split("\n")[0] == expected
    run = run_of(root, args=["-A", str(seed), "--no-ask"])
    assert run.wait_exit() == 1
    assert run.lines()[0] == expected
    for shown in (done.stderr.encode(), bytes(run.raw)):
        assert b"r8169" not in shown and b"owned" not in shown
        assert not any(byte < 0x20 and byte not in b"\r\n" for byte in shown), shown
    assert quarra_files(root) == []


def test_no_ask_at_a_console_writes_nothing(tmp_path, root, run_of):
    seed = tmp_path / "seed"
    seed.write_text(HAPPY_FILE.replace("timezone pst", "timezone CET"))
    run = run_of(root, args=["-A", str(seed), "--no-ask"])
    assert run.wait_exit() == 1
    assert run.lines() == [f"{seed}:11: timezone: You must supply a valid timezone.",
                           f"FIRSTRUN: {seed} does not answer every question; no configuration "
                           "was written."]
    assert quarra_files(root) == []


@pytest.mark.parametrize("kind", ["missing", "folder", "fifo", "zero_byte", "huge_line",
                                  "unreadable"])
def test_a_file_that_cannot_be_used_gives_one_line(tmp_path, root, kind):
    seed = tmp_path / "seed"
    expected = {
        "missing": f"cannot read {seed}: No such file or directory",
        "folder": f"{seed}: not a regular file",
        "fifo": f"{seed}: not a regular file",
        "zero_byte": f"{seed}: not a text file (it holds a zero byte)",
        "huge_line": f"{seed}: too large for an answers file (more than 65536 bytes)",
        "unreadable": f"cannot read {seed}: Permission denied",
    }[kind]
    prefix = []
    if kind == "folder":
        seed.mkdir()
    elif kind == "fifo":
        os.mkfifo(seed)
    elif kind == "zero_byte":
        seed.write_bytes(HAPPY_FILE.encode() + b"update\0user x\n")
    elif kind == "huge_line":
        seed.write_text(HAPPY_FILE + "hostname " + "a" * (10 * 1024 * 1024) + "\n")
    elif kind == "unreadable":
        seed.write_text(HAPPY_FILE)
        os.chmod(seed, 0)
        if os.geteuid() == 0:
            os.chmod(tmp_path, 0o755)
            prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
            os.chmod(root / "mnt/quarra", 0o777)
    env = dict(os.environ, FIRSTRUN_ROOT=str(root), TERM="linux")
    done = subprocess.run(prefix + [firstrun_bin(), "-A", str(seed)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"FIRSTRUN: {expected}\nFIRSTRUN: No configuration was written.\n"
    assert quarra_files(root) == []


def test_an_existing_configuration_gets_the_notice_unless_forced(tmp_path, root):
    seed = tmp_path / "seed"
    seed.write_text(HAPPY_FILE)
    config_path(root).write_text("# an older configuration\n")
    done = unattended(root, "-A", str(seed))
    assert (done.returncode, done.stdout, done.stderr) == (0, NOTICE + "\n", "")
    assert config_path(root).read_text() == "# an older configuration\n"
    done = unattended(root, "-f", "-A", str(seed))
    assert done.returncode == 0
    assert config_path(root).read_text().startswith("# Brackwall Firewall Configuration File\n")


def test_display_switch_with_a_file_shows_and_writes_nothing(tmp_path, root):
    seed = tmp_path / "seed"
    seed.write_text(HAPPY_FILE.replace("eth0 192.168.1.1/24", "eth0 pppoe").replace(
        "gateway 192.168.1.254\n", "pppoe-user dsl@isp\npppoe-password Ppp0e secret\n"))
    done = unattended(root, "-A", str(seed), "-D")
    assert (done.returncode, done.stderr) == (0, "")
    shown = done.stdout.split("\n")
    assert shown[:2] == ["Brackwall initial configuration generator v2.0", ""]
    assert "interface eth0 address pppoe" in shown
    assert "pppoe user dsl@isp ********" in shown
    assert HASH.fullmatch(shown[10].split(" ")[2])
    assert quarra_files(root) == []
    for secret in SECRETS + ["Ppp0e secret"]:
        assert secret not in done.stdout


def test_the_questions_a_file_leaves_open_are_asked_at_the_console(tmp_path, root, run_of):
    seed = tmp_path / "seed"
    seed.write_text(HAPPY_FILE.replace("timezone pst", "timezone CET")
                    .replace("eth2 10.0.0.1/255.0.0.0\n", "")
                    .replace(f"update-password {UPDATE_PASSWORD}\n", ""))
    run = run_of(root, args=["-A", str(seed)])
    run.ask("Enter Address: ", "10.0.0.1/255.0.0.0")
    run.ask("Enter Timezone: ", "pst")
    run.ask("Enter update password: ", UPDATE_PASSWORD)
    run.ask("Confirm the password: ", UPDATE_PASSWORD)
    assert finish(run) == 0
    rows = run.lines()
    assert rows[:6] == [
        f"{seed}:10: timezone: You must supply a valid timezone.",
        f"{seed}: eth2: missing: the machine's card eth2 (driver tulip) has no answer",
        f"{seed}: update-password: missing (an update-user is given)",
        f"The questions that {seed} does not answer follow.",
        "",
        "Brackwall initial configuration generator v2.0",
    ]
    # Only those: nothing the file answered is asked again.
    for prompt in ("Enter the hostname for this system: ", "Enter the default gateway address: ",
                   "Enter an administration password: ", "Time server [", "New date time: ",
                   "Enter username: "):
        assert run.count_lines_with(prompt) == 0, prompt
    assert [row for row in rows if row.startswith("Network interface: ")] == \
        ["Network interface: eth2"]
    for secret in SECRETS:
        assert secret not in run.text()
        assert secret.encode() not in run.raw

    config = config_path(root).read_text()
    assert "\ninterface eth0 address 192.168.1.1/24\ninterface eth2 address 10.0.0.1/255.0.0.0\n" \
        "route 0.0.0.0/0 192.168.1.254\n" in config
    assert "\nclock timezone pst\n" in config
    assert reginfo_path(root).read_text() == f"UPDATE_USER=acme\nUPDATE_PASS={UPDATE_PASSWORD}\n"
    # The console took part, so the run leaves its record, which answers everything.
    record = root / "mnt/quarra/answers"
    assert "\ntimezone pst\n" in record.read_text()
    assert ADMIN_PASSWORD not in record.read_text()
    replayed = stage_root(tmp_path / "replayed")
    assert unattended(replayed, "-A", str(record)).returncode == 0
    assert config_path(replayed).read_text() == config


def test_a_zero_byte_typed_in_the_update_account_is_refused_so_the_record_replays(tmp_path, run_of):
    typed = stage_root(tmp_path / "typed")
    run = run_of(typed)
    assert [prompt for prompt, _ in HAPPY_ANSWERS[13:15]] == ["Enter username: ",
                                                             "Enter update password: "]
    for prompt, answer in HAPPY_ANSWERS[:13]:
        run.ask(prompt, answer)
    # Ctrl-@ in each; every refusal asks the same question again.
    run.ask("Enter username: ", "ac\0me")
    run.wait_for_text("The username may not contain a zero byte (Ctrl-@).")
    run.ask("Enter username: ", "acme")
    run.ask("Enter update password: ", "ab\0cd")
    run.wait_for_text("The password may not contain a zero byte (Ctrl-@).")
    for prompt, answer in HAPPY_ANSWERS[14:]:
        run.ask(prompt, answer)
    assert finish(run) == 0
    assert reginfo_path(typed).read_text() == f"UPDATE_USER=acme\nUPDATE_PASS={UPDATE_PASSWORD}\n"
    record = typed / "mnt/quarra/answers"
    assert b"\0" not in record.read_bytes()
    replayed = stage_root(tmp_path / "replayed")
    done = unattended(replayed, "-A", str(record))
    assert (done.returncode, done.stderr) == (0, "")
    assert config_path(replayed).read_bytes() == config_path(typed).read_bytes()
    assert reginfo_path(replayed).read_bytes() == reginfo_path(typed).read_bytes()


# The calls that set a clock, and where the hardware clock is opened. Every one of them fails by
# injection, so that the host's clocks stay as they are whatever the program tries; the trace
# shows what it tried. The removals of leftover temporaries fail the same way: a run without
# FIRSTRUN_ROOT looks at the real /mnt/quarra.
CLOCK_CALLS = ("clock_settime", "clock_settime64", "settimeofday", "clock_adjtime",
               "clock_adjtime64", "adjtimex")
UNTOUCHED = CLOCK_CALLS + ("unlink", "unlinkat")


def traced(log):
    return ["strace", "-f", "-qq", "-o", str(log), "-e",
            "trace=" + ",".join(UNTOUCHED + ("open", "openat")),
            "-e", "inject=" + ",".join(UNTOUCHED) + ":error=EPERM"]


# The leak checker of the sanitizer build cannot run under a tracer.
def untraceable_checks_off():
    options = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (options + ":" if options else "") + "detect_leaks=0"}


def clock_attempts(log):
    return [line for line in log.read_text().splitlines()
            if any(f" {call}(" in line for call in CLOCK_CALLS) or "/dev/rtc" in line]


# Without cards (no chip table outside the appliance) this file answers every question.
DATED_FILE = """hostname fw1
domain example.net
dns-server 192.168.1.53
admin-password Adm1n pass
admin-address 10.0.0.0/8
timezone UTC
date-time 12/31/2005 23:59:59
"""


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_a_dry_run_of_a_file_on_the_real_paths_touches_no_clock(tmp_path, run_of):
    seed = tmp_path / "seed"
    seed.write_text(DATED_FILE)
    log = tmp_path / "dry.trace"
    env = {key: value for key, value in os.environ.items()
           if key in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH")}
    env.update({"TERM": "linux", "LANG": "C", **untraceable_checks_off()})
    done = subprocess.run(traced(log) + [firstrun_bin(), "-D", "-A", str(seed)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "\nclock timezone UTC\n" in done.stdout
    assert clock_attempts(log) == []

    # The same trace sees a clock being set: a date typed with -D at the console sets it.
    log = tmp_path / "typed.trace"
    run = run_of(tmp_path, args=["-D"], prefix=traced(log),
                 extra_env={"FIRSTRUN_ROOT": "", **untraceable_checks_off()})
    answer_all(run, [("Enter the hostname for this system: ", "fw1"),
                     ("Enter the domain name for this system: ", "example.net"),
                     ("Enter a DNS server address: ", "192.168.1.53"),
                     ("Enter an administration password: ", "Adm1n pass"),
                     ("Confirm the password: ", "Adm1n pass"),
                     ("Enter Address: ", "10.0.0.0/8"),
                     ("Enter Timezone: ", "UTC"),
                     ("Time server [", ""),
                     ("New date time: ", "12/31/2005 23:59:59")])
    run.wait_until(lambda: run.count_lines_with("New date time: ") == 2, "the clock shown again")
    run.type("\r")
    run.ask("Enter username: ", "")
    assert finish(run) == 0
    attempts = clock_attempts(log)
    assert len(attempts) == 1 and " clock_settime" in attempts[0] and "(INJECTED)" in attempts[0]
