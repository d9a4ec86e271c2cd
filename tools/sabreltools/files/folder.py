"""An experiment folder: its settings, its layout and how far each replicate got.

DIR/experiment.json     the settings (written when the experiment starts or is extended)
DIR/ancestors/          copies of the ancestor sources
DIR/world-R/epoch-NNNN.state   replicate R after epoch NNNN (0: the genesis world), the
                        newest plain, older ones packed as epoch-NNNN.state.zst (see epochs.py)
DIR/world-R/stats.tsv   one row per complete epoch; the tables of tables.py beside it
DIR/world-R/.checked.tsv which rows were computed from which world (a cache)
DIR/world-R/failed.txt  why the replicate's last attempt failed
DIR/final.meta, DIR/census.txt  the last world of every replicate, and its census

Folder formats: 1, one tag shared by all ancestors ("lineage_tag"); 2, a tag per
ancestor (its own listing's digest), a setting "keep" and the tables of tables.py.
A format-1 experiment resumes as it was started.
"""
from __future__ import annotations

import json
import os
import re
from dataclasses import asdict, dataclass
from pathlib import Path

from .oserrors import naming

FORMAT = 2  # of new experiments
FORMATS = (1, 2)  # that can be read
SETTINGS_FILE = "experiment.json"
LOCK_FILE = ".lock"
ANCESTORS_DIR = "ancestors"
EPOCH_FILE = re.compile(r"epoch-(\d{4,})\.state(\.zst)?")
WORLD_FOLDER = re.compile(r"world-(\d+)")
SAFE_NAME = re.compile(r"(?!.*-$)[A-Za-z0-9_+-][A-Za-z0-9._+-]*")  # names copies are given
TAG = re.compile(r"[0-9a-f]{32}")
# Beyond these an experiment is a mistake, not a plan (1000 replicates of 1000
# epochs are already days of CPU on a cluster): refused when asked for, and a
# settings file that declares more is taken for damaged.
MAX_REPLICATES = 1000
MAX_EPOCHS = 1_000_000


class ExperimentError(Exception):
    """A folder that is not a usable experiment."""


@dataclass(frozen=True)
class Ancestor:
    file: str  # its copy's name in DIR/ancestors
    sha256: str
    source: str  # the path it was copied from (for people; not compared)
    tag: str = ""  # the digest of its own listing, which its copies carry (format 2)
    type: str = ""  # its organism type as placed (see listing.own_type); "" when none (format 2)


@dataclass(frozen=True)
class Settings:
    ancestors: tuple[Ancestor, ...]
    epochs: int
    free: int
    seed: int  # replicate R starts from seed + R
    replicates: int
    grid: tuple[int, int, int]
    reintroduce: int  # the ancestors again every this many epochs; 0: never
    lineage_tag: str = ""  # format 1: the one tag of all ancestors (their listing's digest)
    keep: int = 1  # the world of every keep-th epoch is kept, and the newest
    alternate: bool = False  # replicate R places the ancestors from the (R mod count)-th on
    format: int = FORMAT

    def placing_order(self, replicate: int) -> tuple[Ancestor, ...]:
        """The ancestors in the order replicate R's runs place them: as given, or,
        alternating, rotated so that each goes first in as many replicates."""
        if not self.alternate:
            return self.ancestors
        k = replicate % len(self.ancestors)
        return self.ancestors[k:] + self.ancestors[:k]

    @property
    def lineage_tags(self) -> tuple[str, ...]:
        """The tags of the ancestors' clades: one per ancestor, or format 1's one tag."""
        if self.format == 1:
            return (self.lineage_tag,)
        return tuple(a.tag for a in self.ancestors)

    def own_types(self) -> dict[str, frozenset[str]]:
        """Tag -> the organism types of its ancestors as placed (format 1: of all
        of them; empty where not known)."""
        if self.format == 1:
            return {self.lineage_tag: frozenset(a.type for a in self.ancestors if a.type)}
        return {a.tag: frozenset([a.type] if a.type else []) for a in self.ancestors}

    def clade_names(self) -> dict[str, str]:
        """Tag -> the name of its ancestor (format 1: the names joined by '+')."""
        if self.format == 1:
            return {self.lineage_tag: "+".join(a.file for a in self.ancestors)}
        return {a.tag: a.file for a in self.ancestors}

    @property
    def per_ancestor(self) -> bool:
        """Whether each ancestor's clade has a tag of its own (format 2)."""
        return self.format >= 2

    def reintroductions(self, last: int) -> list[int]:
        """Epochs 1+K, 1+2K, ... up to `last`, when the ancestors are placed again."""
        k = self.reintroduce
        return list(range(1 + k, last + 1, k)) if k > 0 else []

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


