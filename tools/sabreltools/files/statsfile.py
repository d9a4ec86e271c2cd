"""The stats rows of a replicate: one per complete epoch, in world-R/stats.tsv.

A row is computed from the survey of the epoch's saved world (epochrows.py);
the file is tab-separated with the header below.
"""
from __future__ import annotations

import os
from dataclasses import astuple, dataclass, fields
from pathlib import Path

from .folder import write_file_atomically
from .oserrors import naming

HEADER = (
    "epoch tagged_cells slices cell_privilege free_pool cores lineage_cells "
    "lineage_slices genotypes top_genotype_count top_genotype cpu_seconds"
).split()
NO_GENOTYPE = "-"
UNKNOWN_CPU = "-"


class StatsError(ValueError):
    """A stats file or row that cannot be read."""


@dataclass(frozen=True)
class StatsRow:
    epoch: int
    tagged_cells: int  # non-blank cells
    slices: int  # tagged cells holding privilege
    cell_privilege: int  # privilege held by all cells
    free_pool: int  # the Climate's F
    cores: int  # cores holding at least one tagged cell
    lineage_cells: int  # the same two counts for the ancestors' tag
    lineage_slices: int
    genotypes: int  # distinct programs in this world's census
    top_genotype_count: int  # copies of the most frequent one
    top_genotype: str  # its digest, or "-" when the world holds no program
    cpu_seconds: float | None  # CPU time of the epoch's run; None when unknown


def format_row(row: StatsRow) -> str:
    values = [str(v) for v in astuple(row)[:-1]]
    values.append(UNKNOWN_CPU if row.cpu_seconds is None else f"{row.cpu_seconds:.3f}")
    return "\t".join(values) + "\n"


def parse_row(line: str) -> StatsRow:
    values = line.rstrip("\n").split("\t")
    if len(values) != len(HEADER):
        raise StatsError(f"{len(values)} fields, not {len(HEADER)}")
    try:
        numbers = [int(v) for v in values[:10]]
        cpu = None if values[11] == UNKNOWN_CPU else float(values[11])
    except ValueError as error:
        raise StatsError(str(error)) from None
    return StatsRow(*numbers, values[10], cpu)


HEADER_LINE = "\t".join(HEADER) + "\n"
assert [f.name for f in fields(StatsRow)] == HEADER


def read_stats(path: Path | str) -> list[StatsRow]:
    """The rows of a stats file, in file order. A last line without its
    newline is a row still being written and is left out; a missing file
    has no rows."""
    try:
        text = Path(path).read_text(encoding="ascii")
    except FileNotFoundError:
        return []
    except (OSError, UnicodeDecodeError) as error:
        raise StatsError(f"{path}: cannot read: {error}") from None
    lines = text.split("\n")
    lines.pop()  # the part after the last newline
    if not lines:
        return []
    if lines[0] + "\n" != HEADER_LINE:
        raise StatsError(f"{path}: not a stats file (its first line is not the header)")
    rows = []
    for number, line in enumerate(lines[1:], 2):
        try:
            rows.append(parse_row(line))
        except StatsError as error:
            raise StatsError(f"{path} line {number}: {error}") from None
    return rows


def append_row(path: Path, row: StatsRow) -> None:
    """Adds a row (and the header to a new file) and flushes it to disk."""
    with naming(path), open(path, "a", encoding="ascii") as out:
        if out.tell() == 0:
            out.write(HEADER_LINE)
        out.write(format_row(row))
        out.flush()
        os.fsync(out.fileno())


def write_stats(path: Path, rows: list[StatsRow]) -> None:
    """Replaces the whole file at once."""
    text = HEADER_LINE + "".join(format_row(r) for r in rows)
    write_file_atomically(path, text.encode("ascii"))
