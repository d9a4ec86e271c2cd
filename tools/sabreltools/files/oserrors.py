"""Messages for files that cannot be written or read: which file, what the
system said, and what to do about it. A full disk is said in so many words."""
from __future__ import annotations

import errno
import os
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator

from .leftovers import is_temporary

_REMEDIES = {
    errno.ENOSPC: "the disk holding it is full: free some space",
    errno.EDQUOT: "your disk quota is used up: free some space or ask for more",
    errno.EROFS: "its file system is mounted read-only: make it writable",
    errno.EACCES: "permission denied: give yourself access to it",
    errno.EPERM: "permission denied: give yourself access to it",
    errno.EIO: "the disk reported an input/output error: check the disk",
    errno.ENOENT: "it (or its folder) does not exist",
    errno.EISDIR: "it is a folder where a file belongs: move it away",
    errno.ENOTDIR: "a file stands where a folder belongs: move it away",
}


@contextmanager
def naming(path: Path | str) -> Iterator[None]:
    """Gives an OSError raised inside the block this file's name when it
    names none (a failed write or fsync) or only the temporary name it is
    being written under."""
    try:
        yield
    except OSError as error:
        if error.filename is None or is_temporary(Path(str(error.filename)).name):
            error.filename = str(path)
        raise


def free_bytes(folder: Path | str) -> int | None:
    """Bytes an unprivileged user may still write on the folder's file system."""
    try:
        st = os.statvfs(folder)
    except OSError:
        return None
    return st.f_bavail * st.f_frsize


def disk_is_full(folder: Path | str, margin: int = 1 << 20) -> bool:
    free = free_bytes(folder)
    return free is not None and free < margin


def os_error_text(error: OSError, doing: str = "", then: str = "then run the same "
                  "command again") -> str:
    """'FILE: cannot <doing>: <system's words>; <remedy>, <then>'."""
    name = error.filename if error.filename is not None else "(a file)"
    words = error.strerror or str(error)
    remedy = _REMEDIES.get(error.errno or 0)
    cannot = f"cannot {doing}: " if doing else ""
    advice = f"; {remedy}, {then}" if remedy else f"; {then}"
    return f"{name}: {cannot}{words}{advice}"
