"""Reading a program's pseudo-terminal into a terminal emulator, shared by the drivers of the
interview here and of the appliance's serial console."""

import time

import pexpect


class PtyReader:
    """Feeds what self.child (a pexpect child) writes into self.stream (a pyte stream) and keeps
    the raw bytes in self.raw; subclasses drop their rendered rows in screen_changed()."""

    eof = False

    def pump(self, timeout=0.1):
        if self.eof:
            time.sleep(timeout)
            return
        try:
            data = self.child.read_nonblocking(65536, timeout)
        except pexpect.TIMEOUT:
            return
        except pexpect.EOF:
            self.eof = True
            return
        self.raw += data
        self.stream.feed(data)
        self.screen_changed()

    def screen_changed(self):
        pass
