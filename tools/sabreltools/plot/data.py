"""What the pictures of an experiment need, read from its folder.

Everything drawn over all replicates comes from the replicates' tables:
stats.tsv, and in a format-2 folder organisms.tsv and lineages.tsv. Saved
worlds are read only where no table holds what a picture shows:
- the maps: a few epochs of the replicates shown one by one;
- format 1: the number of programs of each epoch (for the share of the most
  frequent genotype), counted from the lengths of the cells' lines, and the
  census of up to SAMPLED_EPOCHS epochs of each replicate shown one by one
  (for the genotype abundance picture).
Those figures are kept in DIR/plots/cache.json, keyed by each epoch file's
size and modification time: a count per epoch, the genotype counts of the
sampled epochs and the program text of the genotypes the pictures name.

A saved world that cannot be read is left out with a warning that names it.
"""
from __future__ import annotations

import json
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..files.census import Census, CensusError, parse_census, take_census, write_meta
from ..files.epochs import epoch_files, keeps
from ..files.folder import ExperimentError, Layout, Settings, load_settings, replicates_on_disk
from ..files.programs import ProgramsError, find_programs
from ..files.statsfile import StatsError, StatsRow, read_stats
from ..files.tables import (ABUNDANCE, LINEAGES, ORGANISMS, TYPES, AbundanceRow, LineageRow,
                            OrganismsRow, TableError, TypeRow)
from .dominant import Dominant, dominant_of, stored_founders
from .failures import Ending, ending
from .worlds import EpochFileError, count_programs, load_world, read_bytes

CACHE_VERSION = 2
SHOWN_REPLICATES = 3  # replicates drawn one by one, unless chosen
MAX_SHOWN = 12  # chosen: more would make pictures no page shows
SAMPLED_EPOCHS = 120  # census'd epochs of a shown replicate, at most (format 1)


@dataclass
class Replicate:
    number: int
    folder: Path
    epoch_files: dict[int, Path]  # the epoch files present, by epoch
    stats: list[StatsRow]  # stats.tsv
    failure: str | None  # failed.txt, when present
    programs: dict[int, int] = field(default_factory=dict)  # programs in each epoch's world
    organisms: list[OrganismsRow] = field(default_factory=list)  # format 2
    lineages: list[LineageRow] = field(default_factory=list)  # format 2
    types: list[TypeRow] = field(default_factory=list)  # format 2, replicates shown
    abundance: list[AbundanceRow] = field(default_factory=list)  # format 2, replicates shown
    genotypes: dict[int, dict[str, int]] = field(default_factory=dict)  # sampled epochs (format 1)
    dominant: Dominant | None = None  # format 2: the final dominant organism type
    ending: Ending | None = None  # why its run failed, when it did

    @property
    def last_epoch(self) -> int:
        """The last epoch with a stats row; -1 when none."""
        return self.stats[-1].epoch if self.stats else -1


@dataclass
class Experiment:
    layout: Layout
    settings: Settings
    settings_text: dict  # experiment.json as written, for people to read
    replicates: list[Replicate]  # those with a folder on disk, in order
    shown: list[int]  # the replicates drawn one by one
    programs: dict[str, list[str]] = field(default_factory=dict)  # digest -> genotype lines
    warnings: list[str] = field(default_factory=list)

    def replicate(self, number: int) -> Replicate:
        return next(r for r in self.replicates if r.number == number)

    @property
    def last_epoch(self) -> int:
        return max((r.last_epoch for r in self.replicates), default=-1)


def find_sabrel(bin_dir: Path | None) -> Path:
    """sabrel, found as sabrel-evolve finds it: --bin, else PATH, else build/."""
    try:
        return find_programs(bin_dir).sabrel
    except ProgramsError as error:
        raise ExperimentError(str(error)) from None


def census_of_worlds(sabrel: Path, worlds: list[Path]) -> Census:
    """The census of saved worlds, plain or compressed, in one run of sabrel."""
    with tempfile.TemporaryDirectory(prefix="sabrel-plot-") as tmp:
        meta = Path(tmp) / "worlds.meta"
        if any(w.suffix == ".zst" for w in worlds):
            plain = []
            for k, w in enumerate(worlds):
                plain.append(Path(tmp) / f"{k}.state")
                plain[-1].write_bytes(read_bytes(w))
            worlds = plain
        write_meta(worlds, meta)
        return parse_census(take_census(sabrel, meta.resolve()))


