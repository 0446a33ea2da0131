"""panelmon end to end on the emulated panel: start-up and the pid file, the splash screen, the main
menu, SIGTERM, and the start-up failures the start-up scripts must be able to see."""

import os
import re
import shutil
import signal

import pytest

from bus_trace import latched, parse
from panel_daemon import PanelDaemon, children, descendants, wait_for

SPLASH = (" Morvane GX-710 ", "  System Ready  ")
MAIN_MENU_TOP = ("Version Menu    ", "Network Info    ")


def sent_bytes(trace_lines):
    """What reached the display controller in these trace lines: ("cmd"|"chr", value)."""
    return [("chr" if is_data else "cmd", value) for is_data, value in latched(parse(trace_lines))]


def trace_lines(daemon):
    return (daemon.emu / "trace").read_text().splitlines()


@pytest.fixture
def daemon(tmp_path):
    with PanelDaemon(tmp_path) as running:
        # Row 2 ends in a blank over a blank cell: the address says when the splash is complete.
        running.panel.wait_for(lambda s: s.rows == SPLASH and s.address == 56)
        yield running


def open_main_menu(daemon):
    daemon.panel.press("enter")
    return daemon.panel.wait_for_rows(*MAIN_MENU_TOP)


def test_start_leaves_one_background_process_named_in_the_pid_file(daemon):
    assert daemon.foreground_status == 0
    assert daemon.pid_file.read_bytes() == b"%d\n" % daemon.pid
    assert children() == [daemon.pid]
    assert daemon.running()
    # The bus cycle's 80 us pulses must not be stretched by the default 50 us of slack.
    with open("/proc/%d/timerslack_ns" % daemon.pid) as f:
        assert int(f.read()) == 1000
    assert daemon.stdout() == "" and daemon.stderr() == ""


def test_splash_is_written_from_address_0_and_40_on_a_cleared_panel(daemon):
    state = daemon.panel.read()
    assert state.full_rows == (SPLASH[0] + " " * 24, SPLASH[1] + " " * 24)
    assert (state.address, state.shift) == (56, 0)
    assert (state.display, state.cursor, state.blink) == (True, False, False)


def test_a_press_opens_the_menu_only_after_its_release(daemon):
    daemon.hold_seen("down")
    # The daemon now waits for the release: the menu must not have opened meanwhile.
    daemon.hold_seen("down")
    assert daemon.panel.read().rows == SPLASH
    daemon.panel.release()
    daemon.panel.wait_for_rows(*MAIN_MENU_TOP)
    daemon.settle()
    state = daemon.panel.read()
    assert state.rows == MAIN_MENU_TOP
    assert (state.address, state.cursor, state.blink) == (0, True, True)


def test_down_to_the_last_entry_then_up_then_escape_to_the_splash(daemon):
    open_main_menu(daemon)
    for _ in range(4):
        daemon.panel.press("down")
    daemon.panel.wait_for_rows("Support Info    ", "Reboot Firewall ")
    daemon.settle()
    assert daemon.panel.read().address == 40

    daemon.panel.press("down")
    daemon.settle()
    state = daemon.panel.read()
    assert state.rows == ("Support Info    ", "Reboot Firewall ") and state.address == 40

    daemon.panel.press("up")
    state = daemon.panel.wait_for(lambda s: s.address == 0)
    assert state.rows == ("Support Info    ", "Reboot Firewall ")

    before = len(trace_lines(daemon))
    daemon.panel.press("escape")
    state = daemon.panel.wait_for(lambda s: s.rows == SPLASH and s.address == 56)
    # Back without a clear: the splash overwrites the captions and the menu's blinking cursor
    # stays switched on, parked after row 2's visible cells.
    assert (state.cursor, state.blink, state.shift) == (True, True, 0)
    daemon.settle()
    sent = sent_bytes(trace_lines(daemon)[before:])
    assert ("cmd", 0x01) not in sent
    assert bytes(v for kind, v in sent if kind == "chr") == (SPLASH[0] + SPLASH[1]).encode()


def test_the_main_menu_opens_afresh_on_the_first_entry(daemon):
    open_main_menu(daemon)
    daemon.panel.press("down")
    daemon.panel.press("down")
    daemon.panel.wait_for_rows("Network Info    ", "Utilization     ")
    daemon.panel.press("escape")
    daemon.panel.wait_for(lambda s: s.rows == SPLASH)
    open_main_menu(daemon)
    daemon.settle()
    assert daemon.panel.read().address == 0


def test_an_entry_without_a_screen_shows_not_implemented_and_escape_returns_to_it(daemon):
    open_main_menu(daemon)
    daemon.panel.press("enter")
    daemon.panel.wait_for_rows("Hardware Model  ", "Firmware Version")
    daemon.panel.press("down")
    daemon.panel.press("down")
    daemon.panel.wait_for_rows("Firmware Version", "Loader Version  ")
    daemon.panel.press("enter")
    state = daemon.panel.wait_for_rows("Not implemented ", " " * 16)
    assert not state.cursor
    for ignored in ("enter", "up", "down"):
        daemon.panel.press(ignored)
    daemon.settle()
    assert daemon.panel.read().rows == ("Not implemented ", " " * 16)
    daemon.panel.press("escape")
    daemon.panel.wait_for_rows("Firmware Version", "Loader Version  ")
    daemon.settle()
    state = daemon.panel.read()
    assert (state.address, state.cursor, state.blink) == (40, True, True)


