"""What a competition counts, per replicate and epoch, read from the tables
of its experiment folder.

Two views:
  clade  everything of each competitor's tag: its living organisms (those
         holding privilege, so that the next run gives them a slice; bodies,
         organisms holding none, are left out), and beside them its cells
         (organisms, bodies and fragments: remains outlast their makers);
  type   the living organisms of the competitor's own type (the type placement
         put in, as experiment.json records it) and of the types of its clade
         that differ from it only in neutral markers (markers.py): the
         genotype, not the lineage, which soon evolves into other types.
A folder written before living organisms were counted has only organisms
(living and bodies together); the count is then named "organisms".
"""
from __future__ import annotations

from dataclasses import dataclass

from ...files.folder import Layout, Settings
from ...files.tables import ABUNDANCE, LINEAGES, TYPES, TableError
from ..common.errors import AnalysisError, AnalysisFailed
from .markers import genotype_class
from .selection import Series

CLADE, TYPE = "clade", "type"


@dataclass(frozen=True)
class Counted:
    """One view and count: each replicate's series."""

    view: str
    count: str  # "living", "organisms" (in folders without living) or "cells"
    series: tuple[Series, ...]


def _read(layout: Layout, r: int, table):
    try:
        return table.read(layout.table(r, table))
    except TableError as error:
        raise AnalysisFailed(str(error)) from None


def read_counts(layout: Layout, settings: Settings, core_size: int) -> list[Counted]:
    """Clade living, clade cells and type living, each over every replicate."""
    if len(settings.ancestors) != 2 or settings.format != 2:
        raise AnalysisError(f"{layout.root} is not a competition: it has "
                            f"{len(settings.ancestors)} ancestors (format {settings.format})")
    a, b = settings.ancestors
    tables = [(_read(layout, r, LINEAGES), _read(layout, r, TYPES), _read(layout, r, ABUNDANCE))
              for r in range(settings.replicates)]
    living = all(row.living is not None for lineages, _, abundance in tables
                 for row in (*lineages, *abundance))
    alive = "living" if living else "organisms"

    def individuals(row) -> int:
        return row.living if living else row.organisms

    classes: dict[str, str] = {}  # type id -> its marker-free class
    for _, types, _ in tables:
        for row in types:
            if row.type not in classes:
                classes[row.type] = genotype_class(row.text, core_size)
    own = [classes.get(x.type) if x.type else None for x in (a, b)]
    found: dict[tuple[str, str], list[Series]] = {(CLADE, alive): [], (CLADE, "cells"): [],
                                                  (TYPE, alive): []}
    for r, (lineages, types, abundance) in enumerate(tables):
        by = {(row.epoch, row.ancestor): row for row in lineages}
        epochs = sorted({row.epoch for row in lineages})
        if any((e, x.file) not in by for e in epochs for x in (a, b)):
            raise AnalysisFailed(f"{layout.table(r, LINEAGES)} lacks a row of {a.file} or {b.file}")
        first = settings.placing_order(r)[0].file
        for count, value in ((alive, individuals), ("cells", lambda row: row.cells)):
            found[CLADE, count].append(Series(
                r, first, tuple(epochs), tuple(value(by[e, a.file]) for e in epochs),
                tuple(value(by[e, b.file]) for e in epochs)))
        clade_of = {row.type: row.ancestor for row in types}
        per_epoch = {e: [0, 0] for e in epochs}
        for row in abundance:
            for k, x in enumerate((a, b)):
                if own[k] is not None and clade_of.get(row.type) == x.file and \
                        classes.get(row.type) == own[k] and row.epoch in per_epoch:
                    per_epoch[row.epoch][k] += individuals(row)
        found[TYPE, alive].append(Series(
            r, first, tuple(epochs), tuple(per_epoch[e][0] for e in epochs),
            tuple(per_epoch[e][1] for e in epochs)))
    return [Counted(view, count, tuple(series)) for (view, count), series in found.items()]
