"""Power cuts in the middle of the interview's final write: the appliance booted with init= a small
script (powercut-init) that shows what is on /mnt/quarra and runs a forced interview, its
configuration disk served by powercut_disk.py, a disk with a volatile write cache. The power goes
at a drawn write or flush of the final write: the guest halts there, and of what it had not
flushed the disk keeps a drawn part; the next boot must find each file whole, the old or the new
one, and nothing beside them.

The cuts run in chains side by side, each on a disk of its own: a first run that is not cut
writes the files and measures the write (its requests from the final Enter to the completion
line), the cuts, each booting on what the last one left, and a last boot that reads what the last
cut left. POWER_CUT_SEED replays a run: every draw, the disk's included, comes from it.
"""

import os
import random
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from expected_config import config_lines
from interview_steps import answers, check_config, drive_interview, reginfo
from machine import (BOOT_DEADLINE, DEADLINE, FIRMWARE, PLATFORM, QUARRA_DEVICE, CutDisk, Machine,
                     firmware_layout, read_state)

pytestmark = pytest.mark.needs("firmware.img")

# The script is no file of the firmware: the shell reads it from the card's slot B, empty on a
# new card, whose first bytes are made the script and blank lines. (A second disk of its own would
# not do: the kernel names two disks in the order their probes end, which varies.)
POWERCUT_INIT = "init=/bin/sh -- /dev/sda3"
POWER_CUTS = 20
CHAINS = 5
COMPLETED = "Setup interview completed."
DISK_REQUESTS = ("write", "zero", "flush")


def check_survivors(files, configs, accounts, records):
    """After a cut: the three files whole, each the old or the new one, mode 0600, nothing beside
    them. configs, accounts and records: the (hostname, user) pairs each file may come from, old
    first; returns the pairs that the configuration, the account file and the interview's record
    hold."""
    names = sorted(Path(name).name for name in files)
    assert names == ["answers", "config", "reginfo"], f"left in /mnt/quarra: {names}"
    mode, config = files["/mnt/quarra/config"]
    assert mode == "600"
    held = [pair for pair in configs if config.startswith(
        "".join(line + "\n" for line in config_lines("", "", hostname=pair[0])[:3]).encode())]
    assert held, f"configuration neither old nor new: {config!r}"
    check_config(config, held[0][0])
    mode, account = files["/mnt/quarra/reginfo"]
    assert mode == "600"
    users = [pair for pair in accounts if account == reginfo(pair[1])]
    assert users, f"account file neither old nor new: {account!r}"
    mode, record = files["/mnt/quarra/answers"]
    assert mode == "600"
    recorded = [pair for pair in records if record.startswith(RECORD_HEAD) and
                f"\nhostname {pair[0]}\n".encode() in record and
                f"\nupdate-user {pair[1]}\n".encode() in record]
    assert recorded and record.endswith(b"\n"), f"record neither old nor new: {record!r}"
    return held[0], users[0], recorded[0]


# The interview's record begins so; the rest is checked by firstrun's own tests.
RECORD_HEAD = b"# Brackwall first-boot answers, written by firstrun after its interview.\n"


