"""The ancestor trial: does a lineage live in a world of its own?

One world per seed: a new world from sabrel-genesis, one run with the
ancestor, then runs with no warriors, each continuing the last. The lineage
is the cells whose tag is the digest on epoch 1's listing seal line; its
slices are its tagged cells holding privilege; a birth is a cell that was
blank at the end of one epoch and belongs to the lineage at the end of the
next.

The floors say in how many worlds a lineage must show that it lives:
  turnover  at least 50 lineage slices in the last epoch and births in the
            last ten epochs (4 worlds of 5)
  growth    at least 50 lineage slices in the last epoch and more tagged
            cells in the world than at epoch 1 (4 worlds of 5)
  reach     the lineage occupies more cores in the last epoch than at
            epoch 1 (3 worlds of 5)
"""
from __future__ import annotations

import math
import os
import signal
import subprocess
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Sequence

from ..files.statefile import SavedWorld, read_world
from ..files.worldstats import WorldFigures, births, world_figures

LATE_WINDOW = 10  # births are summed over the last ten epochs
MIN_SLICES = 50


class TrialError(RuntimeError):
    """A program of the trial failed, or its output cannot be used."""


@dataclass(frozen=True)
class EpochFigures:
    epoch: int
    figures: WorldFigures
    births: int  # births since the previous epoch (0 for epochs 0 and 1)


@dataclass(frozen=True)
class SeedResult:
    seed: int
    series: tuple[EpochFigures, ...]  # epochs 0 … last

    @property
    def first(self) -> WorldFigures:
        return self.series[1].figures

    @property
    def last(self) -> WorldFigures:
        return self.series[-1].figures

    @property
    def late_births(self) -> int:
        """Births in the last LATE_WINDOW epochs (epochs 41–50 of 50)."""
        end = self.series[-1].epoch
        return sum(e.births for e in self.series if e.epoch > end - LATE_WINDOW)


@dataclass(frozen=True)
class Floor:
    name: str
    share: float  # the share of worlds that must pass (4 of 5 = 0.8)
    test: Callable[[SeedResult], bool]
    text: str

    def required(self, worlds: int) -> int:
        return math.ceil(round(self.share * worlds, 9))


def _turnover(r: SeedResult) -> bool:
    return r.last.lineage_slices >= MIN_SLICES and r.late_births > 0


def _growth(r: SeedResult) -> bool:
    return r.last.lineage_slices >= MIN_SLICES and r.last.tagged_cells > r.first.tagged_cells


def _reach(r: SeedResult) -> bool:
    return r.last.lineage_cores > r.first.lineage_cores


FLOORS: dict[str, Floor] = {
    f.name: f
    for f in (
        Floor("turnover", 4 / 5, _turnover,
              f"at least {MIN_SLICES} lineage slices at the end and births in the last {LATE_WINDOW} epochs"),
        Floor("growth", 4 / 5, _growth,
              f"at least {MIN_SLICES} lineage slices at the end and more tagged cells than at epoch 1"),
        Floor("reach", 3 / 5, _reach, "more lineage cores at the end than at epoch 1"),
    )
}


@dataclass(frozen=True)
class Verdict:
    floor: Floor
    passed: int  # worlds that pass
    worlds: int

    @property
    def required(self) -> int:
        return self.floor.required(self.worlds)

    @property
    def holds(self) -> bool:
        return self.worlds > 0 and self.passed >= self.required


def verdict(floor: Floor, results: Iterable[SeedResult]) -> Verdict:
    results = list(results)
    return Verdict(floor, sum(floor.test(r) for r in results), len(results))


def series_of(worlds: Sequence[SavedWorld]) -> tuple[EpochFigures, ...]:
    """Figures of epochs 0 … n; the lineage tag comes from epoch 1's listing."""
    if len(worlds) < 2:
        raise TrialError("a trial needs the genesis world and at least epoch 1")
    tag = worlds[1].listing_tag
    if tag is None:
        raise TrialError("epoch 1 carries no warrior listing, so there is no lineage tag")
    out = []
    for epoch, world in enumerate(worlds):
        born = births(worlds[epoch - 1], world, tag) if epoch >= 2 else 0
        out.append(EpochFigures(epoch, world_figures(world, tag), born))
    return tuple(out)


