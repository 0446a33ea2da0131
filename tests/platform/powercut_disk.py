"""A disk with a volatile write cache, served by nbdkit to the machine whose power the boot test
cuts (nbdkit python powercut_disk.py file=IMAGE log=LOG control=CONTROL seed=N).

A write is only kept in memory until the guest flushes: a flush makes every cached write durable,
a write with FUA makes itself durable. IMAGE holds what is durable. When the power goes, at a cut
or when the client goes away, a real disk keeps some of what sat in its cache and loses the rest,
in no order it owes anybody; so every cached sector ends up, independently and drawn from the
seed, either unwritten or holding one of the versions written to it since it was last made durable
(a sector is the disk's physical one, 4 KiB, which it writes whole or not at all).
What the guest had flushed is never lost.

CONTROL arms a cut: a file that holds "cut K" makes the K-th request (write, zero or flush) that
arrives after the file was seen the moment the power goes: that request and every one after it
fails, so that QEMU (werror=stop) halts the guest where it stood, and IMAGE holds the disk as the
cut left it. LOG gets one line per request, "TIME KIND OFFSET LENGTH FUA", TIME on the host's
monotonic clock; one for the cut or the power-off, "TIME cut|off KEPT LOST" (the sectors of the
cache that were kept and lost), and one as the client comes and goes, "TIME open|close 0 0 0".
"""

import builtins
import errno
import os
import random
import time

import nbdkit

API_VERSION = 2
# What the disk writes whole or not at all: its physical sector, as the guest is told (QEMU's
# physical_block_size). The guest may address 512-byte logical sectors.
SECTOR = 4096
LOGICAL_SECTOR = 512

settings = {}


def config(key, value):
    if key not in ("file", "log", "control", "seed"):
        raise RuntimeError(f"unknown parameter {key}")
    settings[key] = value


def config_complete():
    for key in ("file", "log", "control", "seed"):
        if key not in settings:
            raise RuntimeError(f"the parameter {key} is missing")


def thread_model():
    return nbdkit.THREAD_MODEL_SERIALIZE_ALL_REQUESTS


class Disk:
    def __init__(self):
        self.fd = os.open(settings["file"], os.O_RDWR)
        self.size = os.fstat(self.fd).st_size
        self.log = builtins.open(settings["log"], "a", buffering=1)
        self.random = random.Random(int(settings["seed"]))
        # Sector number: the versions written since it was last durable, oldest first.
        self.cached = {}
        self.control_seen = None
        self.countdown = None
        self.dead = False

    def note(self, kind, offset=0, length=0, fua=False):
        self.log.write(f"{time.monotonic():.6f} {kind} {offset} {length} {int(fua)}\n")

    def arrive(self, kind, offset, length, fua):
        """Every write and flush passes here first: the power may go before it is served."""
        if self.dead:
            raise_eio()
        try:
            stamp = os.stat(settings["control"]).st_mtime_ns
        except FileNotFoundError:
            stamp = None
        if stamp is not None and stamp != self.control_seen:
            self.control_seen = stamp
            with builtins.open(settings["control"]) as control:
                words = control.read().split()
            self.countdown = int(words[1]) if words[:1] == ["cut"] else None
        self.note(kind, offset, length, fua)
        if self.countdown is not None:
            self.countdown -= 1
            if self.countdown == 0:
                self.power_off("cut")
                raise_eio()

    def power_off(self, why):
        kept = lost = 0
        for sector in sorted(self.cached):
            versions = self.cached[sector]
            chosen = self.random.randrange(len(versions) + 1)
            if chosen:
                os.pwrite(self.fd, versions[chosen - 1], sector * SECTOR)
                kept += 1
            else:
                lost += 1
        self.cached.clear()
        self.dead = True
        self.log.write(f"{time.monotonic():.6f} {why} {kept} {lost}\n")

    def read(self, length, offset):
        data = bytearray(os.pread(self.fd, length, offset))
        if len(data) != length:
            raise_eio()
        first, last = offset // SECTOR, (offset + length - 1) // SECTOR
        for sector in range(first, last + 1):
            versions = self.cached.get(sector)
            if versions:
                start = sector * SECTOR
                lo, hi = max(start, offset), min(start + SECTOR, offset + length)
                data[lo - offset:hi - offset] = versions[-1][lo - start:hi - start]
        return data

    def write(self, data, offset, fua):
        end = offset + len(data)
        first, last = offset // SECTOR, (end - 1) // SECTOR
        for sector in range(first, last + 1):
            start = sector * SECTOR
            lo, hi = max(start, offset), min(start + SECTOR, end)
            if lo == start and hi == start + SECTOR:
                block = bytes(data[lo - offset:hi - offset])
            else:
                block = bytearray(self.read(SECTOR, start))
                block[lo - start:hi - start] = data[lo - offset:hi - offset]
                block = bytes(block)
            if fua:
                os.pwrite(self.fd, block, start)
                self.cached.pop(sector, None)
            else:
                self.cached.setdefault(sector, []).append(block)

    def flush(self):
        for sector, versions in self.cached.items():
            os.pwrite(self.fd, versions[-1], sector * SECTOR)
        self.cached.clear()


def raise_eio():
    nbdkit.set_error(errno.EIO)
    raise OSError(errno.EIO, "the power is off")


def open(readonly):
    disk = Disk()
    disk.note("open")
    return disk


def close(disk):
    if not disk.dead:
        disk.power_off("off")
    disk.note("close")
    disk.log.close()
    os.close(disk.fd)


def get_size(disk):
    return disk.size


def block_size(disk):
    return (LOGICAL_SECTOR, SECTOR, 32 * 1024 * 1024)


def can_multi_conn(disk):
    return False


def can_flush(disk):
    return True


def can_fua(disk):
    return nbdkit.FUA_NATIVE


def can_zero(disk):
    return True


def can_trim(disk):
    return False


def pread(disk, buf, offset, flags):
    if disk.dead:
        raise_eio()
    buf[:] = disk.read(len(buf), offset)


def pwrite(disk, buf, offset, flags):
    fua = bool(flags & nbdkit.FLAG_FUA)
    disk.arrive("write", offset, len(buf), fua)
    disk.write(buf, offset, fua)


def zero(disk, count, offset, flags):
    fua = bool(flags & nbdkit.FLAG_FUA)
    disk.arrive("zero", offset, count, fua)
    disk.write(bytes(count), offset, fua)


def flush(disk, flags):
    disk.arrive("flush", 0, 0, False)
    disk.flush()
