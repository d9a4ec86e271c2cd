"""An experiment folder as the pictures see it: its settings (format 1 with one
shared lineage tag, or format 2 with a tag per ancestor), the replicates that
exist on disk and the epoch files each one kept.

Format 2 keeps the newest epoch of a replicate as epoch-NNNN.state and the
others zstd-compressed as epoch-NNNN.state.zst, and may keep only some
epochs; so the epochs of a replicate are the files present, not 0, 1, 2 ...
"""
from __future__ import annotations

import json
import os
import re
from dataclasses import dataclass
from pathlib import Path

from ..files.folder import ExperimentError, Layout

SETTINGS_FILE = "experiment.json"
NEWEST_FORMAT = 2
# Beyond these a declared size is taken for a damaged or mistaken file: a
# plot of it would run for hours, so it is refused with the reason.
MAX_REPLICATES = 1000
MAX_EPOCHS = 1_000_000
EPOCH_FILE = re.compile(r"epoch-(\d{4,})\.state(\.zst)?")
WORLD_FOLDER = re.compile(r"world-(\d+)")


@dataclass(frozen=True)
class AncestorInfo:
    file: str  # its copy's name in DIR/ancestors
    tag: str | None  # its own tag (format 2); None in format 1


@dataclass(frozen=True)
class PlotSettings:
    format: int
    ancestors: tuple[AncestorInfo, ...]
    epochs: int
    replicates: int
    reintroduce: int
    seed: int | None
    free: int | None
    grid: tuple[int, int, int] | None
    lineage_tag: str | None  # format 1: the one tag of all the ancestors' cells
    keep: int = 1  # format 2: the world of every keep-th epoch is kept
    alternate: bool = False  # format 2: the ancestors placed in turns across replicates

    @property
    def per_ancestor(self) -> bool:
        """Whether each ancestor's lineage can be told apart (format 2)."""
        return self.format >= 2

    def reintroductions(self, last: int) -> list[int]:
        """Epochs 1+K, 1+2K, ... up to last, when the ancestors are placed again."""
        k = self.reintroduce
        return list(range(1 + k, last + 1, k)) if k > 0 else []

    def ancestor_of_tag(self) -> dict[str, str]:
        """Tag -> ancestor file name (format 2)."""
        return {a.tag: a.file for a in self.ancestors if a.tag}


def _whole(data: dict, key: str, default: int | None = None) -> int:
    value = data.get(key, default)
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ValueError(f'"{key}" is not a whole number')
    return value


def parse_settings(text: str) -> PlotSettings:
    data = json.loads(text)
    if not isinstance(data, dict):
        raise ValueError("not a JSON object")
    fmt = data.get("format", 1)
    if fmt not in (1, 2):
        raise ValueError(f"format {fmt!r} is not one this sabrel-plot knows (1 or {NEWEST_FORMAT}); "
                         "a newer sabrel-plot may read it")
    raw = data.get("ancestors")
    if not isinstance(raw, list) or not raw or not all(isinstance(a, dict) for a in raw):
        raise ValueError('no "ancestors" list')
    ancestors = []
    for a in raw:
        tag = a.get("tag") if fmt >= 2 else None
        if fmt >= 2 and not (isinstance(tag, str) and tag):
            raise ValueError(f"ancestor {a.get('file')!r} has no tag (format 2 gives each one its own)")
        ancestors.append(AncestorInfo(str(a.get("file", "?")), tag))
    grid = data.get("grid")
    grid_value = tuple(int(g) for g in grid) if isinstance(grid, list) and len(grid) == 3 else None
    lineage = data.get("lineage_tag")
    return PlotSettings(
        format=fmt,
        ancestors=tuple(ancestors),
        epochs=_whole(data, "epochs"),
        replicates=_whole(data, "replicates"),
        reintroduce=_whole(data, "reintroduce", 0),
        seed=data.get("seed") if isinstance(data.get("seed"), int) else None,
        free=data.get("free") if isinstance(data.get("free"), int) else None,
        grid=grid_value,  # type: ignore[arg-type]
        lineage_tag=str(lineage) if fmt == 1 and lineage else None,
        keep=data["keep"] if fmt >= 2 and isinstance(data.get("keep"), int) and data["keep"] >= 1 else 1,
        alternate=fmt >= 2 and data.get("alternate") is True,
    )


def check_size(settings: PlotSettings, path: Path) -> None:
    """Refuses a declared size no real experiment has, saying why."""
    if settings.replicates > MAX_REPLICATES:
        raise ExperimentError(
            f"{path} declares {settings.replicates:,} replicates; sabrel-plot draws at most "
            f"{MAX_REPLICATES:,} (is the file damaged?)")
    if settings.epochs > MAX_EPOCHS:
        raise ExperimentError(
            f"{path} declares {settings.epochs:,} epochs; sabrel-plot draws at most "
            f"{MAX_EPOCHS:,} (is the file damaged?)")


def load_plot_settings(layout: Layout) -> tuple[PlotSettings, dict]:
    """The settings, and experiment.json as written (for people to read)."""
    path = layout.settings
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise ExperimentError(f"{layout.root} is not an experiment (no {SETTINGS_FILE})") from None
    except IsADirectoryError:
        raise ExperimentError(f"{path} is a folder, not the settings file") from None
    except PermissionError:
        raise ExperimentError(f"{path} cannot be read: permission denied") from None
    except (OSError, UnicodeDecodeError) as error:
        raise ExperimentError(f"{path} cannot be read: {error}") from None
    try:
        settings = parse_settings(text)
    except (ValueError, TypeError) as error:
        raise ExperimentError(f"{path} cannot be read: {error}") from None
    check_size(settings, path)
    return settings, json.loads(text)


def replicates_on_disk(layout: Layout, declared: int) -> list[int]:
    """The replicates below the declared count whose folder exists."""
    try:
        names = os.listdir(layout.root)
    except OSError as error:
        raise ExperimentError(f"{layout.root}: cannot list: {error.strerror}") from None
    found = []
    for name in names:
        match = WORLD_FOLDER.fullmatch(name)
        if match and f"world-{int(match.group(1))}" == name and int(match.group(1)) < declared:
            found.append(int(match.group(1)))
    return sorted(found)


def epoch_paths(layout: Layout, replicate: int) -> dict[int, Path]:
    """Every epoch file of a replicate by epoch; the plain file when both
    forms of one epoch are there (the compressed one may be half written)."""
    try:
        names = os.listdir(layout.world(replicate))
    except (FileNotFoundError, NotADirectoryError):
        return {}
    found: dict[int, Path] = {}
    for name in sorted(names, key=lambda n: n.endswith(".zst")):
        match = EPOCH_FILE.fullmatch(name)
        if not match or f"epoch-{int(match.group(1)):04d}.state" != name.removesuffix(".zst"):
            continue
        found.setdefault(int(match.group(1)), layout.world(replicate) / name)
    return dict(sorted(found.items()))
