"""An experiment folder's replicates as reconstructed trees (phylotree.py):
its settings, each ancestor's own type, and each replicate's tables read."""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from ...ancestry.tree import Counts, Founder, Node, PhylogenyError, reconstruct
from ...files.folder import ExperimentError, Layout, Settings, load_settings, replicates_on_disk
from ...files.programs import ProgramsError, find_programs
from ...files.statsfile import StatsError, read_stats
from ...files.tables import ABUNDANCE, LINEAGES, TYPES, LineageRow, TableError
from ..common.founders import FounderError, core_size, founders

ANALYSIS_DIR = "analysis"


class AnalysisError(Exception):
    """A folder, table or program the analysis cannot use; the message says which."""


@dataclass(frozen=True)
class Tree:
    """One replicate's reconstructed phylogeny."""

    replicate: int
    nodes: list[Node]
    counts: Counts

    @property
    def last(self) -> int:
        return self.counts.last


@dataclass(frozen=True)
class Study:
    """What every replicate's tree needs."""

    layout: Layout
    settings: Settings
    founders: list[Founder]
    replicates: list[int]  # those with a folder

    @property
    def founder_clades(self) -> list[str]:
        """Each founder's clade as types.tsv names it: its own file, or in a
        format-1 folder the one clade of all the ancestors."""
        if self.settings.format == 1:
            return list(self.settings.clade_names().values()) * len(self.founders)
        return [f.file for f in self.founders]

    @property
    def output(self) -> Path:
        return self.layout.root / ANALYSIS_DIR


def open_study(folder: Path, bin_dir: Path | None) -> Study:
    layout = Layout(folder)
    if not layout.root.is_dir():
        raise AnalysisError(f"{folder}: no such folder" if not layout.root.exists()
                            else f"{folder} is not a folder")
    try:
        settings = load_settings(layout)
        replicates = replicates_on_disk(layout, settings.replicates)
        programs = find_programs(bin_dir)
        found = founders(layout, settings, programs)
    except (ExperimentError, ProgramsError, FounderError) as error:
        raise AnalysisError(str(error)) from None
    if not replicates:
        raise AnalysisError(f"{folder}: no replicate folder (world-R) yet")
    return Study(layout, settings, found, replicates)


def read_tree(study: Study, replicate: int) -> Tree | None:
    """The replicate's tree; None when it has no epoch after the genesis world.
    Its last epoch is the last one lineages.tsv holds (and, while the
    experiment runs, that stats.tsv holds too: the driver appends the stats
    row last, once the epoch's table rows are all written)."""
    layout = study.layout
    try:
        stats = read_stats(layout.stats(replicate))
        if not layout.table(replicate, LINEAGES).exists():
            if stats:
                raise AnalysisError(f"{layout.world(replicate)} has no {LINEAGES.name}: it was "
                                    "made before organism types were recorded")
            return None
        lineages = LINEAGES.read(layout.table(replicate, LINEAGES))
        epochs = [row.epoch for row in lineages]
        types = TYPES.read(layout.table(replicate, TYPES))
        abundance = ABUNDANCE.read(layout.table(replicate, ABUNDANCE))
    except (TableError, StatsError) as error:
        raise AnalysisError(str(error)) from None
    last = max(epochs, default=0)
    if stats:
        last = min(last, stats[-1].epoch)
    if last < 1:
        return None
    try:
        counts = Counts.of([row for row in abundance if row.epoch <= last],
                           {t.type: t.ancestor for t in types}, last, own_counts(study, replicate, lineages))
        nodes = reconstruct([t for t in types if t.first_epoch <= last], counts, study.founders,
                            study.founder_clades, study.settings.with_ancestors,
                            core_size(study.settings.grid))
    except PhylogenyError as error:
        raise AnalysisError(f"{layout.world(replicate)}: {error}") from None
    return Tree(replicate, nodes, counts)


def own_counts(study: Study, replicate: int, lineages: list[LineageRow]
               ) -> dict[tuple[str, str], dict[int, int]]:
    """Format 2: each ancestor's own type counted in its clade, by epoch (the
    living organisms of its own type, lineages.tsv's living_own), so that
    ancestors of one own type keep apart. Format 1 has one clade: none."""
    if study.settings.format == 1:
        return {}
    found: dict[tuple[str, str], dict[int, int]] = {}
    for founder, clade in zip(study.founders, study.founder_clades):
        mine = {}
        for row in lineages:
            if row.ancestor != founder.file:
                continue
            if row.living_own is None:
                raise AnalysisError(
                    f"{study.layout.table(replicate, LINEAGES)} has no living organisms for epoch {row.epoch}: it was "
                    "written before they were counted (a resume, sabrel-evolve DIR, writes the "
                    "tables again from the saved epochs)")
            mine[row.epoch] = row.living_own
        found[clade, founder.type] = mine
    return found
