"""The per-replicate tables of a format-2 experiment folder, read by their
header names (tab-separated, one header line):

    lineages.tsv   epoch ancestor tag cells slices cores organisms types births
    organisms.tsv  epoch programs organisms fragments types genotypes
    types.tsv      type ancestor length first_epoch genotype text
    abundance.tsv  epoch type organisms

As with stats.tsv, a last line without its newline is a row still being
written and is left out; a missing file has no rows.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

LINEAGES = ("epoch", "ancestor", "tag", "cells", "slices", "cores", "organisms", "types", "births")
ORGANISMS = ("epoch", "programs", "organisms", "fragments", "types", "genotypes")
TYPES = ("type", "ancestor", "length", "first_epoch", "genotype", "text")
ABUNDANCE = ("epoch", "type", "organisms")
OTHER_CLADE = "-"  # types.tsv's ancestor of a type whose tag is no ancestor's


class TableError(ValueError):
    """A table that cannot be read; the message names the file and line."""


@dataclass(frozen=True)
class LineageRow:
    epoch: int
    ancestor: str
    tag: str
    cells: int
    slices: int
    cores: int
    organisms: int
    types: int
    births: int


@dataclass(frozen=True)
class OrganismsRow:
    epoch: int
    programs: int
    organisms: int
    fragments: int
    types: int
    genotypes: int


@dataclass(frozen=True)
class TypeRow:
    type: str
    ancestor: str
    length: int
    first_epoch: int
    genotype: str
    text: str


@dataclass(frozen=True)
class AbundanceRow:
    epoch: int
    type: str
    organisms: int


def read_table(path: Path, columns: tuple[str, ...], numbers: set[str]) -> list[dict]:
    """The rows as dicts of the named columns, numbers as ints."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    except (OSError, UnicodeDecodeError) as error:
        raise TableError(f"{path}: cannot read: {error}") from None
    lines = text.split("\n")
    lines.pop()  # after the last newline: nothing, or a row being written
    if not lines:
        return []
    header = lines[0].split("\t")
    where = {}
    for name in columns:
        if name not in header:
            raise TableError(f"{path}: no column {name!r} in its header line")
        where[name] = header.index(name)
    rows = []
    width = len(header)
    for number, line in enumerate(lines[1:], 2):
        values = line.split("\t")
        if len(values) != width:
            # The text column of types.tsv may hold tabs no writer should put there; be strict.
            raise TableError(f"{path} line {number}: {len(values)} fields, not {width}")
        try:
            rows.append({name: int(values[k]) if name in numbers else values[k]
                         for name, k in where.items()})
        except ValueError:
            raise TableError(f"{path} line {number}: not a number where one belongs: {line[:80]!r}") from None
    return rows


def read_lineages(path: Path) -> list[LineageRow]:
    numbers = set(LINEAGES) - {"ancestor", "tag"}
    return [LineageRow(**row) for row in read_table(path, LINEAGES, numbers)]


def read_organisms(path: Path) -> list[OrganismsRow]:
    return [OrganismsRow(**row) for row in read_table(path, ORGANISMS, set(ORGANISMS))]


def read_types(path: Path) -> list[TypeRow]:
    return [TypeRow(**row) for row in read_table(path, TYPES, {"length", "first_epoch"})]


def read_abundance(path: Path) -> list[AbundanceRow]:
    return [AbundanceRow(**row) for row in read_table(path, ABUNDANCE, {"epoch", "organisms"})]
