"""What the pictures of an experiment need, read from its folder.

For every complete epoch of every replicate: the cells of each tag, the
largest privilege a cell holds, and the programs of each genotype (from a
census of that epoch's world, taken with sabrel). These are cached in
DIR/plots/cache.json, keyed by each epoch file's size and modification time,
so a second look at the same folder reads no world again.
"""
from __future__ import annotations

import json
import os
import re
import shutil
import sys
import tempfile
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from .census import Census, parse_census, take_census, write_meta
from .statefile import ends_with_final_seal, read_world

CACHE_VERSION = 1
STATS_COLUMNS = (
    "epoch tagged_cells slices cell_privilege free_pool cores lineage_cells "
    "lineage_slices genotypes top_genotype_count top_genotype cpu_seconds"
).split()
EPOCH_FILE = re.compile(r"epoch-(\d{4,})\.state")
WORLD_FOLDER = re.compile(r"world-(\d+)")


class ExperimentError(ValueError):
    """A folder that is not a readable experiment."""


@dataclass
class EpochData:
    epoch: int
    tags: dict[str, int]  # tagged cells of each tag
    max_privilege: int  # the most privilege one cell holds
    genotypes: dict[str, int]  # programs of each genotype digest
    listing_tag: str | None  # the tag of the warriors this epoch's run loaded

    @property
    def programs(self) -> int:
        return sum(self.genotypes.values())


@dataclass
class Replicate:
    number: int
    folder: Path
    epochs: list[EpochData]  # the complete epochs, from 0
    stats: list[dict[str, int | float | str]]  # stats.tsv rows
    failure: str | None  # failed.txt, when present


@dataclass
class Experiment:
    folder: Path
    settings: dict
    replicates: list[Replicate]
    programs: dict[str, list[str]] = field(default_factory=dict)  # digest -> genotype lines

    def tag_cells(self) -> Counter:
        total: Counter = Counter()
        for r in self.replicates:
            for e in r.epochs:
                total.update(e.tags)
        return total

    def max_privilege(self) -> int:
        return max((e.max_privilege for r in self.replicates for e in r.epochs), default=0)


def find_sabrel(bin_dir: Path | None) -> Path:
    """sabrel from --bin, else from PATH, else from the project's build folder."""
    if bin_dir is not None:
        candidate = Path(bin_dir) / "sabrel"
    else:
        found = shutil.which("sabrel")
        candidate = Path(found) if found else Path(__file__).resolve().parents[2] / "build" / "sabrel"
    if not (candidate.is_file() and os.access(candidate, os.X_OK)):
        raise ExperimentError(f"no sabrel program at {candidate} (build it, or name its folder with --bin)")
    return candidate.resolve()


def census_of_worlds(sabrel: Path, worlds: list[Path]) -> Census:
    with tempfile.TemporaryDirectory(prefix="sabrel-plot-") as tmp:
        meta = Path(tmp) / "worlds.meta"
        write_meta(worlds, meta)
        return parse_census(take_census(sabrel, meta.resolve()))


def read_settings(folder: Path) -> dict:
    path = folder / "experiment.json"
    try:
        settings = json.loads(path.read_text())
    except OSError as error:
        raise ExperimentError(f"{folder} is not an experiment folder: cannot read {path.name}: "
                              f"{error.strerror}") from None
    except ValueError as error:
        raise ExperimentError(f"{path}: not JSON: {error}") from None
    if not isinstance(settings, dict):
        raise ExperimentError(f"{path}: not a settings object")
    return settings


def read_stats(path: Path) -> list[dict[str, int | float | str]]:
    """The rows of a replicate's stats.tsv; none when it does not exist yet."""
    try:
        text = path.read_text()
    except FileNotFoundError:
        return []
    except OSError as error:
        raise ExperimentError(f"{path}: cannot read: {error.strerror}") from None
    lines = text.splitlines()
    if not lines or lines[0].split("\t") != STATS_COLUMNS:
        raise ExperimentError(f"{path}: not a stats table (its header is not {' '.join(STATS_COLUMNS)})")
    rows = []
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != len(STATS_COLUMNS):
            raise ExperimentError(f"{path} line {number}: {len(fields)} fields, not {len(STATS_COLUMNS)}")
        try:
            row: dict[str, int | float | str] = {}
            for name, value in zip(STATS_COLUMNS, fields):
                row[name] = value if name == "top_genotype" else (
                    float(value) if name == "cpu_seconds" else int(value))
        except ValueError:
            raise ExperimentError(f"{path} line {number}: not a stats row: {line!r}") from None
        rows.append(row)
    return rows