def epoch_of_name(name: str) -> int | None:
    """The epoch a (plain or packed) epoch file's name holds; None for other names."""
    match = EPOCH_FILE.fullmatch(name)
    if match is None or epoch_file_name(int(match.group(1))) + (match.group(2) or "") != name:
        return None
    return int(match.group(1))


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

    def table(self, replicate: int, table: "object") -> Path:
        """One of the tables beside stats.tsv (see tables.py), by its name."""
        return self.world(replicate) / table.name  # type: ignore[attr-defined]

    def checked(self, replicate: int) -> Path:
        """The row cache (see checked.py): a hidden name, apart from the tables."""
        return self.world(replicate) / ".checked.tsv"

    def failed(self, replicate: int) -> Path:
        return self.world(replicate) / "failed.txt"

    def replicate_lock(self, replicate: int) -> Path:
        return self.world(replicate) / LOCK_FILE

    def ancestor_paths(self, settings: Settings, replicate: int | None = None) -> list[Path]:
        """The ancestor copies, in replicate R's placing order when R is given."""
        ancestors = settings.ancestors if replicate is None else settings.placing_order(replicate)
        return [self.ancestors / a.file for a in ancestors]


def complete_epochs(layout: Layout, replicate: int) -> list[int]:
    """The epochs whose state file exists (plain or packed), in order. A state
    file gets its name only once its run has ended well, so these are the
    complete ones (with --keep, those kept)."""
    try:
        names = os.listdir(layout.world(replicate))
    except FileNotFoundError:
        return []
    return sorted({e for e in map(epoch_of_name, names) if e is not None})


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


def last_complete_epoch(layout: Layout, replicate: int) -> int:
    """The last complete epoch of a replicate, -1 when it has none."""
    epochs = complete_epochs(layout, replicate)
    return epochs[-1] if epochs else -1


def replicate_complete(layout: Layout, settings: Settings, replicate: int) -> bool:
    return last_complete_epoch(layout, replicate) >= settings.epochs


def settings_to_json(settings: Settings) -> str:
    data = asdict(settings)
    version = data.pop("format")
    data = {"format": version, **data}
    data["grid"] = list(settings.grid)
    if version == 1:
        del data["keep"]
        del data["alternate"]
        for a in data["ancestors"]:
            del a["tag"]
            del a["type"]
    else:
        del data["lineage_tag"]
    return json.dumps(data, indent=2) + "\n"


def settings_from_json(text: str) -> Settings:
    try:
        return _settings_from(json.loads(text))
    except KeyError as error:
        raise ValueError(f'no "{error.args[0]}"') from None


def _settings_from(data: object) -> Settings:
    if not isinstance(data, dict):
        raise ValueError("not a JSON object")
    version = data.get("format")
    if version not in FORMATS:
        raise ValueError(f"format {version!r} is not one this program knows "
                         f"({', '.join(map(str, FORMATS))}); a newer Sabrel may read it")
    ancestors = tuple(
        Ancestor(str(a["file"]), str(a["sha256"]), str(a.get("source", "")),
                 str(a["tag"]) if version == 2 else "", str(a.get("type", "")))
        for a in data["ancestors"]
    )
    numbers = {}
    keys = (("epochs", 1), ("free", 0), ("seed", 1), ("replicates", 1), ("reintroduce", 0)) \
        + ((("keep", 1),) if version == 2 else ())
    for key, low in keys:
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
        if version == 2 and not TAG.fullmatch(a.tag):
            raise ValueError(f"the tag {a.tag!r} of {a.file} is not 32 hex digits")
    lineage = str(data["lineage_tag"]) if version == 1 else ""
    if version == 1 and not TAG.fullmatch(lineage):
        raise ValueError(f"lineage_tag {lineage!r} is not 32 hex digits")
    alternate = data.get("alternate", False) if version == 2 else False
    if not isinstance(alternate, bool):
        raise ValueError("alternate is not true or false")
    return Settings(ancestors=ancestors, grid=tuple(grid), lineage_tag=lineage, format=version,
                    alternate=alternate, **numbers)


def load_settings(layout: Layout) -> Settings:
    try:
        settings = settings_from_json(layout.settings.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise ExperimentError(f"{layout.root} is not an experiment (no {SETTINGS_FILE})") from None
    except IsADirectoryError:
        raise ExperimentError(f"{layout.settings} is a folder, not the settings file") from None
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError) as error:
        raise ExperimentError(f"{layout.settings} cannot be read: {error}") from None
    check_size(settings, layout.settings)
    return settings


def check_size(settings: Settings, path: Path) -> None:
    """Refuses a declared size no real experiment has, saying why."""
    if settings.replicates > MAX_REPLICATES:
        raise ExperimentError(
            f"{path} declares {settings.replicates:,} replicates, more than the "
            f"{MAX_REPLICATES:,} any experiment may have (is the file damaged?)")
    if settings.epochs > MAX_EPOCHS:
        raise ExperimentError(
            f"{path} declares {settings.epochs:,} epochs, more than the {MAX_EPOCHS:,} any "
            "experiment may have (is the file damaged?)")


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
