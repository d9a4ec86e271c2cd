"""An experiment folder: its settings, its layout and how far each replicate got.

DIR/experiment.json     the settings (written once, when the experiment starts)
DIR/ancestors/          copies of the ancestor sources
DIR/world-R/epoch-NNNN.state   replicate R after epoch NNNN (0: the genesis world)
DIR/world-R/stats.tsv   one row per complete epoch
DIR/world-R/checked.tsv which stats rows were computed from which world (a cache)
DIR/world-R/failed.txt  why the replicate's last attempt failed
DIR/final.meta, DIR/census.txt  the last world of every replicate, and its census
"""
from __future__ import annotations

import json
import os
import re
from dataclasses import asdict, dataclass
from pathlib import Path

from .oserrors import naming

FORMAT = 1
SETTINGS_FILE = "experiment.json"
LOCK_FILE = ".lock"
ANCESTORS_DIR = "ancestors"
EPOCH_FILE = re.compile(r"epoch-(\d{4,})\.state")
SAFE_NAME = re.compile(r"(?!.*-$)[A-Za-z0-9_+-][A-Za-z0-9._+-]*")  # names copies are given


class ExperimentError(Exception):
    """A folder that is not a usable experiment."""


@dataclass(frozen=True)
class Ancestor:
    file: str  # its copy's name in DIR/ancestors
    sha256: str
    source: str  # the path it was copied from (for people; not compared)


@dataclass(frozen=True)
class Settings:
    ancestors: tuple[Ancestor, ...]
    epochs: int
    free: int
    seed: int  # replicate R starts from seed + R
    replicates: int
    grid: tuple[int, int, int]
    reintroduce: int  # the ancestors again every this many epochs; 0: never
    lineage_tag: str  # digest of the ancestors' listing, as on epoch 1's I seal line

    def with_ancestors(self, epoch: int) -> bool:
        """Whether the run of this epoch names the ancestors: epoch 1, and with
        reintroduction every K epochs after it (1, 1+K, 1+2K, ...)."""
        if epoch == 1:
            return True
        return epoch > 1 and self.reintroduce > 0 and (epoch - 1) % self.reintroduce == 0

    def replicate_seed(self, replicate: int) -> int:
        return self.seed + replicate


def epoch_file_name(epoch: int) -> str:
    return f"epoch-{epoch:04d}.state"


class Layout:
    """Where everything of one experiment lives."""

    def __init__(self, root: Path | str):
        self.root = Path(root).absolute()

    @property
    def settings(self) -> Path:
        return self.root / SETTINGS_FILE

    @property
    def lock(self) -> Path:
        return self.root / LOCK_FILE

    @property
    def ancestors(self) -> Path:
        return self.root / ANCESTORS_DIR

    @property
    def final_meta(self) -> Path:
        return self.root / "final.meta"

    @property
    def census(self) -> Path:
        return self.root / "census.txt"

    def world(self, replicate: int) -> Path:
        return self.root / f"world-{replicate}"

    def state(self, replicate: int, epoch: int) -> Path:
        return self.world(replicate) / epoch_file_name(epoch)

    def stats(self, replicate: int) -> Path:
        return self.world(replicate) / "stats.tsv"

    def checked(self, replicate: int) -> Path:
        return self.world(replicate) / "checked.tsv"

    def failed(self, replicate: int) -> Path:
        return self.world(replicate) / "failed.txt"

    def replicate_lock(self, replicate: int) -> Path:
        return self.world(replicate) / LOCK_FILE

    def ancestor_paths(self, settings: Settings) -> list[Path]:
        return [self.ancestors / a.file for a in settings.ancestors]


def complete_epochs(layout: Layout, replicate: int) -> list[int]:
    """The epochs whose state file exists, in order. A state file gets its
    name only once its run has ended well, so these are the complete ones."""
    try:
        names = os.listdir(layout.world(replicate))
    except FileNotFoundError:
        return []
    epochs = []
    for name in names:
        match = EPOCH_FILE.fullmatch(name)
        if match and epoch_file_name(int(match.group(1))) == name:
            epochs.append(int(match.group(1)))
    return sorted(epochs)


def last_complete_epoch(layout: Layout, replicate: int) -> int:
    """The last complete epoch of a replicate, -1 when it has none."""
    epochs = complete_epochs(layout, replicate)
    return epochs[-1] if epochs else -1


def replicate_complete(layout: Layout, settings: Settings, replicate: int) -> bool:
    return last_complete_epoch(layout, replicate) >= settings.epochs


def settings_to_json(settings: Settings) -> str:
    data = {"format": FORMAT, **asdict(settings)}
    data["grid"] = list(settings.grid)
    return json.dumps(data, indent=2) + "\n"


def settings_from_json(text: str) -> Settings:
    data = json.loads(text)
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise ValueError(f"not format {FORMAT}")
    ancestors = tuple(
        Ancestor(str(a["file"]), str(a["sha256"]), str(a.get("source", "")))
        for a in data["ancestors"]
    )
    numbers = {}
    for key, low in (("epochs", 1), ("free", 0), ("seed", 1), ("replicates", 1),
                     ("reintroduce", 0)):
        value = data[key]
        if not isinstance(value, int) or isinstance(value, bool) or value < low:
            raise ValueError(f"{key} is not a whole number from {low}")
        numbers[key] = value
    grid = data["grid"]
    if not isinstance(grid, list) or len(grid) != 3 or \
            not all(isinstance(g, int) and not isinstance(g, bool) and g >= 0 for g in grid) \
            or sum(grid) > 11:
        raise ValueError(f"grid {grid} is not three whole numbers X,Y,Z with X+Y+Z at most 11")
    if not ancestors:
        raise ValueError("no ancestors")
    for a in ancestors:
        if not SAFE_NAME.fullmatch(a.file):
            raise ValueError(f"ancestor file name {a.file!r} is not a plain file name")
    tag = str(data["lineage_tag"])
    if not re.fullmatch(r"[0-9a-f]{32}", tag):
        raise ValueError(f"lineage_tag {tag!r} is not 32 hex digits")
    return Settings(ancestors=ancestors, grid=tuple(grid), lineage_tag=tag, **numbers)


def load_settings(layout: Layout) -> Settings:
    try:
        return settings_from_json(layout.settings.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise ExperimentError(f"{layout.root} is not an experiment (no {SETTINGS_FILE})") from None
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError) as error:
        raise ExperimentError(f"{layout.settings} cannot be read: {error}") from None


def write_file_atomically(path: Path, data: bytes) -> None:
    """Writes the whole file under a temporary name, flushes it to disk and
    only then gives it its name, so that the name never shows a partial file."""
    partial = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        with naming(path), open(partial, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(partial, path)
    finally:
        partial.unlink(missing_ok=True)
    sync_folder(path.parent)


def sync_folder(folder: Path) -> None:
    """Makes a rename in this folder last across a crash of the machine."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def save_settings(layout: Layout, settings: Settings) -> None:
    write_file_atomically(layout.settings, settings_to_json(settings).encode())
