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


def _living_or_organisms(row: object) -> tuple[str, int]:
    living = getattr(row, "living", None)
    return ("organisms", getattr(row, "organisms")) if living is None else ("living", living)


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
    classes: dict[str, str] = {}  # type id -> its marker-free class
    found: dict[tuple[str, str], list[Series]] = {}
    for r in range(settings.replicates):
        lineages = _read(layout, r, LINEAGES)
        by = {(row.epoch, row.ancestor): row for row in lineages}
        epochs = sorted({row.epoch for row in lineages})
        if any((e, x.file) not in by for e in epochs for x in (a, b)):
            raise AnalysisFailed(f"{layout.table(r, LINEAGES)} lacks a row of {a.file} or {b.file}")
        first = settings.placing_order(r)[0].file
        living_name = _living_or_organisms(lineages[0])[0]
        for count, value in ((living_name, lambda row: _living_or_organisms(row)[1]),
                             ("cells", lambda row: row.cells)):
            found.setdefault((CLADE, count), []).append(Series(
                r, first, tuple(epochs), tuple(value(by[e, a.file]) for e in epochs),
                tuple(value(by[e, b.file]) for e in epochs)))
        clade_of, text_of = {}, {}
        for row in _read(layout, r, TYPES):
            clade_of[row.type] = row.ancestor
            text_of[row.type] = row.text
        for type_id, text in text_of.items():
            if type_id not in classes:
                classes[type_id] = genotype_class(text, core_size)
        own = [classes.get(x.type) if x.type else None for x in (a, b)]
        per_epoch = {e: [0, 0] for e in epochs}
        type_count = living_name
        for row in _read(layout, r, ABUNDANCE):
            type_count, n = _living_or_organisms(row)
            for k, x in enumerate((a, b)):
                if own[k] is not None and clade_of.get(row.type) == x.file and \
                        classes.get(row.type) == own[k] and row.epoch in per_epoch:
                    per_epoch[row.epoch][k] += n
        found.setdefault((TYPE, type_count), []).append(Series(
            r, first, tuple(epochs), tuple(per_epoch[e][0] for e in epochs),
            tuple(per_epoch[e][1] for e in epochs)))
    return [Counted(view, count, tuple(series)) for (view, count), series in found.items()]
