"""A replicate's series over the epochs, from its tables, for the charts under
the world.

The tables are read by the names in their header line, so that columns added
after the ones used here change nothing: organisms.tsv (organisms, types, and
`living` where the table has it), lineages.tsv (per ancestor: organisms,
types, `living`), types.tsv (each type's clade, length and first epoch) and
abundance.tsv (organisms of each type in each epoch, and `living`). Tables
without a `living` column (experiments written before it) leave those series
to the counts of the saved worlds the view reads itself (see `living_from`).
A last line without its newline is still being written and is left out.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path


class SeriesError(ValueError):
    """A table that cannot be read; the message names it."""


def read_columns(path: Path) -> list[dict[str, str]]:
    """The rows of a tab-separated table with a header line, by column name;
    none when the file is missing."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    except (OSError, UnicodeDecodeError) as error:
        raise SeriesError(f"{path}: cannot be read: {error}") from None
    lines = text.split("\n")
    lines.pop()  # empty after the last newline, or a line still being written
    if not lines:
        return []
    names = lines[0].split("\t")
    rows = []
    for number, line in enumerate(lines[1:], 2):
        values = line.split("\t")
        if len(values) != len(names):
            raise SeriesError(f"{path} line {number}: {len(values)} fields, not {len(names)}")
        rows.append(dict(zip(names, values)))
    return rows


def _int(row: dict[str, str], name: str, path: Path) -> int:
    try:
        return int(row[name])
    except KeyError:
        raise SeriesError(f"{path}: no column {name!r}") from None
    except ValueError:
        raise SeriesError(f"{path}: {name} is not a number: {row[name]!r}") from None


@dataclass
class Line:
    """One chart line: a value per epoch of the table."""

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
    living_in_tables: bool  # whether the tables hold the living columns


def read_series(world: Path, ancestors: list[str]) -> ReplicateSeries:
    """The series of the replicate whose folder is `world`."""
    total = Line()
    path = world / "organisms.tsv"
    rows = read_columns(path)
    living = bool(rows) and "living" in rows[0]
    for row in rows:
        epoch = _int(row, "epoch", path)
        total.organisms[epoch] = _int(row, "organisms", path)
        total.types[epoch] = _int(row, "types", path)
        if living:
            total.living[epoch] = _int(row, "living", path)

    clades = {name: Line() for name in ancestors}
    path = world / "lineages.tsv"
    rows = read_columns(path)
    living_clades = bool(rows) and "living" in rows[0]
    for row in rows:
        line = clades.setdefault(row.get("ancestor", "-"), Line())
        epoch = _int(row, "epoch", path)
        line.organisms[epoch] = _int(row, "organisms", path)
        line.types[epoch] = _int(row, "types", path)
        if living_clades:
            line.living[epoch] = _int(row, "living", path)

    types: dict[str, TypeInfo] = {}
    path = world / "types.tsv"
    for row in read_columns(path):
        types[row["type"]] = TypeInfo(row.get("ancestor", "-"), _int(row, "length", path),
                                      _int(row, "first_epoch", path))
    path = world / "abundance.tsv"
    rows = read_columns(path)
    living_types = bool(rows) and "living" in rows[0]
    for row in rows:
        info = types.setdefault(row["type"], TypeInfo("-", 0, _int(row, "epoch", path)))
        epoch = _int(row, "epoch", path)
        info.organisms[epoch] = _int(row, "organisms", path)
        if living_types:
            info.living[epoch] = _int(row, "living", path)
    return ReplicateSeries(total, clades, types, living and living_clades and living_types)


def living_from(series: ReplicateSeries, counted: dict[int, dict]) -> None:
    """Fills the living series from the saved worlds' own counts when the
    tables do not hold them: `counted` maps an epoch to the living organisms of
    the world (`living`), of each clade (`clades`) and of each type (`types`)."""
    if series.living_in_tables:
        return
    for epoch, found in counted.items():
        series.total.living[epoch] = found["living"]
        for clade, n in found["clades"].items():
            series.clades.setdefault(clade, Line()).living[epoch] = n
        for type_id, n in found["types"].items():
            if type_id in series.types:
                series.types[type_id].living[epoch] = n


def as_json(series: ReplicateSeries) -> dict:
    """What the page draws: per line its epochs and values as parallel lists."""
    def pairs(values: dict[int, int]) -> list[list[int]]:
        return [[e, v] for e, v in sorted(values.items())]

    def line(line: Line) -> dict:
        return {"organisms": pairs(line.organisms), "living": pairs(line.living),
                "types": pairs(line.types)}

    return {
        "total": line(series.total),
        "clades": {name: line(v) for name, v in series.clades.items()},
        "types": {t: {"clade": i.clade, "length": i.length, "first_epoch": i.first_epoch,
                      "organisms": pairs(i.organisms), "living": pairs(i.living)}
                  for t, i in series.types.items()},
        "living_from": "tables" if series.living_in_tables else "saved worlds",
    }

