"""Finding the simulator and the world maker: --bin, else PATH, else the folder
of the command that was run (bin/ of an installation), else the build folder."""
from __future__ import annotations

import os
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

BUILD_DIR = Path(__file__).resolve().parents[3] / "build"


class ProgramsError(Exception):
    """The programs cannot be found."""


@dataclass(frozen=True)
class Programs:
    sabrel: Path
    genesis: Path


def _runnable(path: Path) -> bool:
    return path.is_file() and os.access(path, os.X_OK)


def _from_folder(folder: Path) -> Programs | None:
    found = Programs(folder / "sabrel", folder / "sabrel-genesis")
    return found if _runnable(found.sabrel) and _runnable(found.genesis) else None


def command_folder() -> Path:
    """The folder of the command as it was run, links not followed."""
    return Path(sys.argv[0]).absolute().parent


def find_programs(bin_dir: Path | str | None, build_dir: Path = BUILD_DIR,
                  beside: Path | None = None) -> Programs:
    """Both programs from one place, as absolute paths."""
    if bin_dir is not None:
        folder = Path(bin_dir).absolute()
        found = _from_folder(folder)
        if found is None:
            raise ProgramsError(
                f"--bin {bin_dir}: no runnable sabrel and sabrel-genesis in {folder}")
        return found
    sabrel, genesis = shutil.which("sabrel"), shutil.which("sabrel-genesis")
    if sabrel and genesis:
        return Programs(Path(sabrel).absolute(), Path(genesis).absolute())
    found = _from_folder(beside if beside is not None else command_folder())
    if found is None:
        found = _from_folder(build_dir)
    if found is None:
        raise ProgramsError(
            "cannot find sabrel and sabrel-genesis: not on PATH and not built in "
            f"{build_dir}; build the project or name their folder with --bin")
    return found
