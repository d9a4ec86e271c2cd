"""What a competition counts, per replicate and epoch.

Two views:
  clade  everything of each competitor's tag, from the experiment's
         lineages.tsv: its living organisms (those holding privilege, so that
         the next run gives them a slice; bodies, organisms holding none, are
         left out), and beside them its cells (organisms, bodies and fragments:
         remains outlast their makers);
  type   the living organisms of each competitor's clade (the tag most of
         their cells carry) whose type is the competitor's own type (the type
         placement put in) or differs from it only in neutral markers
         (markers.py): the genotype, not the lineage, which soon evolves into
         other types. Counted from the saved worlds themselves (sabrel-stats),
         since the tables count types over all clades together.
A folder written before living organisms were counted has only organisms
(living and bodies together) in its tables; the clade count is then named
"organisms".
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from ...experiment.padding import padded_cells
from ...files.epochs import epoch_files, read_epoch
from ...files.folder import Layout, Settings
from ...files.listing import genotype_lines, listing_blocks, placed_text
from ...files.organisms import organism_type
from ...files.survey import Survey, SurveyError, survey_data
from ...files.tables import LINEAGES, TableError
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


def survey_of(stats: Path, path: Path) -> Survey:
    try:
        return survey_data(stats, read_epoch(path), str(path))
    except (SurveyError, OSError) as error:
        raise AnalysisFailed(f"sabrel-stats: {error}") from None


def own_classes(layout: Layout, settings: Settings, stats: Path, core_size: int) -> tuple[str, str]:
    """Each competitor's own type up to neutral markers, from the listing of
    replicate 0's epoch 1 (placed in the experiment's order there) and the
    pad of its laid-out file."""
    path = epoch_files(layout, 0).get(1)
    if path is None:
        raise AnalysisFailed(f"{layout.world(0)}: no epoch 1, whose listing shows what was placed")
    try:
        blocks = listing_blocks(read_epoch(path).decode("ascii", "replace"))
        pads = [padded_cells((layout.ancestors / x.file).read_bytes().decode("latin-1"))
                for x in settings.ancestors]
    except OSError as error:
        raise AnalysisFailed(f"cannot read: {error}") from None
    if len(blocks) != 2:
        raise AnalysisFailed(f"{path}: its listing holds {len(blocks)} warriors, not 2")
    found = []
    for block, pad in zip(blocks, pads):
        text = placed_text(genotype_lines(block, core_size), core_size, pad)
        if not text:
            raise AnalysisFailed(f"{path}: a competitor leaves no cell once placed")
        found.append(genotype_class(text, core_size))
    return found[0], found[1]


def own_type_living(survey: Survey, clade_of: dict[str, int], own: tuple[str, str],
                    classes: dict[str, str | None], core_size: int) -> tuple[int, int]:
    """A's and B's living organisms of their own type up to neutral markers in one world."""
    counts = [0, 0]
    for run in survey.runs:
        side = clade_of.get(run.tag)
        if side is None or run.slices == 0:
            continue
        if run.digest not in classes:
            text = survey.genotypes[run.digest]
            classes[run.digest] = genotype_class(text, core_size) if organism_type(text, core_size) else None
        if classes[run.digest] == own[side]:
            counts[side] += 1
    return counts[0], counts[1]


def read_counts(layout: Layout, settings: Settings, stats: Path, core_size: int) -> list[Counted]:
    """Clade living, clade cells and type living, each over every replicate."""
    if len(settings.ancestors) != 2 or settings.format != 2:
        raise AnalysisError(f"{layout.root} is not a competition: it has "
                            f"{len(settings.ancestors)} ancestors (format {settings.format})")
    a, b = settings.ancestors
    tables = [_read(layout, r, LINEAGES) for r in range(settings.replicates)]
    living = all(row.living is not None for lineages in tables for row in lineages)
    alive = "living" if living else "organisms"

    def individuals(row) -> int:
        return row.living if living else row.organisms

    found: dict[tuple[str, str], list[Series]] = {(CLADE, alive): [], (CLADE, "cells"): [],
                                                  (TYPE, "living"): []}
    own = own_classes(layout, settings, stats, core_size)
    clade_of = {a.tag: 0, b.tag: 1}
    classes: dict[str, str | None] = {}  # genotype digest -> the class of its type (None: fragment)
    for r, lineages in enumerate(tables):
        by = {(row.epoch, row.ancestor): row for row in lineages}
        epochs = sorted({row.epoch for row in lineages})
        if any((e, x.file) not in by for e in epochs for x in (a, b)):
            raise AnalysisFailed(f"{layout.table(r, LINEAGES)} lacks a row of {a.file} or {b.file}")
        first = settings.placing_order(r)[0].file
        for count, value in ((alive, individuals), ("cells", lambda row: row.cells)):
            found[CLADE, count].append(Series(
                r, first, tuple(epochs), tuple(value(by[e, a.file]) for e in epochs),
                tuple(value(by[e, b.file]) for e in epochs)))
        files = epoch_files(layout, r)
        per_epoch = []
        for e in epochs:
            if e not in files:
                raise AnalysisFailed(f"{layout.world(r)}: epoch {e} is not kept, so its organisms' "
                                     "types cannot be counted")
            per_epoch.append(own_type_living(survey_of(stats, files[e]), clade_of, own, classes,
                                             core_size))
        found[TYPE, "living"].append(Series(r, first, tuple(epochs), tuple(x[0] for x in per_epoch),
                                            tuple(x[1] for x in per_epoch)))
    return [Counted(view, count, tuple(series)) for (view, count), series in found.items()]