def seed_result(seed: int, paths: Sequence[Path]) -> SeedResult:
    return SeedResult(seed, series_of([read_world(p) for p in paths]))


class Runner:
    """Runs the programs of a trial; stop() ends every child still running
    (sabrel ignores SIGINT, so an interrupted trial must end them itself)."""

    def __init__(self, bin_dir: Path):
        self.sabrel = str((bin_dir / "sabrel").resolve())
        self.genesis = str((bin_dir / "sabrel-genesis").resolve())
        self._children: set[subprocess.Popen] = set()
        self._lock = threading.Lock()
        self._stopped = False

    def stop(self) -> None:
        with self._lock:
            self._stopped = True
            children = list(self._children)
        for child in children:
            try:
                child.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass
        for child in children:
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def run(self, command: list[str], output: Path) -> None:
        """One program with its standard output into a file, written whole
        or not at all."""
        partial = output.with_name(output.name + ".part")
        try:
            with open(partial, "wb") as out:
                with self._lock:
                    if self._stopped:
                        raise TrialError("the trial was stopped")
                    child = subprocess.Popen(command, stdout=out, stderr=subprocess.PIPE)
                    self._children.add(child)
                try:
                    _, err = child.communicate()
                finally:
                    with self._lock:
                        self._children.discard(child)
            if child.returncode != 0:
                message = err.decode(errors="replace").strip()
                raise TrialError(f"{Path(command[0]).name} ended with status {child.returncode}"
                                 + (f": {message}" if message else ""))
            os.replace(partial, output)
        finally:
            partial.unlink(missing_ok=True)

    def world(self, ancestor: Path, free: int, seed: int, epochs: int, grid: str | None,
              folder: Path, progress: Callable[[int], None] | None = None) -> list[Path]:
        """Epoch files 0 … epochs of one world in folder (which must exist)."""
        genesis = [self.genesis, "--free", str(free), "--seed", str(seed)]
        if grid:
            genesis += ["--grid", grid]
        paths = [folder / f"epoch-{e:04d}.state" for e in range(epochs + 1)]
        self.run(genesis, paths[0])
        for e in range(1, epochs + 1):
            command = [self.sabrel, "-@", str(paths[e - 1].resolve())]
            if e == 1:
                command.append(str(ancestor.resolve()))
            self.run(command, paths[e])
            if progress:
                progress(e)
        return paths


def parse_seeds(text: str) -> list[int]:
    """"1-5", "3", "1,4,9" or "1-3,7" to a list of seeds."""
    seeds: list[int] = []
    for part in text.split(","):
        part = part.strip()
        try:
            if "-" in part:
                low, high = (int(v) for v in part.split("-", 1))
                if low > high:
                    raise ValueError
                seeds.extend(range(low, high + 1))
            else:
                seeds.append(int(part))
        except ValueError:
            raise ValueError(f"bad seed list {text!r}: use forms like 1-5, 3 or 1,4,9") from None
    if any(s < 1 or s > 2147483647 for s in seeds):
        raise ValueError(f"bad seed list {text!r}: seeds lie in 1 … 2147483647")
    if len(set(seeds)) != len(seeds):
        raise ValueError(f"bad seed list {text!r}: a seed is named twice")
    return seeds


def parse_grid(text: str) -> str:
    """"X,Y,Z" with X+Y+Z at most 11, as sabrel-genesis takes it."""
    parts = text.split(",")
    try:
        values = [int(p) for p in parts]
    except ValueError:
        values = []
    if len(values) != 3 or min(values) < 0 or sum(values) > 11:
        raise ValueError(f"bad grid {text!r}: three whole numbers X,Y,Z, each 0 or more, X+Y+Z at most 11")
    return ",".join(str(v) for v in values)
