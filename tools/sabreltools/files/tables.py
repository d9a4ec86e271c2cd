"""The per-replicate tables beside stats.tsv: who is who in each epoch.

    world-R/lineages.tsv   per epoch and ancestor: its clade's cells, slices, cores,
                           organisms (those of the ancestor's own type, those
                           with cells of another clade), types and births; then
                           its living organisms and bodies, and of the living:
                           those of its own type, the chimeras, their types and
                           the cores they are in
    world-R/organisms.tsv  per epoch: programs, organisms, fragments, types,
                           genotypes; living organisms, bodies, types of the living
    world-R/types.tsv      one row per organism type, written in the epoch it first appears
    world-R/abundance.tsv  per epoch and type present: its organisms, and of them the living

Plain tab-separated text with a header line, appended as each epoch completes
(before the epoch's file gets its name), like stats.tsv. Every row starts with
the epoch it belongs to (types.tsv: the epoch the type was first seen), so a
resumed replicate keeps the rows of its complete epochs and drops the rest.

The living columns came later than the others: a table written before them
has the shorter header, and is read with those columns as None (not
recorded), never guessed from the organisms. A "-" in one of them says the
same (an epoch whose world was not kept when its table was brought up to date).
"""
from __future__ import annotations

import os
from dataclasses import astuple, dataclass, fields
from pathlib import Path
from typing import Generic, TypeVar

from .folder import write_file_atomically
from .oserrors import naming


OTHER_CLADE = "-"  # types.tsv's ancestor of a type whose tag is no ancestor's


class TableError(ValueError):
    """A table file or row that cannot be read."""


@dataclass(frozen=True)
class LineageRow:
    epoch: int
    ancestor: str  # the ancestor's file name in DIR/ancestors
    tag: str  # the tag its copies carry
    cells: int  # cells of that tag: the clade
    slices: int  # of them, cells holding privilege
    cores: int  # cores holding a cell of the clade
    organisms: int  # the clade's organisms
    unchanged: int  # of them, organisms of the ancestor's own type
    chimeras: int  # of them, organisms holding cells of another clade too
    types: int  # distinct organism types among them
    births: int  # organisms not there the epoch before (same place and type)
    # The living columns (None: not recorded). A living organism holds
    # privilege in at least one cell; a body holds none.
    living: int | None = None  # the clade's living organisms
    bodies: int | None = None  # its organisms holding no privilege: living + bodies = organisms
    living_own: int | None = None  # living organisms of the ancestor's own type
    living_chimeras: int | None = None  # living organisms holding cells of another clade too
    living_types: int | None = None  # distinct types among the living
    living_cores: int | None = None  # cores holding a living organism of the clade


@dataclass(frozen=True)
class OrganismsRow:
    epoch: int
    programs: int  # runs of non-blank cells: what the census counts
    organisms: int
    fragments: int
    types: int  # distinct organism types
    genotypes: int  # distinct genotypes of the organisms (to set beside their types)
    living: int | None = None  # organisms holding privilege (None: not recorded)
    bodies: int | None = None  # organisms holding none
    living_types: int | None = None  # distinct types among the living


@dataclass(frozen=True)
class TypeRow:
    type: str  # the type's id
    ancestor: str  # the clade it belongs to
    length: int  # instructions
    first_epoch: int
    genotype: str  # digest of the first genotype seen of this type
    text: str  # that genotype's instructions, as census genotype lines joined by spaces


@dataclass(frozen=True)
class AbundanceRow:
    epoch: int
    type: str
    organisms: int
    living: int | None = None  # of them, those holding privilege (None: not recorded)


Row = TypeVar("Row", LineageRow, OrganismsRow, TypeRow, AbundanceRow)


NOT_RECORDED = "-"  # a count a table does not hold (None in its row)


