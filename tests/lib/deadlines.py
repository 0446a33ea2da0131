"""How long the end-to-end tests wait, in seconds: one name for each kind of wait, so that every
wait on a loaded two-core machine (or under the sanitizers, or in TCG) is as generous as the
others of its kind. A test may still pass a longer one where its wait takes longer."""

# A program on this machine answering: a screen, a file, the panel's emulator.
DEFAULT = 30.0
# A program that starts a shell, tmux or a network namespace first, or runs under a tracer.
SLOW = 60.0
# One step inside a booted virtual machine (a command on its console, a question after the boot).
GUEST = 180.0
# A virtual machine's boot up to its first question or its shell.
BOOT = 600.0

# How often a wait looks again when nothing tells it that something changed.
POLL = 0.02
