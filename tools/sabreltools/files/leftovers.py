"""Temporary files, and what a killed driver leaves of them.

Every file the driver writes is first written whole under a hidden temporary
name in its own folder (`.NAME.PID.tmp`) and only then given its name. A
driver killed outright (SIGKILL, a power cut) leaves such files behind; the
next start removes them. The ancestors' check run works in a folder of the
system's temporary folder named after the driver's process id, removed by the
next start once that process is gone.
"""
from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path

CHECK_PREFIX = "sabrel-evolve-check-"


def temporary_name(path: Path) -> Path:
    """A name in the same folder that no complete file ever has."""
    return path.with_name(f".{path.name}.{os.getpid()}.tmp")


def is_temporary(name: str) -> bool:
    return name.startswith(".") and name.endswith(".tmp")


def temporaries(folder: Path) -> list[Path]:
    """The temporary files in a folder (not below it), by name."""
    try:
        return sorted(p for p in folder.iterdir() if is_temporary(p.name))
    except (FileNotFoundError, NotADirectoryError):
        return []


def remove_stale_temporaries(folder: Path) -> None:
    """Temporary files of a driver that was killed outright."""
    for path in temporaries(folder):
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path, ignore_errors=True)
        else:
            path.unlink(missing_ok=True)


def check_folder_prefix() -> str:
    return f"{CHECK_PREFIX}{os.getpid()}-"


def _process_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except PermissionError:
        return False
    return False


def remove_stale_check_folders(tmp: Path | None = None) -> None:
    """Check folders of drivers of this user that no longer run."""
    tmp = Path(tmp or tempfile.gettempdir())
    try:
        entries = list(tmp.glob(CHECK_PREFIX + "*"))
    except OSError:
        return
    for path in entries:
        pid = path.name[len(CHECK_PREFIX):].split("-", 1)[0]
        try:
            mine = path.is_dir() and not path.is_symlink() and path.stat().st_uid == os.getuid()
        except OSError:
            continue
        if mine and pid.isdigit() and int(pid) != os.getpid() and _process_gone(int(pid)):
            shutil.rmtree(path, ignore_errors=True)
