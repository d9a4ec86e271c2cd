"""What the pictures of an experiment need, read from its folder.

For every complete epoch of every replicate: the cells of each tag, the
largest privilege a cell holds, and the programs of each genotype (from a
census of that epoch's world, taken with sabrel). These are cached in
DIR/plots/cache.json, keyed by each epoch file's size and modification time,
so a second look at the same folder reads no world again.
"""
from __future__ import annotations

import json
import sys
import tempfile
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..files.census import Census, CensusError, parse_census, take_census, write_meta
from ..files.folder import ExperimentError, Layout, Settings, complete_epochs, load_settings
from ..files.programs import ProgramsError, find_programs
from ..files.sealed import read_sealed
from ..files.statefile import StateFileError, ends_with_final_seal, read_world
from ..files.statsfile import StatsError, StatsRow, read_stats

CACHE_VERSION = 1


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
    paths: list[Path]  # the complete epochs' state files, from epoch 0
    epochs: list[EpochData]  # what they hold
    stats: list[StatsRow]  # stats.tsv
    failure: str | None  # failed.txt, when present


@dataclass
class Experiment:
    layout: Layout
    settings: Settings
    settings_text: dict  # experiment.json as written, for people to read
    replicates: list[Replicate]
    programs: dict[str, list[str]] = field(default_factory=dict)  # digest -> genotype lines
    problems: list[str] = field(default_factory=list)  # damaged or missing epoch files, named

    def tag_cells(self) -> Counter:
        total: Counter = Counter()
        for r in self.replicates:
            for e in r.epochs:
                total.update(e.tags)
        return total

    def max_privilege(self) -> int:
        return max((e.max_privilege for r in self.replicates for e in r.epochs), default=0)


def find_sabrel(bin_dir: Path | None) -> Path:
    """sabrel, found as sabrel-evolve finds it: --bin, else PATH, else build/."""
    try:
        return find_programs(bin_dir).sabrel
    except ProgramsError as error:
        raise ExperimentError(str(error)) from None


def census_of_worlds(sabrel: Path, worlds: list[Path]) -> Census:
    with tempfile.TemporaryDirectory(prefix="sabrel-plot-") as tmp:
        meta = Path(tmp) / "worlds.meta"
        write_meta(worlds, meta)
        return parse_census(take_census(sabrel, meta.resolve()))


def epoch_files(layout: Layout, replicate: int) -> list[Path]:
    """The complete epochs of a replicate, 0, 1, 2 … up to the first hole
    or the first file that does not end with its final seal."""
    files: list[Path] = []
    for epoch in complete_epochs(layout, replicate):
        path = layout.state(replicate, epoch)
        if epoch != len(files) or not ends_with_final_seal(path):
            break
        files.append(path)
    return files


def unread_epoch(layout: Layout, replicate: int, shown: int, why: str | None = None
                 ) -> str | None:
    """What keeps the epochs of a replicate after the first `shown` out of
    the pictures: a file missing, cut short or damaged (`why`); None when
    there are no more epochs."""
    later = [e for e in complete_epochs(layout, replicate) if e >= shown]
    if not later and why is None:
        return None
    path = layout.state(replicate, shown)
    if why is None:
        why = "is missing" if later[0] != shown else "is cut short (no final seal line)"
    drawn = f"epochs 0-{shown - 1}" if shown else "no epoch"
    return (f"{path}: {why}; the pictures show {drawn} of world-{replicate}. "
            f"sabrel-evolve {layout.root} --verify tells what to do")


def damage(path: Path, error: Exception) -> str:
    """Why an epoch file could not be read, when the file itself is at
    fault; else the error goes on (a census program that fails, say)."""
    try:
        sealed = read_sealed(path.read_bytes())
    except OSError as failure:
        return f"cannot be read ({failure.strerror})"
    if sealed.sound and isinstance(error, CensusError):
        raise CensusError(f"{path}: {error}") from None
    return "is damaged (" + "; ".join(sealed.problems or (str(error).splitlines()[0],)) + ")"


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
    layout = Layout(folder)
    settings = load_settings(layout)
    settings_text = json.loads(layout.settings.read_text(encoding="utf-8"))
    cache = load_cache(cache_path) if cache_path else {"epochs": {}, "programs": {}}
    old_epochs: dict = cache.get("epochs", {})
    programs: dict[str, list[str]] = cache.get("programs", {})
    new_epochs: dict = {}
    files = [epoch_files(layout, r) for r in range(settings.replicates)]
    total = sum(len(f) for f in files)
    done = 0
    result = []
    problems = []
    for number, paths in enumerate(files):
        epochs = []
        why = None
        for epoch, path in enumerate(paths):
            key = f"{path.parent.name}/{path.name}"
            stamp = _stamp(path)
            entry = old_epochs.get(key)
            if entry and entry.get("stamp") == stamp and all(d in programs for d in entry["genotypes"]):
                data = EpochData(epoch, entry["tags"], entry["max_privilege"], entry["genotypes"],
                                 entry["listing_tag"])
            else:
                try:
                    data = epoch_data(path, epoch, sabrel, programs)
                except (StateFileError, CensusError) as error:
                    why = damage(path, error)
                    paths = paths[:epoch]
                    break
            new_epochs[key] = {"stamp": stamp, "tags": data.tags,
                               "max_privilege": data.max_privilege, "genotypes": data.genotypes,
                               "listing_tag": data.listing_tag}
            epochs.append(data)
            done += 1
            if progress:
                progress(done, total)
        problem = unread_epoch(layout, number, len(epochs), why)
        if problem:
            problems.append(problem)
        failed = layout.failed(number)
        failure = failed.read_text(errors="replace") if failed.is_file() else None
        try:
            stats = read_stats(layout.stats(number))
        except StatsError as error:
            raise ExperimentError(str(error)) from None
        result.append(Replicate(number, layout.world(number), paths, epochs, stats, failure))
    used = {d for entry in new_epochs.values() for d in entry["genotypes"]}
    programs = {d: p for d, p in programs.items() if d in used}
    if cache_path and (new_epochs != old_epochs or cache.get("version") != CACHE_VERSION):
        save_cache(cache_path, {"version": CACHE_VERSION, "epochs": new_epochs, "programs": programs})
    return Experiment(layout, settings, settings_text, result, programs, problems)


def print_progress(done: int, total: int) -> None:
    """One self-overwriting line on a terminal; nothing in a log."""
    if sys.stderr.isatty():
        end = "\n" if done == total else ""
        print(f"\rreading epochs: {done}/{total}", end=end, file=sys.stderr, flush=True)
