"""The secret key that signs the lines of the row cache (.checked.tsv).

It lives outside every experiment folder, in the user's cache folder
($XDG_CACHE_HOME/sabrel/checked.key, else ~/.cache/sabrel/checked.key,
readable by the user alone), so that editing an experiment's files cannot
make a cache line that holds. $SABREL_CACHE_KEY names another file (a
cluster whose nodes share no home folder can point it at a shared one).
Made on first use; when it cannot be read or made, there is no key and the
cache vouches for nothing.
"""
from __future__ import annotations

import os
import secrets
from pathlib import Path

ENV = "SABREL_CACHE_KEY"
KEY_BYTES = 32


def key_path() -> Path | None:
    named = os.environ.get(ENV)
    if named:
        return Path(named)
    base = os.environ.get("XDG_CACHE_HOME")
    if not base:
        try:
            base = str(Path.home() / ".cache")
        except RuntimeError:  # no home folder
            return None
    return Path(base) / "sabrel" / "checked.key"


def _read(path: Path) -> bytes | None:
    try:
        text = path.read_text(encoding="ascii").strip()
        key = bytes.fromhex(text)
    except (OSError, UnicodeDecodeError, ValueError):
        return None
    return key if len(key) == KEY_BYTES else None


def cache_key() -> bytes | None:
    """The key, made when there is none yet (two processes making it at once
    agree on the first one linked into place)."""
    path = key_path()
    if path is None:
        return None
    key = _read(path)
    if key is not None or path.exists():
        return key
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        partial = path.with_name(f".{path.name}.{os.getpid()}.tmp")
        fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as out:
            out.write(secrets.token_hex(KEY_BYTES) + "\n")
            out.flush()
            os.fsync(out.fileno())
        try:
            os.link(partial, path)
        except FileExistsError:
            pass
        finally:
            partial.unlink(missing_ok=True)
    except OSError:
        return None
    return _read(path)