@pytest.mark.parametrize("where", ["splash", "menu"])
def test_sigterm_shows_rebooting_removes_the_pid_file_and_ends_with_0(daemon, where):
    if where == "menu":
        open_main_menu(daemon)
        daemon.panel.press("down")
        daemon.settle()
    assert daemon.terminate() == 0
    state = daemon.panel.read()
    assert state.full_rows == ("Rebooting..." + " " * 28, " " * 40)
    assert (state.address, state.shift) == (12, 0)
    # Not the menu's blinking block after the message.
    assert (state.display, state.cursor, state.blink) == (True, False, False)
    assert not daemon.pid_file.exists()
    assert daemon.stdout() == "" and daemon.stderr() == ""


def test_sigterm_with_the_pid_file_already_gone(daemon):
    daemon.pid_file.unlink()
    assert daemon.terminate() == 0
    assert daemon.panel.read().rows == ("Rebooting...    ", " " * 16)
    assert daemon.stderr() == ""


def open_a_screen_that_fails(daemon):
    """With no /proc/net/dev under the staged root the network screen cannot list the interfaces,
    and its error ends the daemon."""
    open_main_menu(daemon)
    daemon.panel.press("down")
    daemon.panel.press("enter")
    daemon.panel.wait_for_rows("Data Rates      ", "Packet Rates    ")
    daemon.panel.press("enter")


def test_an_error_in_a_screen_is_printed_and_ends_the_daemon_with_0(daemon):
    open_a_screen_that_fails(daemon)
    assert daemon.wait_background() == 0
    assert daemon.stdout() == "cannot read %s/proc/net/dev: No such file or directory\n" % (
        daemon.root)
    assert not daemon.pid_file.exists()


def test_an_error_with_no_reader_of_standard_output_still_ends_in_order(tmp_path):
    with PanelDaemon(tmp_path, stdout_pipe=True) as daemon:
        daemon.panel.wait_for(lambda s: s.rows == SPLASH and s.address == 56)
        daemon.close_stdout()
        # The error's line goes to a pipe that nobody reads any more.
        open_a_screen_that_fails(daemon)
        assert daemon.wait_background() == 0
        assert not daemon.pid_file.exists()


def test_refused_port_access_ends_with_1_and_one_line_naming_the_port(tmp_path):
    refused = PanelDaemon(tmp_path, emulator=False)
    try:
        assert refused.start() == 1
        # The kernel's reason: no CAP_SYS_RAWIO, or no ioperm() at all in kernels built without it.
        assert re.fullmatch(r"panelmon: no access to the front panel port 0x378: "
                            r"(Operation not permitted|Function not implemented)\n",
                            refused.stderr())
        assert not refused.pid_file.exists()
        # Ended by its own decision, not killed by a port instruction it was not allowed.
        assert refused.pid is not None
        assert refused.wait_background() == 1
    finally:
        refused.stop()


def test_an_emulator_that_cannot_start_ends_with_1(tmp_path):
    missing = tmp_path / "no-such-dir"
    broken = PanelDaemon(tmp_path, env={"PANELMON_EMULATOR": str(missing)})
    try:
        assert broken.start() == 1
        assert broken.stderr() == (
            "panelmon: panel emulator: cannot write %s/lcd: No such file or directory\n" % missing)
        assert not broken.pid_file.exists()
        assert broken.pid is not None
        assert broken.wait_background() == 1
    finally:
        broken.stop()


def _no_run_folder(daemon):
    shutil.rmtree(daemon.root / "var/run")


def _directory_in_the_way(daemon):
    (daemon.pid_file / "inside").mkdir(parents=True)


@pytest.mark.parametrize("stage, message", [
    (_no_run_folder, "cannot create the pid file %s: No such file or directory"),
    (_directory_in_the_way, "cannot write the pid file %s: Is a directory"),
])
def test_an_unwritable_pid_file_is_reported_and_the_panel_still_runs(tmp_path, stage, message):
    daemon = PanelDaemon(tmp_path)
    stage(daemon)
    try:
        assert daemon.start() == 1
        assert daemon.stderr() == "panelmon: " + message % daemon.pid_file + "\n"
        daemon.panel.wait_for_rows(*SPLASH)
        assert daemon.running()
        # No temporary left behind.
        if daemon.pid_file.parent.exists():
            assert [p.name for p in daemon.pid_file.parent.iterdir()] == [daemon.pid_file.name]
    finally:
        daemon.stop()


