"""Advisory locks on an experiment (DIR/.lock) and on one replicate (world-R/.lock).

The local driver and --task-finish hold DIR/.lock alone; cluster tasks share
it, each holding the lock of its own replicate, so that two drivers never
write the same files at once.
"""
from __future__ import annotations

import fcntl
import os
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator


class LockHeld(Exception):
    """Another process works on the same experiment or replicate."""


@contextmanager
def hold_lock(path: Path, shared: bool, what: str) -> Iterator[None]:
    """Holds an flock on the file for the duration; refuses at once when
    another process holds it in a conflicting way."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        try:
            fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
        except BlockingIOError:
            raise LockHeld(
                f"{what} is in use by another sabrel-evolve ({path} is locked); "
                "wait for it to end or stop it first") from None
        yield
    finally:
        os.close(fd)
