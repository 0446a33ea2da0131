"""What firstrun wrote stays on the terminal after it ends: on terminals with an alternate screen
(xterm, tmux, a laptop's terminal over ssh) the configuration that -D shows and the notice that one
exists must not vanish with the program. tmux models the alternate screen and the scrollback, so
the runs are made in a real tmux pane and read back from it after the program has ended."""

import os
import re
import subprocess

import pytest

import deadlines
import polling
from expected_config import config_lines
from firstrun_driver import HAPPY_ANSWERS, Firstrun, config_path, firstrun_bin, stage_root

DEADLINE = deadlines.SLOW
COMPLETION = "Setup interview completed. Press ENTER to continue loading the system."
NOTICE = "FIRSTRUN: Brackwall configuration file is already present."
HASH = r"\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22}"


class TmuxPane:
    """One 80x24 pane of a tmux server of its own, running one command with TERM=term; the pane
    stays after the command ends, so that its screen and history can still be read."""

    def __init__(self, folder, command, term):
        self.socket = str(folder / "tmux.sock")
        conf = folder / "tmux.conf"
        conf.write_text("set -g remain-on-exit on\nset -g history-limit 5000\n"
                        "set -g status off\n")
        env = " ".join(f"{key}={value}" for key, value in command["env"].items())
        # The exit status goes to a file: tmux does not always reap a pane's process in time to
        # report it.
        self.status_file = folder / "status"
        self.tmux("-f", str(conf), "new-session", "-d", "-x", "80", "-y", "24",
                  f"exec env -i PATH=/usr/bin:/bin TERM={term} LANG=C {env} sh -c "
                  f"'\"$0\" \"$@\"; echo $? > {self.status_file}' " + " ".join(command["argv"]))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True,
                              capture_output=True, text=True, timeout=DEADLINE).stdout

    def value(self, name):
        return self.tmux("display-message", "-p", "#{" + name + "}").strip()


    def visible(self):
        return self.tmux("capture-pane", "-p").split("\n")

    def everything(self):
        """The pane's scrollback and screen, top to bottom, without tmux's own line about the
        ended program and trailing empty rows."""
        rows = [row.rstrip() for row in self.tmux("capture-pane", "-p", "-S", "-", "-E", "-")
                .split("\n") if not row.startswith("Pane is dead (")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait(self, condition, what):
        return polling.wait_until(condition, what, DEADLINE, interval=0.05,
                                  seen=lambda: "pane:\n" + "\n".join(self.everything()))

    def wait_for_text(self, text):
        """Waits for text on a visible row (tmux gives rows without their trailing blanks)."""
        text = text.rstrip()
        self.wait(lambda: any(text in row for row in self.visible()), repr(text))

    def type(self, text):
        if text:
            self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def wait_exit(self):
        """The program's exit status, once tmux has read all its output (the pane is dead)."""
        self.wait(lambda: self.status_file.exists() and self.value("pane_dead") == "1",
                  "the end of the program")
        return int(self.status_file.read_text())

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=DEADLINE)


@pytest.fixture
def pane_of(tmp_path):
    panes = []

    def make(root, args, term="xterm-256color"):
        command = {"env": {key: os.environ[key] for key in
                           ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LD_LIBRARY_PATH")
                           if key in os.environ},
                   "argv": [firstrun_bin(), *args]}
        command["env"]["FIRSTRUN_ROOT"] = str(root)
        pane = TmuxPane(tmp_path, command, term)
        panes.append(pane)
        return pane

    yield make
    for pane in panes:
        pane.close()


def expected_configuration(time_server):
    return config_lines(time_server, "HASH")


def test_shown_configuration_stays_in_screen_and_scrollback(tmp_path, pane_of):
    root = stage_root(tmp_path / "root")
    pane = pane_of(root, ["-D"])
    pane.wait_for_text("Enter the hostname for this system: ")
    for _, answer in HAPPY_ANSWERS:  # typed ahead: firstrun takes them in order
        pane.type(answer)
    pane.wait_for_text(COMPLETION)
    pane.type("")
    assert pane.wait_exit() == 0
    assert pane.value("alternate_on") == "0"

    rows = pane.everything()
    # 24 rows cannot hold the interview: its start has scrolled into the history.
    assert int(pane.value("history_size")) > 0
    assert "Enter the hostname for this system: fw1" in rows
    servers = [row for row in rows if row.startswith("clock server ")]
    assert len(servers) == 1
    shown = [re.sub(HASH, "HASH", row) for row in rows]
    first = shown.index("# Brackwall Firewall Configuration File")
    expected = expected_configuration(servers[0][len("clock server "):])
    assert shown[first:first + len(expected)] == expected
    assert shown[first + len(expected):] == ["", "", COMPLETION]
    assert not config_path(root).exists()


def test_notice_stays_on_the_screen(tmp_path, pane_of):
    root = stage_root(tmp_path / "root")
    config_path(root).write_text("hostname old\n")
    pane = pane_of(root, [])
    pane.wait_for_text(COMPLETION)
    pane.type("")
    assert pane.wait_exit() == 0
    assert pane.value("alternate_on") == "0"
    assert pane.everything()[:3] == [NOTICE, "", COMPLETION]


def capability(term, name):
    return subprocess.run(["tput", "-T", term, name], capture_output=True).stdout


@pytest.mark.parametrize("term", ["xterm-256color", "screen", "tmux-256color", "rxvt-unicode",
                                  "linux"])
def test_alternate_screen_is_left_before_anything_is_shown(tmp_path, term):
    """The terminal type's own switch to the alternate screen may go out with curses' set-up, but
    its way back follows before the first text, and nothing after it switches again."""
    root = stage_root(tmp_path / "root")
    config_path(root).write_text("hostname old\n")
    enter, leave = capability(term, "smcup"), capability(term, "rmcup")
    assert bool(enter) == (term != "linux")
    run = Firstrun(root, rows=24, cols=80, term=term)
    try:
        run.wait_for_text(COMPLETION)
        run.type("\r")
        assert run.wait_exit() == 0
    finally:
        run.kill()
    raw = bytes(run.raw)
    first_text = raw.index(NOTICE.encode())
    if enter:
        assert raw.count(enter) <= 1
        if enter in raw:
            assert raw.index(enter) < raw.index(leave) < first_text
        assert raw.count(leave) == raw.count(enter)
