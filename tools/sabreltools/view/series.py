"""A replicate's series over the epochs, from its tables, for the charts under
the world.

From organisms.tsv: organisms, living organisms and types of the whole world;
from lineages.tsv, per ancestor: its clade's organisms, living organisms and
types; from types.tsv: each type's clade, length and first epoch; from
abundance.tsv: each type's organisms and living organisms per epoch. The
tables hold every epoch, kept or not. A living count the table does not hold
(a table written before the living columns, or "-") is taken from the saved
world of that epoch where there is one (`fill_from_worlds`), else left out;
so are all counts of an epoch no table holds (format 1 keeps no tables).
"""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from ..files.tables import ABUNDANCE, LINEAGES, ORGANISMS, TYPES, TableError
from .world import ViewWorld


class SeriesError(ValueError):
    """A table that cannot be read; the message names it."""


@dataclass
class Line:
    """One chart line: a value per epoch."""

    organisms: dict[int, int] = field(default_factory=dict)
    living: dict[int, int] = field(default_factory=dict)
    types: dict[int, int] = field(default_factory=dict)


@dataclass
class TypeInfo:
    clade: str
    length: int
    first_epoch: int
    organisms: dict[int, int] = field(default_factory=dict)
    living: dict[int, int] = field(default_factory=dict)


@dataclass
class ReplicateSeries:
    total: Line
    clades: dict[str, Line]  # by ancestor file, in the experiment's order
    types: dict[str, TypeInfo]  # by type id, in types.tsv's order
    unrecorded: set[int] = field(default_factory=set)  # epochs whose living counts no table holds
    from_worlds: set[int] = field(default_factory=set)  # of them, those counted in saved worlds
    whole_from_worlds: set[int] = field(default_factory=set)  # epochs no table holds, counted so


def read_series(world: Path, ancestors: list[str]) -> ReplicateSeries:
    """The series of the replicate whose folder is `world`."""
    try:
        organisms = ORGANISMS.read(world / ORGANISMS.name)
        lineages = LINEAGES.read(world / LINEAGES.name)
        types = TYPES.read(world / TYPES.name)
        abundance = ABUNDANCE.read(world / ABUNDANCE.name)
    except TableError as error:
        raise SeriesError(str(error)) from None
    found = ReplicateSeries(Line(), {name: Line() for name in ancestors}, {})
    for row in organisms:
        found.total.organisms[row.epoch] = row.organisms
        found.total.types[row.epoch] = row.types
        if row.living is None:
            found.unrecorded.add(row.epoch)
        else:
            found.total.living[row.epoch] = row.living
    for row in lineages:
        line = found.clades.setdefault(row.ancestor, Line())
        line.organisms[row.epoch] = row.organisms
        line.types[row.epoch] = row.types
        if row.living is not None:
            line.living[row.epoch] = row.living
    for t in types:
        found.types[t.type] = TypeInfo(t.ancestor, t.length, t.first_epoch)
    for row in abundance:
        info = found.types.setdefault(row.type, TypeInfo("-", 0, row.epoch))
        info.organisms[row.epoch] = row.organisms
        if row.living is not None:
            info.living[row.epoch] = row.living
    return found


@dataclass(frozen=True)
class WorldCounts:
    """The runs of one saved world, counted as the tables count them: per
    clade (the clade of the tag most of a run's cells carry) and in all,
    (organisms, living organisms, distinct types); and each type's living."""

    total: tuple[int, int, int]
    clades: dict[str, tuple[int, int, int]]
    type_living: dict[str, int]


def count_world(world: ViewWorld, names: dict[str, str]) -> WorldCounts:
    """names: tag -> clade (ancestor file); other tags count as "-"."""
    organisms: dict[str, int] = {}
    living: dict[str, int] = {}
    types: dict[str, set[int]] = {}
    type_living: dict[str, int] = {}
    for run in world.runs:
        if run.type < 0:
            continue
        clade = names.get(world.tags[run.tag], "-")
        organisms[clade] = organisms.get(clade, 0) + 1
        types.setdefault(clade, set()).add(run.type)
        if run.slices > 0:
            living[clade] = living.get(clade, 0) + 1
            type_id = world.types[run.type]
            type_living[type_id] = type_living.get(type_id, 0) + 1
    clades = {c: (organisms[c], living.get(c, 0), len(types[c])) for c in organisms}
    total = (sum(organisms.values()), sum(living.values()), len(world.types))
    return WorldCounts(total, clades, type_living)


def fill_from_worlds(series: ReplicateSeries, counted: dict[int, WorldCounts]) -> None:
    """What the tables do not hold, from the saved worlds' own counts: the
    living of the epochs whose rows have no living columns, and every count of
    the epochs without a row (a folder of format 1 keeps no tables)."""
    for epoch in sorted(counted):
        found = counted[epoch]
        whole = epoch not in series.total.organisms
        if not whole and epoch not in series.unrecorded:
            continue
        lines = [(series.total, found.total)] + [
            (series.clades.setdefault(c, Line()), found.clades.get(c, (0, 0, 0)))
            for c in set(series.clades) | set(found.clades)]
        for line, (organisms, living, types) in lines:
            line.living[epoch] = living
            if whole:
                line.organisms[epoch], line.types[epoch] = organisms, types
        for type_id, n in found.type_living.items():
            if type_id in series.types:
                series.types[type_id].living[epoch] = n
        (series.whole_from_worlds if whole else series.from_worlds).add(epoch)


def as_json(series: ReplicateSeries) -> dict:
    """What the page draws: per line its [epoch, value] pairs in order."""
    def pairs(values: dict[int, int]) -> list[list[int]]:
        return [[e, v] for e, v in sorted(values.items())]

    def line(line: Line) -> dict:
        return {"organisms": pairs(line.organisms), "living": pairs(line.living),
                "types": pairs(line.types)}

    missing = len(series.unrecorded - series.from_worlds)
    parts = []
    if series.total.organisms.keys() - series.whole_from_worlds or not series.whole_from_worlds:
        parts.append("the tables")
    if series.from_worlds:
        parts.append(f"for {len(series.from_worlds)} epochs whose table rows predate the living "
                     "columns, the saved worlds")
    if series.whole_from_worlds:
        parts.append(f"for {len(series.whole_from_worlds)} epochs no table holds (a folder of "
                     "format 1 keeps none), every count from the saved worlds")
    if missing:
        parts.append(f"{missing} epochs without a readable saved world have no living count")
    source = "; ".join(parts)
    return {
        "total": line(series.total),
        "clades": {name: line(v) for name, v in series.clades.items()},
        "types": {t: {"clade": i.clade, "length": i.length, "first_epoch": i.first_epoch,
                      "organisms": pairs(i.organisms), "living": pairs(i.living)}
                  for t, i in series.types.items()},
        "living_from": source,
    }