class Chain:
    """One disk and the boots on it, one after the other."""

    def __init__(self, folder, number, cut_fractions, seed):
        self.folder = Path(folder) / f"chain{number}"
        self.folder.mkdir()
        self.number = number
        self.fractions = cut_fractions
        self.random = random.Random(seed)
        self.image = self.folder / "card.img"
        subprocess.run(["cp", "--sparse=always", str(FIRMWARE), str(self.image)], check=True)
        script = (Path(__file__).with_name("powercut-init")).read_bytes()
        start, _ = firmware_layout()["slot-b"]
        with open(self.image, "r+b") as card:
            card.seek(start)
            card.write(script + b"\n" * (-len(script) % 4096 + 4096))
        self.cuts = []
        self.outcomes = []

    def boot(self, run):
        disk = CutDisk(self.image, self.folder, f"run{run}", self.random.randrange(2 ** 32))
        machine = Machine(PLATFORM, disk, self.folder / f"run{run}.qemu.log", append=POWERCUT_INIT)
        try:
            machine.wait_raw(rb"@@STATE-END@@", 0, BOOT_DEADLINE)
            mounted = machine.wait_raw(rb"@@QUARRA ([^@]*)@@").group(1).decode().split()
            assert mounted == [QUARRA_DEVICE, "ext4", "quarra"], \
                f"/mnt/quarra after the last cut: {mounted}; console:\n{machine.text()}"
            return machine, disk, read_state(machine.raw)
        except BaseException:
            machine.close()
            raise

    def interview_up_to_the_last_answer(self, machine, run):
        new = (f"chain{self.number}run{run}", f"acme{self.number}x{run}")
        steps = answers(*new)
        drive_interview(machine, steps[:-1])
        machine.wait_question(steps[-1][0])
        return new, steps[-1][1] + "\r"

    def run(self):
        machine, disk, files = self.boot(0)
        try:
            assert files == {}, f"a new configuration disk holds {sorted(files)}"
            new, last = self.interview_up_to_the_last_answer(machine, 0)
            machine.type(last)
            entered = time.monotonic()
            machine.wait_for_text(COMPLETED)
            completed = time.monotonic()
        finally:
            machine.close()
        # The write as the disk saw it: what came between the final Enter and the completion line.
        write = [entry for entry in disk.requests()
                 if entry[1] in DISK_REQUESTS and entered <= entry[0] <= completed]
        assert sum(kind == "flush" for _, kind, *_ in write) >= 2, \
            (f"the final write, Enter at {entered:.3f} to the completion line at {completed:.3f}, "
             f"brought {write}; the disk saw {disk.requests()[-30:]}; console:\n{machine.text()}")
        self.window = (completed - entered, len(write))
        # What each file held before the last write, and what that write wrote.
        config = account = record = previous_new = new

        for run in range(1, len(self.fractions) + 2):
            machine, disk, files = self.boot(run)
            try:
                before = (config, account)
                config, account, record = check_survivors(
                    files, [config, previous_new], [account, previous_new], [record, previous_new])
                if run == 1:
                    assert config == account == previous_new, "the uncut run's files must stand"
                else:
                    self.outcomes.append(("old" if config == before[0] else "new",
                                          "old" if account == before[1] else "new"))
                if run == len(self.fractions) + 1:
                    break
                new, last = self.interview_up_to_the_last_answer(machine, run)
                cut_at = min(len(write), 1 + int(self.fractions[run - 1] * len(write)))
                disk.arm(cut_at)
                machine.type(last)
                entered = time.monotonic()
                machine.wait_until(lambda: disk.cut_time() is not None or
                                   any(COMPLETED in row for row in machine.lines()),
                                   f"the cut at request {cut_at} of the write", DEADLINE)
                cut = disk.cut_time()
                assert cut is not None, \
                    f"the write ended before its request {cut_at} ({len(write)} measured)"
                machine.power_cut()
                assert entered < cut, "the power went before the final Enter"
                assert not any(COMPLETED in row for row in machine.lines()), \
                    "the write was complete before the power went"
                kept, lost = [entry[2:4] for entry in disk.requests() if entry[1] == "cut"][0]
                self.cuts.append((cut - entered, cut_at, len(write), kept, lost))
                previous_new = new
            finally:
                machine.close()


def test_power_cuts_during_the_final_write_leave_the_old_or_the_new_files(tmp_path):
    seed = int(os.environ.get("POWER_CUT_SEED", time.time_ns() % 2 ** 32))
    print(f"POWER_CUT_SEED={seed}")
    draw = random.Random(seed)
    # Each twentieth of the write gets one cut, so that the cuts cover all of it.
    fractions = [(n + draw.random()) / POWER_CUTS for n in range(POWER_CUTS)]
    draw.shuffle(fractions)
    chains = [Chain(tmp_path, n, fractions[n::CHAINS], draw.randrange(2 ** 32))
              for n in range(CHAINS)]
    with ThreadPoolExecutor(CHAINS) as pool:
        failures = [(chain.number, future.exception()) for chain, future in
                    zip(chains, [pool.submit(chain.run) for chain in chains])]
    for number, error in failures:
        if error is not None:
            raise AssertionError(f"chain {number} (POWER_CUT_SEED={seed}): {error}") from error

    cuts = [cut for chain in chains for cut in chain.cuts]
    outcomes = [outcome for chain in chains for outcome in chain.outcomes]
    assert len(cuts) == len(outcomes) == POWER_CUTS
    configs = [config for config, _ in outcomes]
    assert "old" in configs and "new" in configs, \
        f"POWER_CUT_SEED={seed}: the cuts reached only {set(configs)}"
    windows = [chain.window for chain in chains]
    report = [f"POWER_CUT_SEED={seed}",
              "write windows (s, requests): " +
              " ".join(f"{seconds:.3f}/{requests}" for seconds, requests in windows)]
    for (after, cut_at, requests, kept, lost), (config, account) in zip(cuts, outcomes):
        report.append(f"cut {after:.3f} s after Enter at request {cut_at} of {requests}, "
                      f"cache kept {kept} lost {lost} sectors: config {config}, reginfo {account}")
    # Beside the image, for whoever wants to know where the cuts fell.
    (PLATFORM / "power-cuts.txt").write_text("\n".join(report) + "\n")
    print("\n".join(report))
