"""Finding the programs: the simulator, the world maker, the simulator that
gives each warrior a tag of its own, and the world survey. All from one place:
--bin, else PATH, else the folder of the command that was run (bin/ of an
installation), else the build folder."""
from __future__ import annotations

import os
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

BUILD_DIR = Path(__file__).resolve().parents[3] / "build"


class ProgramsError(Exception):
    """The programs cannot be found."""


NAMES = ("sabrel", "sabrel-genesis", "sabrel-introduce", "sabrel-stats")
LISTED = "sabrel, sabrel-genesis, sabrel-introduce and sabrel-stats"


@dataclass(frozen=True)
class Programs:
    sabrel: Path
    genesis: Path
    introduce: Path
    stats: Path


def _runnable(path: Path) -> bool:
    return path.is_file() and os.access(path, os.X_OK)


def _from_folder(folder: Path) -> Programs | None:
    paths = [folder / name for name in NAMES]
    return Programs(*paths) if all(map(_runnable, paths)) else None


def command_folder() -> Path:
    """The folder of the command as it was run, links not followed."""
    return Path(sys.argv[0]).absolute().parent


def find_programs(bin_dir: Path | str | None, build_dir: Path = BUILD_DIR,
                  beside: Path | None = None) -> Programs:
    """The programs from one place, as absolute paths."""
    if bin_dir is not None:
        folder = Path(bin_dir).absolute()
        found = _from_folder(folder)
        if found is None:
            missing = [n for n in NAMES if not _runnable(folder / n)]
            raise ProgramsError(
                f"--bin {bin_dir}: no runnable {', '.join(missing)} in {folder}")
        return found
    on_path = [shutil.which(name) for name in NAMES]
    if all(on_path):
        found = _from_folder(Path(on_path[0]).absolute().parent)  # type: ignore[arg-type]
        if found is not None:
            return found
    found = _from_folder(beside if beside is not None else command_folder())
    if found is None:
        found = _from_folder(build_dir)
    if found is None:
        raise ProgramsError(
            f"cannot find {LISTED}: not on PATH and not built in "
            f"{build_dir}; build the project or name their folder with --bin")
    return found
