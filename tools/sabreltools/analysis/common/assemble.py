"""Assembling warriors with sabrel itself: each one's listing, as sabrel
writes it when it loads them into an empty world (no free privilege, so
nothing is placed and the run is over in a few milliseconds)."""
from __future__ import annotations

import shutil
import subprocess
import tempfile
from pathlib import Path

from ...files.programs import Programs
from .errors import AnalysisError, AnalysisFailed
from .redcode import Listed, RedcodeError, parse_listing

MAX_WARRIORS = 36  # the most warriors one sabrel run takes
WORLD_BITS = 14


def core_size_of(grid: tuple[int, int, int]) -> int:
    return 1 << (WORLD_BITS - sum(grid))


class Assembler:
    """Listings of warriors, in a core of the grid's size. Use as a context
    manager: it keeps an empty world in a temporary folder."""

    def __init__(self, programs: Programs, grid: tuple[int, int, int]):
        self.programs = programs
        self.grid = grid
        self.core_size = core_size_of(grid)
        self._folder: tempfile.TemporaryDirectory | None = None
        self.empty = Path()

    def __enter__(self) -> "Assembler":
        self._folder = tempfile.TemporaryDirectory(prefix="sabrel-analyze-")
        folder = Path(self._folder.name)
        self.empty = folder / "empty.state"
        grid = ",".join(map(str, self.grid))
        with open(self.empty, "wb") as out:
            done = subprocess.run([str(self.programs.genesis), "--free", "0", "--seed", "1",
                                   "--grid", grid], stdout=out, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise AnalysisFailed(f"sabrel-genesis --grid {grid} ended with status "
                                 f"{done.returncode}: {done.stderr.decode(errors='replace').strip()}")
        return self

    def __exit__(self, *_: object) -> None:
        if self._folder is not None:
            self._folder.cleanup()

    def _run(self, paths: list[Path]) -> tuple[int, str, str]:
        done = subprocess.run([str(self.programs.sabrel), "-@", str(self.empty), *map(str, paths)],
                              capture_output=True)
        return (done.returncode, done.stdout.decode("ascii", "replace"),
                done.stderr.decode("utf-8", "replace").strip())

    def listings(self, paths: list[Path]) -> list[Listed]:
        """One listing per warrior, in order; a warrior sabrel refuses is
        named with sabrel's message. Names must not end in '-' (sabrel reads
        such a word as standard input): see `safe_copy`."""
        found: list[Listed] = []
        for first in range(0, len(paths), MAX_WARRIORS):
            batch = paths[first:first + MAX_WARRIORS]
            status, out, err = self._run(batch)
            if status != 0:
                for path in batch:  # which one?
                    one, _, said = self._run([path])
                    if one != 0:
                        raise AnalysisError(f"{path}: sabrel cannot load it (status {one}): {said}")
                raise AnalysisFailed(f"sabrel ended with status {status}: {err}")
            try:
                listed = parse_listing(out, self.core_size)
            except RedcodeError as error:
                raise AnalysisFailed(f"sabrel's listing cannot be read: {error}") from None
            if len(listed) != len(batch):
                raise AnalysisFailed(f"sabrel listed {len(listed)} warriors, not {len(batch)}")
            found += listed
        return found


def safe_copy(path: Path, folder: Path, name: str) -> Path:
    """A copy of a warrior under a name sabrel takes as a file."""
    copy = folder / name
    try:
        shutil.copyfile(path, copy)
    except OSError as error:
        raise AnalysisError(f"{path}: cannot read: {error.strerror or error}") from None
    return copy