def sample_epochs(epochs: list[int], most: int = SAMPLED_EPOCHS) -> list[int]:
    """At most `most` of the epochs, evenly spread, the first and last always."""
    if len(epochs) <= most:
        return list(epochs)
    step = (len(epochs) - 1) / (most - 1)
    return sorted({epochs[round(k * step)] for k in range(most)})


class ShowError(ExperimentError):
    """--show names replicates that cannot be drawn: a bad argument."""


def choose_shown(on_disk: list[int], asked: list[int] | None, started: list[int] | None = None) -> list[int]:
    """The replicates drawn one by one: those asked for, else the first few
    that have an epoch (started); replicates differ only in their seed, so
    the first are as good as any."""
    if asked is None:
        return (started or on_disk)[:SHOWN_REPLICATES]
    asked = list(dict.fromkeys(asked))
    if len(asked) > MAX_SHOWN:
        raise ShowError(f"--show names {len(asked)} replicates; at most {MAX_SHOWN} are drawn "
                              "one by one (every replicate is in the time series)")
    missing = [r for r in asked if r not in on_disk]
    if missing:
        raise ShowError(f"--show: no replicate {', '.join(map(str, missing))} in this folder "
                              f"(replicates present: {_ranges(on_disk) or 'none'})")
    return asked


def _ranges(numbers: list[int]) -> str:
    parts, start = [], None
    for k, n in enumerate(numbers):
        if start is None:
            start = n
        if k + 1 == len(numbers) or numbers[k + 1] != n + 1:
            parts.append(str(start) if start == n else f"{start}–{n}")
            start = None
    return ", ".join(parts)


def _stamp(path: Path) -> list[int]:
    st = path.stat()
    return [st.st_size, st.st_mtime_ns]


def load_cache(path: Path | None) -> dict:
    empty = {"version": CACHE_VERSION, "programs": {}, "genotypes": {}, "programs_text": {}}
    if path is None:
        return empty
    try:
        cache = json.loads(path.read_text())
    except (OSError, ValueError):
        return empty
    if not isinstance(cache, dict) or cache.get("version") != CACHE_VERSION:
        return empty
    return cache


def save_cache(path: Path, cache: dict) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(path.name + ".partial")
    partial.write_text(json.dumps(cache, separators=(",", ":")))
    partial.replace(path)


class _Reader:
    """Reads one experiment, its cache and the warnings it meets."""

    def __init__(self, layout: Layout, cache: dict, sabrel: Callable[[], Path],
                 progress: Callable[[int, int], None] | None) -> None:
        self.layout, self.cache, self.sabrel, self.progress = layout, cache, sabrel, progress
        self.warnings: list[str] = []
        self.new: dict = {"version": CACHE_VERSION, "programs": {}, "genotypes": {}, "programs_text": {}}

    def key(self, path: Path) -> str:
        return f"{path.parent.name}/{path.name}"

    def programs_of(self, path: Path) -> int | None:
        key, stamp = self.key(path), _stamp(path)
        entry = self.cache["programs"].get(key)
        if entry and entry[:2] == stamp:
            count = entry[2]
        else:
            try:
                count = count_programs(path)
            except EpochFileError as error:
                self.warnings.append(error.left_out())
                return None
        self.new["programs"][key] = stamp + [count]
        return count

    def genotypes_of(self, path: Path) -> dict[str, int] | None:
        key, stamp = self.key(path), _stamp(path)
        entry = self.cache["genotypes"].get(key)
        if entry and entry["stamp"] == stamp:
            counts = entry["counts"]
        else:
            try:
                census = census_of_worlds(self.sabrel(), [path.resolve()])
            except (CensusError, EpochFileError) as error:
                self.warnings.append(f"{path}: no census ({error}); this epoch is left out of "
                                     "the abundance picture")
                return None
            counts = {d: g.frequency for d, g in census.genotypes.items()}
            for d, g in census.genotypes.items():
                self.cache["programs_text"].setdefault(d, g.program)
        self.new["genotypes"][key] = {"stamp": stamp, "counts": counts}
        return counts


