"""The saved worlds an analysis looks at: one state file (plain or packed), or
an experiment folder's worlds (the last epoch of every replicate, or the
replicate and epoch asked for), each surveyed by sabrel-stats."""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from ...files.epochs import EpochError, epoch_path, read_epoch
from ...files.folder import (SETTINGS_FILE, ExperimentError, Layout, Settings, complete_epochs,
                            load_settings)
from ...files.programs import Programs
from ...files.survey import Survey, SurveyError, survey_data
from .errors import AnalysisError


@dataclass(frozen=True)
class World:
    where: str  # how to name it: "world-0 epoch 50", or the file's path
    path: Path
    survey: Survey
    replicate: int | None = None
    epoch: int | None = None


@dataclass(frozen=True)
class Source:
    """What was asked for: the worlds, and the experiment they belong to."""

    path: Path
    worlds: list[World]
    grid: tuple[int, int, int]
    layout: Layout | None = None
    settings: Settings | None = None

    def clade_names(self) -> dict[str, str]:
        """Tag -> its ancestor's file name (empty for a lone state file)."""
        return self.settings.clade_names() if self.settings is not None else {}

    @property
    def core_size(self) -> int:
        return self.worlds[0].survey.core_size


def is_experiment(path: Path) -> bool:
    return path.is_dir() and (path / SETTINGS_FILE).is_file()


def survey_one(programs: Programs, path: Path) -> Survey:
    try:
        data = read_epoch(path)
        return survey_data(programs.stats, data, str(path))
    except (EpochError, SurveyError) as error:
        raise AnalysisError(f"{path}: not a saved world sabrel can read: {error}") from None
    except OSError as error:
        raise AnalysisError(f"{path}: cannot run sabrel-stats: {error}") from None


def grid_of(path: Path) -> tuple[int, int, int]:
    """The grid on a saved world's Climate lines."""
    values: dict[str, int] = {}
    text = read_epoch(path).decode("ascii", "replace")
    for line in text.split("\n"):
        parts = line.split(" ")
        if len(parts) == 3 and parts[0] == "C" and parts[1] in "XYZ" and parts[2].isdigit():
            values.setdefault(parts[1], int(parts[2]))
            if len(values) == 3:
                break
    return values.get("X", 2), values.get("Y", 2), values.get("Z", 2)


def open_source(programs: Programs, path: Path, replicate: int | None = None,
                epoch: int | None = None) -> Source:
    """The worlds of a state file or of an experiment folder."""
    if is_experiment(path):
        return _folder_source(programs, path, replicate, epoch)
    if path.is_dir():
        raise AnalysisError(f"{path} is a folder but not an experiment (no {SETTINGS_FILE})")
    if not path.exists():
        raise AnalysisError(f"{path}: no such file or folder")
    if replicate is not None or epoch is not None:
        raise AnalysisError("--replicate and --epoch choose worlds of an experiment folder, "
                            f"and {path} is a single saved world")
    survey = survey_one(programs, path)
    return Source(path, [World(str(path), path, survey)], grid_of(path))


def _folder_source(programs: Programs, root: Path, replicate: int | None,
                   epoch: int | None) -> Source:
    layout = Layout(root)
    try:
        settings = load_settings(layout)
    except ExperimentError as error:
        raise AnalysisError(str(error)) from None
    if replicate is not None and replicate >= settings.replicates:
        raise AnalysisError(f"--replicate {replicate}: {root} has replicates 0 to "
                            f"{settings.replicates - 1}")
    replicates = [replicate] if replicate is not None else list(range(settings.replicates))
    worlds = []
    for r in replicates:
        epochs = complete_epochs(layout, r)
        if epoch is None:
            if not epochs:
                if replicate is not None:
                    raise AnalysisError(f"{layout.world(r)} holds no complete epoch yet")
                continue
            e = epochs[-1]
        else:
            e = epoch
        path = epoch_path(layout, r, e)
        if path is None:
            kept = f" (kept: {epochs[0]} to {epochs[-1]})" if epochs else ""
            raise AnalysisError(f"world-{r} has no saved world of epoch {e}{kept}")
        where = f"world-{r} epoch {e}"
        worlds.append(World(where, path, survey_one(programs, path), r, e))
    if not worlds:
        raise AnalysisError(f"{root}: no replicate has a complete epoch yet")
    return Source(root, worlds, settings.grid, layout, settings)