@pytest.mark.parametrize("target", ["file", "dangling", "leftover-temporary"])
def test_the_pid_file_replaces_a_link_in_its_place_and_never_writes_through_it(tmp_path, target):
    daemon = PanelDaemon(tmp_path)
    victim = tmp_path / "victim"
    if target == "file":
        victim.write_text("keep me\n")
        daemon.pid_file.symlink_to(victim)
    elif target == "dangling":
        daemon.pid_file.symlink_to(victim)
    else:
        # What a start killed half-way through the write leaves, here pointing elsewhere.
        victim.write_text("keep me\n")
        daemon.pid_file.with_name(daemon.pid_file.name + ".tmp").symlink_to(victim)
    with daemon:
        assert not daemon.pid_file.is_symlink()
        assert daemon.pid_file.read_bytes() == b"%d\n" % daemon.pid
        assert sorted(p.name for p in daemon.pid_file.parent.iterdir()) == [daemon.pid_file.name]
        if target == "dangling":
            assert not victim.exists()
        else:
            assert victim.read_text() == "keep me\n"
        assert daemon.terminate() == 0
        assert not daemon.pid_file.exists()


def test_a_failed_fork_is_reported_and_leaves_no_pid_file(tmp_path):
    if shutil.which("prlimit") is None or shutil.which("setpriv") is None:
        pytest.skip("needs prlimit and setpriv")
    # An unprivileged user allowed no more processes than it has: fork() fails with EAGAIN. The
    # leak checker of the sanitizer build would need a process of its own.
    daemon = PanelDaemon(tmp_path, env={"ASAN_OPTIONS": "detect_leaks=0"},
                         command_prefix=["setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "prlimit", "--nproc=0", "--"])
    try:
        assert daemon.start() == 1
        assert daemon.stderr() == (
            "panelmon: cannot start the background process: Resource temporarily unavailable\n")
        assert not daemon.pid_file.exists()
        assert children() == []
    finally:
        daemon.stop()


# The pid file's write held back: strace stops the foreground process at the open of the pid file
# (or of its temporary) for HOLD_US, and the background process is signalled meanwhile.
HOLD_US = 5_000_000
# open and openat, as /proc/PID/syscall numbers them for a 64-bit and a 32-bit program.
OPEN_SYSCALLS = {2: {2, 257}, 1: {5, 295}}


def held_back_pid_file_write(daemon):
    if shutil.which("strace") is None:
        pytest.skip("needs strace")
    paths = (str(daemon.pid_file), str(daemon.pid_file) + ".tmp")
    return ["strace", "-o", "/dev/null", "-P", paths[0], "-P", paths[1],
            "-e", "inject=open,openat:delay_enter=%d" % HOLD_US]


def held_in_open(pid):
    """True while process pid is stopped by its tracer inside an open of a file."""
    with open(os.environ["PANELMON_BIN"], "rb") as binary:
        elf_class = binary.read(5)[4]
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rpartition(")")[2].split()[0]
        with open("/proc/%d/syscall" % pid) as f:
            number = f.read().split()[0]
    except OSError:
        return False
    return state == "t" and number.lstrip("-").isdigit() and \
        int(number) in OPEN_SYSCALLS[elf_class]


def signal_while_the_pid_file_is_held_back(tmp_path, signal_number):
    """Starts the daemon with the pid file's write held back, sends the background process the
    signal meanwhile and waits for the foreground; returns the daemon and the background's id."""
    # The leak checker of the sanitizer build cannot run in a traced process.
    daemon = PanelDaemon(tmp_path, env={"ASAN_OPTIONS": "detect_leaks=0"})
    daemon.command_prefix = held_back_pid_file_write(daemon)
    tracer = daemon.launch()

    def parked():
        found = descendants(tracer)
        if len(found) == 2 and held_in_open(found[0]):
            return found
        return None

    foreground, background = wait_for(parked, "the foreground to be held at the pid file")
    os.kill(background, signal_number)
    # The signal reached the background process while the pid file was still unwritten.
    assert held_in_open(foreground)
    daemon.wait_foreground(timeout=HOLD_US / 1e6 + 30)
    return daemon, background


def test_sigterm_before_the_pid_file_is_written_leaves_no_pid_file(tmp_path):
    daemon, background = signal_while_the_pid_file_is_held_back(tmp_path, signal.SIGTERM)
    try:
        assert daemon.foreground_status == 0
        daemon.pid = background
        assert daemon.wait_background() == 0
        assert not daemon.pid_file.exists()
        assert os.listdir(daemon.pid_file.parent) == []
    finally:
        daemon.stop()


def test_a_background_gone_before_the_pid_file_is_written_is_reported_and_removed(tmp_path):
    daemon, background = signal_while_the_pid_file_is_held_back(tmp_path, signal.SIGKILL)
    try:
        assert daemon.foreground_status == 1
        assert daemon.stderr() == "panelmon: the background process ended before it could be " \
            "recorded in the pid file\n"
        assert os.listdir(daemon.pid_file.parent) == []
        # Reaped by the foreground process that found it gone.
        assert not os.path.exists("/proc/%d" % background)
    finally:
        daemon.stop()