def read_replicate(reader: _Reader, settings: Settings, number: int) -> Replicate:
    layout = reader.layout
    failed = layout.failed(number)
    failure = failed.read_text(errors="replace") if failed.is_file() else None
    try:
        stats = read_stats(layout.stats(number))
    except StatsError as error:
        reader.warnings.append(f"{error}; replicate {number} is left out of the time series")
        stats = []
    replicate = Replicate(number, layout.world(number), epoch_files(layout, number), stats, failure)
    last = max(replicate.epoch_files, default=-1)
    for epoch in range(last):
        if keeps(epoch, settings.keep) and epoch not in replicate.epoch_files:
            reader.warnings.append(
                f"{layout.state(number, epoch)} is missing, though later epochs are there; its "
                f"world is left out. sabrel-evolve {layout.root} --verify tells what to do")
    if settings.per_ancestor:
        folder = layout.world(number)
        try:
            replicate.organisms = ORGANISMS.read(folder / ORGANISMS.name)
            replicate.programs = {row.epoch: row.programs for row in replicate.organisms}
        except TableError as error:
            reader.warnings.append(f"{error}; replicate {number}'s organisms are left out")
        try:
            replicate.lineages = LINEAGES.read(folder / LINEAGES.name)
        except TableError as error:
            reader.warnings.append(f"{error}; replicate {number}'s lineages are left out")
    return replicate


class ExperimentReader:
    """Reads an experiment folder with the help of its cache, and keeps the
    cache up to date: read() first, then program_texts() for the genotypes a
    picture names, then save()."""

    def __init__(self, folder: Path, sabrel: Callable[[], Path] | Path,
                 cache_path: Path | None = None,
                 progress: Callable[[int, int], None] | None = None) -> None:
        self.layout = Layout(folder)
        self.cache_path = cache_path
        find = sabrel if callable(sabrel) else (lambda: sabrel)
        self.reader = _Reader(self.layout, load_cache(cache_path), find, progress)  # type: ignore[arg-type]

    def read(self, shown: list[int] | None = None) -> Experiment:
        """Everything the pictures need; shown: the replicates drawn one by
        one (default the first few)."""
        settings = load_settings(self.layout)
        settings_text = json.loads(self.layout.settings.read_text(encoding="utf-8"))
        on_disk = replicates_on_disk(self.layout, settings.replicates)
        replicates = [read_replicate(self.reader, settings, n) for n in on_disk]
        chosen = choose_shown(on_disk, shown, [r.number for r in replicates if r.epoch_files])
        if settings.per_ancestor:
            for r in replicates:
                read_type_tables(self.reader, r)
                r.dominant = replicate_dominant(self.reader, settings, r)
                if r.number not in chosen:  # only the replicates drawn keep their rows
                    r.types, r.abundance = [], []
        else:
            read_worlds(self.reader, replicates, chosen)
        names = settings.clade_names()
        for r in replicates:
            if r.failure is not None:
                r.ending = replicate_ending(r, names)
        return Experiment(self.layout, settings, settings_text, replicates, chosen,
                          dict(self.reader.cache["programs_text"]), self.reader.warnings)

    def program_texts(self, experiment: Experiment, digests: list[str]) -> dict[str, list[str]]:
        """The program text of these genotypes, taking the census of an epoch
        that holds one again when its text is not cached; the cache keeps the
        text of the genotypes asked for here only."""
        texts = experiment.programs
        for digest in digests:
            if digest in texts:
                continue
            for r in experiment.replicates:
                epoch = next((e for e, c in r.genotypes.items() if digest in c), None)
                if epoch is None:
                    continue
                try:
                    census = census_of_worlds(self.reader.sabrel(), [r.epoch_files[epoch].resolve()])
                except (CensusError, EpochFileError):
                    continue
                for d, g in census.genotypes.items():
                    texts.setdefault(d, g.program)
                break
        kept = self.reader.new["programs_text"]
        kept.update({d: texts[d] for d in digests if d in texts})
        return {d: texts.get(d, []) for d in digests}

    def save(self) -> None:
        if self.cache_path and self.reader.new != self.reader.cache:
            save_cache(self.cache_path, self.reader.new)


