"""Reading the saved worlds the pictures need, plain or zstd-compressed, with
messages that name the file and say what to do; and a quick count of the
programs of a world that reads no cell in full."""
from __future__ import annotations

from pathlib import Path

from ..files.epochs import EpochError, read_epoch, unreadable
from ..files.statefile import CELL_COUNT, SavedWorld, StateFileError, parse_world

FINAL_SEAL_END = b" M(1)"


class EpochFileError(ValueError):
    """A saved world that cannot be read; the message names the file and why."""

    def __init__(self, path: Path, why: str, damaged: bool = True) -> None:
        super().__init__(f"{path}: {why}")
        self.path, self.why, self.damaged = path, why, damaged

    def left_out(self) -> str:
        """What a plot of a whole folder says when it goes on without the file."""
        if not self.damaged:
            return f"{self}; it was left out"
        return (f"{self.path} is damaged ({self.why}); it was left out. Restore it from a copy, or "
                "delete it and the later epochs of its replicate and run sabrel-evolve on the "
                "folder again, which runs them anew")


def damaged(path: Path, why: str) -> EpochFileError:
    return EpochFileError(path, why)


def missing_file_message(path: Path, error: OSError) -> str:
    return f"{path}: {unreadable(error)}"


def read_bytes(path: Path) -> bytes:
    """The whole saved world, decompressed when its name ends with .zst."""
    try:
        return read_epoch(path)
    except EpochError as error:
        raise EpochFileError(path, error.why, error.damaged) from None


def load_world(path: Path | str) -> SavedWorld:
    path = Path(path)
    data = read_bytes(path)
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise damaged(path, "not a saved world: it holds bytes no saved world has") from None
    if not text.rstrip("\n").rsplit("\n", 1)[-1].endswith(" M(1)"):
        raise damaged(path, "not a whole saved world: it does not end with the seal line of its "
                            "cells (cut short?)")
    try:
        return parse_world(text, str(path))
    except StateFileError as error:
        reason = str(error).removeprefix(f"{path}: ")
        raise damaged(path, reason) from None


def count_programs(path: Path | str) -> int:
    """Programs (maximal runs of non-blank cells in index order, as the census
    counts them) from the shape of the Molecules lines alone: a blank cell's
    line is a lone "M", so a program starts at each "M ..." line after one."""
    path = Path(path)
    data = read_bytes(path)
    # Searched near the ends only: a copy or a scan of the whole file costs more than the count.
    end = data.rfind(b"\n;MD5 ", max(0, len(data) - 80), len(data) - 1)
    start = data.find(b" R(1)\n")
    if end < 0 or start < 0 or start > end or not data[-80:].rstrip(b"\n").endswith(FINAL_SEAL_END):
        raise damaged(path, "not a whole saved world: it does not end with the seal line of its "
                            "cells (cut short?)")
    start += len(b" R(1)")  # the newline before the first cell's line
    if data.count(b"\n", start, end) != CELL_COUNT or data.count(b"\nM", start, end) != CELL_COUNT:
        raise damaged(path, _first_bad_cell(data[start + 1 : end + 1]))
    first = data[start + 1 : start + 3] == b"M "
    return int(first) + data.count(b"\nM\nM ", start, end + 1)


def _first_bad_cell(cells: bytes) -> str:
    lines = cells.split(b"\n")[:-1]
    for index, line in enumerate(lines):
        if not (line == b"M" or line.startswith(b"M ")):
            return f"cell {index}: not a Molecules line: {line[:40].decode('ascii', 'replace')!r}"
    return f"{len(lines)} cells, not {CELL_COUNT}"
