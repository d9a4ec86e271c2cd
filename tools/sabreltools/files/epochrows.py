"""The rows one epoch adds to stats.tsv and to the tables beside it, computed
from the survey of its saved world (sabrel-stats) and what the replicate's
earlier epochs left: the organisms of the epoch before (for births) and the
organism types seen so far (a type is written to types.tsv once).
"""
from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field

from . import organisms
from .statsfile import NO_GENOTYPE, StatsRow
from .survey import Run, Survey
from .tables import OTHER_CLADE, AbundanceRow, LineageRow, OrganismsRow, TypeRow

@dataclass(frozen=True)
class Clades:
    """The ancestors' tags and names, in the order of the experiment's ancestors."""

    names: dict[str, str]  # tag -> ancestor file name
    own_types: dict[str, frozenset[str]] = field(default_factory=dict)  # tag -> its ancestors' types

    def name_of(self, tag: str) -> str:
        return self.names.get(tag, OTHER_CLADE)


@dataclass
class History:
    """What a replicate's next epoch needs from the epochs before it."""

    organisms: set[tuple[int, str]] = field(default_factory=set)  # (first cell, type) of the last
    types: set[str] = field(default_factory=set)  # every type written to types.tsv
    # genotype digest, and coarse key (organisms.coarse_key), -> its type id,
    # or None for a fragment's: caches, so that a genotype is looked at once in
    # a replicate's life and parsed only when no copy of it was parsed before
    type_of: dict[str, str | None] = field(default_factory=dict)
    type_of_coarse: dict[str, str | None] = field(default_factory=dict)


@dataclass(frozen=True)
class EpochRows:
    stats: StatsRow
    lineages: list[LineageRow]
    organisms: OrganismsRow
    types: list[TypeRow]  # types seen for the first time
    abundance: list[AbundanceRow]


def top_genotype(runs: list[Run]) -> tuple[int, str]:
    """Copies and digest of the most frequent genotype; the first seen (in
    index order) among equals, as the census lists them. (0, "-") for none."""
    counts = Counter(r.digest for r in runs)
    best = max(counts.values(), default=0)
    for r in runs:
        if counts[r.digest] == best:
            return best, r.digest
    return 0, NO_GENOTYPE


def stats_row(epoch: int, survey: Survey, lineage_tags: tuple[str, ...],
              cpu_seconds: float | None) -> StatsRow:
    """The stats.tsv row: before epoch 1 there is no lineage."""
    tags = lineage_tags if epoch >= 1 else ()
    count, digest = top_genotype(survey.runs)
    return StatsRow(
        epoch=epoch,
        tagged_cells=survey.tagged_cells,
        slices=survey.slices,
        cell_privilege=survey.cell_privilege,
        free_pool=survey.free_pool,
        cores=survey.cores,
        lineage_cells=sum(survey.tag_figures(t).cells for t in set(tags)),
        lineage_slices=sum(survey.tag_figures(t).slices for t in set(tags)),
        genotypes=len({r.digest for r in survey.runs}),
        top_genotype_count=count,
        top_genotype=digest,
        cpu_seconds=cpu_seconds,
    )


def type_of(history: History, survey: Survey, run: Run) -> str | None:
    """The organism type of a run, or None when it is a fragment."""
    if run.digest not in history.type_of:
        text = survey.genotypes[run.digest]
        coarse = organisms.coarse_key(text)
        if coarse not in history.type_of_coarse:
            history.type_of_coarse[coarse] = organisms.type_id(
                organisms.type_key(text, survey.core_size)) \
                if organisms.is_organism(run, text) else None
        history.type_of[run.digest] = history.type_of_coarse[coarse]
    return history.type_of[run.digest]


def living(run: Run) -> bool:
    """Whether an organism is living: at least one of its cells holds
    privilege, so the next run gives it a slice (a body holds none)."""
    return run.slices > 0


def epoch_rows(epoch: int, survey: Survey, clades: Clades, history: History,
               cpu_seconds: float | None) -> EpochRows:
    """Every row of this epoch; `history` moves on to this epoch."""
    typed = [(r, type_of(history, survey, r)) for r in survey.runs]
    placed = {(r.index, t): r for r, t in typed if t is not None}
    lineages = []
    for tag, name in clades.names.items():
        figures = survey.tag_figures(tag)
        mine = [key for key, r in placed.items() if r.tag == tag]
        alive = [key for key in mine if living(placed[key])]
        own = clades.own_types.get(tag, frozenset())
        lineages.append(LineageRow(
            epoch=epoch, ancestor=name, tag=tag, cells=figures.cells, slices=figures.slices,
            cores=figures.cores, organisms=len(mine),
            unchanged=sum(1 for _, t in mine if t in own),
            chimeras=sum(1 for key in mine if placed[key].same < placed[key].length),
            types=len({t for _, t in mine}),
            births=sum(1 for key in mine if key not in history.organisms),
            living=len(alive), bodies=len(mine) - len(alive),
            living_own=sum(1 for _, t in alive if t in own),
            living_chimeras=sum(1 for key in alive if placed[key].same < placed[key].length),
            living_types=len({t for _, t in alive}),
            living_cores=len({index // survey.core_size for index, _ in alive})))  # its first cell's core
    abundance: Counter[str] = Counter(t for _, t in placed)
    abundance_living: Counter[str] = Counter(t for (_, t), r in placed.items() if living(r))
    new_types = []
    for (_, t), r in placed.items():
        if t not in history.types:
            history.types.add(t)
            new_types.append(TypeRow(type=t, ancestor=clades.name_of(r.tag), length=r.length,
                                     first_epoch=epoch, genotype=r.digest,
                                     text=survey.genotypes[r.digest]))
    history.organisms = set(placed)
    alive_total = sum(abundance_living.values())
    return EpochRows(
        stats=stats_row(epoch, survey, tuple(clades.names), cpu_seconds),
        lineages=lineages,
        organisms=OrganismsRow(epoch=epoch, programs=len(survey.runs), organisms=len(placed),
                               fragments=len(survey.runs) - len(placed), types=len(abundance),
                               genotypes=len({r.digest for r in placed.values()}),
                               living=alive_total, bodies=len(placed) - alive_total,
                               living_types=len(abundance_living)),
        types=new_types,
        abundance=[AbundanceRow(epoch, t, n, abundance_living[t]) for t, n in abundance.items()],
    )