def _no_census() -> Path:
    raise ExperimentError("no census is taken here")


def read_shown_tables(folder: Path, shown: list[int] | None = None) -> Experiment:
    """The replicates drawn one by one, as read() reads them, with their
    tables and (format 2) their final dominant types, and no other
    replicate: what the Muller plot is made of, for other programs' pictures
    that colour types as it does. Reads no saved world and takes no census."""
    layout = Layout(folder)
    settings = load_settings(layout)
    on_disk = replicates_on_disk(layout, settings.replicates)
    chosen = choose_shown(on_disk, shown, [n for n in on_disk if epoch_files(layout, n)])
    reader = _Reader(layout, load_cache(None), _no_census, None)
    replicates = []
    for number in chosen:
        r = read_replicate(reader, settings, number)
        if settings.per_ancestor:
            read_type_tables(reader, r)
            r.dominant = replicate_dominant(reader, settings, r)
        replicates.append(r)
    return Experiment(layout, settings, {}, replicates, chosen, {}, reader.warnings)


def read_type_tables(reader: _Reader, r: Replicate) -> None:
    """Format 2: the organism types of a replicate shown and their abundance."""
    try:
        r.types = TYPES.read(r.folder / TYPES.name)
        r.abundance = ABUNDANCE.read(r.folder / ABUNDANCE.name)
    except TableError as error:
        reader.warnings.append(f"{error}; replicate {r.number}'s organism types are left out")
        r.types, r.abundance = [], []


def replicate_dominant(reader: _Reader, settings: Settings, r: Replicate) -> Dominant | None:
    """The final dominant type at the last epoch every table holds."""
    last = min(r.last_epoch, max((row.epoch for row in r.lineages), default=-1))
    try:
        return dominant_of(settings, r.number, r.types, r.abundance, last, stored_founders(settings, r.types))
    except ValueError as error:  # a genotype text types.tsv holds that cannot be read
        reader.warnings.append(f"{r.folder / TYPES.name}: {error}; replicate {r.number}'s dominant "
                               "type is not named")
        return None


def replicate_ending(r: Replicate, names: dict[str, str]) -> Ending:
    """Why the replicate's run failed, with its last saved world read for the
    programs that overflow the slice list."""
    world, epoch = None, None
    if r.epoch_files:
        epoch = max(r.epoch_files)
        try:
            world = load_world(r.epoch_files[epoch])
        except EpochFileError:
            world = None
    return ending(r.number, r.failure or "", world, epoch, names)


def read_experiment(folder: Path, sabrel: Callable[[], Path] | Path, cache_path: Path | None = None,
                    shown: list[int] | None = None) -> Experiment:
    """The experiment, the cache read and saved at once."""
    reader = ExperimentReader(folder, sabrel, cache_path)
    experiment = reader.read(shown)
    reader.save()
    return experiment


def read_worlds(reader: _Reader, replicates: list[Replicate], shown: list[int]) -> None:
    """Format 1: the programs of every epoch from epoch 1, and the genotype
    counts of sampled epochs of the shown replicates."""
    jobs = []
    for r in replicates:
        epochs = [e for e in r.epoch_files if e >= 1]
        jobs += [(r, e, "programs") for e in epochs]
        if r.number in shown:
            jobs += [(r, e, "genotypes") for e in sample_epochs(epochs)]
    for done, (r, epoch, what) in enumerate(jobs, 1):
        path = r.epoch_files[epoch]
        if what == "programs":
            count = reader.programs_of(path)
            if count is not None:
                r.programs[epoch] = count
        else:
            counts = reader.genotypes_of(path)
            if counts is not None:
                r.genotypes[epoch] = counts
        if reader.progress:
            reader.progress(done, len(jobs))


def print_progress(done: int, total: int) -> None:
    """One self-overwriting line on a terminal; nothing in a log."""
    if sys.stderr.isatty() and (done == total or done % 50 == 0):
        end = "\n" if done == total else ""
        print(f"\rreading epochs: {done}/{total}", end=end, file=sys.stderr, flush=True)
