"""The one wait of the end-to-end tests: look, and look again until the condition holds or the
deadline passes. Nothing sleeps a fixed time in the hope that something has happened."""

import time

import deadlines


class WaitTimeout(AssertionError):
    """The deadline passed before the condition held."""


class WaitEnded(AssertionError):
    """What the test waited on ended (the program exited, the machine powered off) before the
    condition held."""


def wait_until(condition, what, timeout=deadlines.DEFAULT, *, step=None, seen=None, ended=None,
               interval=deadlines.POLL):
    """Calls condition() until it returns a true value, and returns that value.

    what names what is awaited, for the failure. Between two looks step() runs (reading more of
    a terminal, say) or, without one, the wait sleeps interval seconds. seen() describes what
    was last seen, for the failure; by default the condition's last value. ended() returns why
    nothing more can come (a text), or None while something may: the condition then gets one
    last look, as the end may have brought what was awaited.
    """
    deadline = time.monotonic() + timeout
    value = None
    while True:
        value = condition()
        if value:
            return value
        if ended is not None:
            why = ended()
            if why:
                value = condition()
                if value:
                    return value
                raise WaitEnded(f"{why} before {what}; {_describe(seen, value)}")
        if time.monotonic() > deadline:
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {what}; "
                              f"{_describe(seen, value)}")
        if step is not None:
            step()
        else:
            time.sleep(interval)


def wait_for_value(read, accept, what, timeout=deadlines.DEFAULT, *, describe=repr, **options):
    """Reads read() until accept(value) holds for what it gave, and returns that value; the
    failure shows the last value read (through describe)."""
    last = []

    def accepted():
        value = read()
        last[:] = [value]
        return (value,) if accept(value) else None

    options.setdefault("seen", lambda: f"last seen: {describe(last[0]) if last else 'nothing'}")
    return wait_until(accepted, what, timeout, **options)[0]


def _describe(seen, value):
    if seen is not None:
        return seen()
    return f"last seen: {value!r}"