class Table(Generic[Row]):
    """One table file's name, header and row type. A row type's fields that
    may be None are the ones added later: a file with the older header (the
    fields before them) is read with them as None."""

    def __init__(self, name: str, row: type[Row], epoch_field: str = "epoch"):
        self.name = name
        self.row = row
        self.fields = [f for f in fields(row)]
        self.header = "\t".join(f.name for f in self.fields) + "\n"
        self.epoch_field = epoch_field
        older = [f for f in self.fields if f.type != "int | None"]
        # the header before the optional columns, when there are any
        self.older_header = "\t".join(f.name for f in older) + "\n" \
            if len(older) < len(self.fields) else None

    def format(self, row: Row) -> str:
        return "\t".join(NOT_RECORDED if v is None else str(v) for v in astuple(row)) + "\n"

    def width(self, header: str) -> int | None:
        """The number of fields of rows under this header line; None when it
        is no header of this table."""
        if header == self.header:
            return len(self.fields)
        if header == self.older_header:
            return header.count("\t") + 1
        return None

    def is_current(self, row: Row) -> bool:
        """Whether a row holds every column (none left out as not recorded)."""
        return all(v is not None for v in astuple(row))

    def parse(self, line: str, width: int | None = None) -> Row:
        """A row of a file whose rows have `width` fields (this table's
        fields, or those before the ones added later)."""
        width = len(self.fields) if width is None else width
        values = line.rstrip("\n").split("\t")
        if len(values) != width:
            raise TableError(f"{len(values)} fields, not {width}")
        typed: list[object] = []
        for f, v in zip(self.fields, values):
            if f.type == "str":
                typed.append(v)
                continue
            if v == NOT_RECORDED and f.type == "int | None":
                typed.append(None)
                continue
            try:
                typed.append(int(v))
            except ValueError:
                raise TableError(f"{f.name}: not a number: {v!r}") from None
        return self.row(*typed)

    def epoch_of(self, row: Row) -> int:
        return getattr(row, self.epoch_field)

    def read(self, path: Path | str) -> list[Row]:
        """The rows in file order; a last line still being written is left
        out, a missing file has none."""
        try:
            text = Path(path).read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        except (OSError, UnicodeDecodeError) as error:
            raise TableError(f"{path}: cannot read: {error}") from None
        lines = text.split("\n")
        lines.pop()
        if not lines:
            return []
        width = self.width(lines[0] + "\n")
        if width is None:
            raise TableError(f"{path}: not a {self.name} file (its first line is not the header)")
        rows = []
        for number, line in enumerate(lines[1:], 2):
            try:
                rows.append(self.parse(line, width))
            except TableError as error:
                raise TableError(f"{path} line {number}: {error}") from None
        return rows

    def append(self, path: Path, rows: list[Row], sync: bool = True) -> None:
        """Adds rows (and the header to a new file)."""
        with naming(path), open(path, "a", encoding="utf-8") as out:
            if out.tell() == 0:
                out.write(self.header)
            out.write("".join(self.format(r) for r in rows))
            if sync:
                out.flush()
                os.fsync(out.fileno())

    def write(self, path: Path, rows: list[Row]) -> None:
        """Replaces the whole file at once."""
        text = self.header + "".join(self.format(r) for r in rows)
        write_file_atomically(path, text.encode("utf-8"))

    def kept(self, path: Path, last_epoch: int) -> tuple[list[Row], bool]:
        """The rows of epochs up to last_epoch, in order, and whether the file
        holds anything else (rows of later epochs, a torn or damaged line,
        the older header), so that it must be rewritten. Rows under the
        older header come with the later columns as None."""
        try:
            text = path.read_text(encoding="utf-8")
        except FileNotFoundError:
            return [], False
        except (OSError, UnicodeDecodeError):
            return [], True
        lines = text.split("\n")
        tail = lines.pop()
        width = self.width(lines[0] + "\n") if lines else None
        extra = bool(tail) or width is None or width < len(self.fields)
        rows: list[Row] = []
        last = -1
        for line in lines[1:]:
            try:
                row = self.parse(line, width)
            except TableError:
                extra = True
                continue
            epoch = self.epoch_of(row)
            if last <= epoch <= last_epoch:
                rows.append(row)
                last = epoch
            else:
                extra = True
        return rows, extra


LINEAGES = Table("lineages.tsv", LineageRow)
ORGANISMS = Table("organisms.tsv", OrganismsRow)
TYPES = Table("types.tsv", TypeRow, epoch_field="first_epoch")
ABUNDANCE = Table("abundance.tsv", AbundanceRow)
TABLES = (LINEAGES, ORGANISMS, TYPES, ABUNDANCE)
