"""A replicate's series over the epochs, from its tables, for the charts under
the world.

From organisms.tsv: organisms, living organisms and types of the whole world;
from lineages.tsv, per ancestor: its clade's organisms, living organisms and
types; from types.tsv: each type's clade, length and first epoch; from
abundance.tsv: each type's organisms and living organisms per epoch. The
tables hold every epoch, kept or not. A living count the table does not hold
(a table written before the living columns, or "-") is taken from the saved
world of that epoch where there is one (`living_from`), else left out.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from ..files.tables import ABUNDANCE, LINEAGES, ORGANISMS, TYPES, TableError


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


def living_from(series: ReplicateSeries, counted: dict[int, dict]) -> None:
    """Fills the living counts the tables do not hold from the saved worlds'
    own: `counted` maps an epoch to the living organisms of the world
    (`living`), of each clade (`clades`) and of each type (`types`)."""
    for epoch in sorted(series.unrecorded & set(counted)):
        found = counted[epoch]
        series.total.living[epoch] = found["living"]
        for clade, line in series.clades.items():
            line.living[epoch] = found["clades"].get(clade, 0)
        for type_id, n in found["types"].items():
            if type_id in series.types:
                series.types[type_id].living[epoch] = n
        series.from_worlds.add(epoch)


def as_json(series: ReplicateSeries) -> dict:
    """What the page draws: per line its [epoch, value] pairs in order."""
    def pairs(values: dict[int, int]) -> list[list[int]]:
        return [[e, v] for e, v in sorted(values.items())]

    def line(line: Line) -> dict:
        return {"organisms": pairs(line.organisms), "living": pairs(line.living),
                "types": pairs(line.types)}

    missing = len(series.unrecorded - series.from_worlds)
    if not series.unrecorded:
        source = "the tables"
    elif not series.from_worlds:
        source = f"the tables; {missing} epochs recorded none"
    else:
        source = (f"the tables, and for {len(series.from_worlds)} epochs written before the tables "
                  "held them, the saved worlds" + (f" ({missing} epochs without a readable saved "
                                                   "world have none)" if missing else ""))
    return {
        "total": line(series.total),
        "clades": {name: line(v) for name, v in series.clades.items()},
        "types": {t: {"clade": i.clade, "length": i.length, "first_epoch": i.first_epoch,
                      "organisms": pairs(i.organisms), "living": pairs(i.living)}
                  for t, i in series.types.items()},
        "living_from": source,
    }
