"""The demo's console: runs a program (the interview) on a pseudo-terminal of its own, one row
shorter than this terminal, and relays every byte both ways, with one exception: Ctrl-] (as in
telnet) hangs the program's console up, which ends the interview the way a lost console does.
The program itself keeps every other byte: on the appliance's console Ctrl-C, Ctrl-D, Ctrl-\\ and
Ctrl-Z are typed into the answer, and so they are here. The bottom row says how to leave.

Usage: demo_console.py PROGRAM [ARG...]   (exit status: the program's, 128+N for signal N)
"""

import errno
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import tty

ESCAPE_KEY = 0x1D  # Ctrl-]
HINT = "Ctrl-] ends the interview. Ctrl-C, Ctrl-D and Ctrl-Z are answer bytes here."


def window_size(fd):
    rows, cols, _, _ = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))
    return rows, cols


def set_window_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


class OutputState:
    """Where the program's output stands: the hint may only be drawn between two of its escape
    sequences, never inside one."""

    def __init__(self):
        self.state = "text"

    def feed(self, data):
        for byte in data:
            if self.state == "text":
                if byte == 0x1B:
                    self.state = "escape"
            elif self.state == "escape":
                self.state = {ord("["): "csi", ord("]"): "osc", ord("("): "charset",
                              ord(")"): "charset", ord("#"): "charset"}.get(byte, "text")
            elif self.state == "csi":
                if 0x40 <= byte <= 0x7E:
                    self.state = "text"
            elif self.state == "osc":
                if byte == 0x07:
                    self.state = "text"
                elif byte == 0x1B:
                    self.state = "escape"
            else:
                self.state = "text"

    def between_sequences(self):
        return self.state == "text"


def draw_hint(out, rows, cols, shown=True):
    """The hint on the terminal's bottom row, which the program's smaller terminal never reaches;
    the program's cursor and attributes are saved and restored around it."""
    text = HINT[: max(cols - 1, 0)]
    body = b"\x1b[7m" + text.encode() + b"\x1b[m" if shown else b""
    write_all(out, b"\x1b7\x1b[%d;1H\x1b[2K" % rows + body + b"\x1b8")


def start(argv, rows, cols):
    master, slave = os.openpty()
    set_window_size(slave, rows, cols)
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            os.execvp(argv[0], argv)
        except OSError as error:
            os.write(2, f"demo_console: cannot run {argv[0]}: {error.strerror}\n".encode())
        os._exit(127)
    os.close(slave)
    return pid, master


def relay(pid, master, rows, cols):
    resized = []
    signal.signal(signal.SIGWINCH, lambda *_: resized.append(True))
    output = OutputState()
    hung_up = False
    draw_hint(1, rows, cols)
    while True:
        if resized:
            resized.clear()
            rows, cols = window_size(0)
            set_window_size(master, max(rows - 1, 1), cols)
            if output.between_sequences():
                draw_hint(1, rows, cols)
        readable = [master] if hung_up else [0, master]
        try:
            ready, _, _ = select.select(readable, [], [])
        except InterruptedError:
            continue
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                data = b""
            if not data:  # the program and everything it started have closed the terminal
                break
            write_all(1, data)
            output.feed(data)
            if output.between_sequences():
                draw_hint(1, rows, cols)
        if 0 in ready:
            data = os.read(0, 4096)
            if not data:
                data = bytes([ESCAPE_KEY])  # our own input ended: leave, as with the key
            cut = data.find(bytes([ESCAPE_KEY]))
            write_all(master, data if cut < 0 else data[:cut])
            if cut >= 0:
                hung_up = True
                os.kill(pid, signal.SIGHUP)
    draw_hint(1, rows, cols, shown=False)
    # The program's scrolling region ends above the hint's row; what follows scrolls whole again.
    write_all(1, b"\x1b7\x1b[r\x1b8")
    os.close(master)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def main():
    argv = sys.argv[1:]
    if not argv:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not os.isatty(0) or not os.isatty(1):
        os.execvp(argv[0], argv)  # nothing to relay: the program says what it needs
    rows, cols = window_size(1)
    if rows < 2:
        os.execvp(argv[0], argv)  # no row to spare for the hint
    saved = termios.tcgetattr(0)
    pid, master = start(argv, rows - 1, cols)
    try:
        tty.setraw(0)
        status = relay(pid, master, rows, cols)
    finally:
        termios.tcsetattr(0, termios.TCSAFLUSH, saved)
    if status < 0:
        return 128 - status
    return status


if __name__ == "__main__":
    sys.exit(main())