def epoch_files(world: Path) -> list[Path]:
    """The complete epochs of a replicate folder, 0, 1, 2 … without a hole;
    a file still being written ends the list."""
    numbered = {}
    for path in world.iterdir():
        m = EPOCH_FILE.fullmatch(path.name)
        if m:
            numbered[int(m.group(1))] = path
    files = []
    while len(files) in numbered and ends_with_final_seal(numbered[len(files)]):
        files.append(numbered[len(files)])
    return files


def replicate_folders(folder: Path) -> list[tuple[int, Path]]:
    found = []
    for path in folder.iterdir():
        m = WORLD_FOLDER.fullmatch(path.name)
        if m and path.is_dir():
            found.append((int(m.group(1)), path))
    return sorted(found)


def _stamp(path: Path) -> list[int]:
    st = path.stat()
    return [st.st_size, st.st_mtime_ns]


def epoch_data(path: Path, epoch: int, sabrel: Path, programs: dict[str, list[str]]) -> EpochData:
    world = read_world(path)
    tags = Counter(m.tag for m in world.molecules)
    census = census_of_worlds(sabrel, [path.resolve()])
    for digest, g in census.genotypes.items():
        programs.setdefault(digest, g.program)
    return EpochData(
        epoch,
        dict(tags),
        max((m.privilege for m in world.molecules), default=0),
        {d: g.frequency for d, g in census.genotypes.items()},
        world.listing_tag,
    )


def load_cache(path: Path) -> dict:
    try:
        cache = json.loads(path.read_text())
    except (OSError, ValueError):
        return {"version": CACHE_VERSION, "epochs": {}, "programs": {}}
    if not isinstance(cache, dict) or cache.get("version") != CACHE_VERSION:
        return {"version": CACHE_VERSION, "epochs": {}, "programs": {}}
    return cache


def save_cache(path: Path, cache: dict) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(path.name + ".partial")
    partial.write_text(json.dumps(cache))
    partial.replace(path)


def read_experiment(
    folder: Path,
    sabrel: Path,
    cache_path: Path | None = None,
    progress: Callable[[int, int], None] | None = None,
) -> Experiment:
    """Everything the pictures need; progress(done, total) after each epoch."""
    folder = Path(folder)
    settings = read_settings(folder)
    replicates = replicate_folders(folder)
    if not replicates:
        raise ExperimentError(f"{folder}: no replicate folder (world-0, world-1 …)")
    cache = load_cache(cache_path) if cache_path else {"epochs": {}, "programs": {}}
    old_epochs: dict = cache.get("epochs", {})
    programs: dict[str, list[str]] = cache.get("programs", {})
    new_epochs: dict = {}
    files = [(number, world, epoch_files(world)) for number, world in replicates]
    total = sum(len(f) for _, _, f in files)
    done = 0
    result = []
    for number, world, paths in files:
        epochs = []
        for epoch, path in enumerate(paths):
            key = f"{world.name}/{path.name}"
            stamp = _stamp(path)
            entry = old_epochs.get(key)
            if entry and entry.get("stamp") == stamp and all(d in programs for d in entry["genotypes"]):
                data = EpochData(epoch, entry["tags"], entry["max_privilege"], entry["genotypes"],
                                 entry["listing_tag"])
            else:
                data = epoch_data(path, epoch, sabrel, programs)
            new_epochs[key] = {"stamp": stamp, "tags": data.tags,
                               "max_privilege": data.max_privilege, "genotypes": data.genotypes,
                               "listing_tag": data.listing_tag}
            epochs.append(data)
            done += 1
            if progress:
                progress(done, total)
        failed = world / "failed.txt"
        failure = failed.read_text(errors="replace") if failed.is_file() else None
        result.append(Replicate(number, world, epochs, read_stats(world / "stats.tsv"), failure))
    used = {d for entry in new_epochs.values() for d in entry["genotypes"]}
    programs = {d: p for d, p in programs.items() if d in used}
    if cache_path and (new_epochs != old_epochs or cache.get("version") != CACHE_VERSION):
        save_cache(cache_path, {"version": CACHE_VERSION, "epochs": new_epochs, "programs": programs})
    return Experiment(folder, settings, result, programs)


def print_progress(done: int, total: int) -> None:
    """One self-overwriting line on a terminal; nothing in a log."""
    if sys.stderr.isatty():
        end = "\n" if done == total else ""
        print(f"\rreading epochs: {done}/{total}", end=end, file=sys.stderr, flush=True)
