"""What became of an experiment, in words and figures: per replicate its
summary row and one sentence on what became of each ancestor; and the facts
of the run (dates, CPU time, the software's version, the command that runs
it again).

fate_sentences(folder) needs nothing but the folder, so that other programs
(the main job's script) can print the same sentences as the report.
"""
from __future__ import annotations

import datetime as dt
import shlex
import subprocess
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from ..files.folder import Layout
from ..files.statsfile import StatsError, StatsRow, read_stats
from .folder import PlotSettings, load_plot_settings, replicates_on_disk
from .tables import LineageRow, TableError, read_lineages

TOOLS_ROOT = Path(__file__).resolve().parents[2]  # tools/ of a checkout or an installation


@dataclass(frozen=True)
class ReplicateSummary:
    number: int
    epochs: int  # the last complete epoch (0: only the genesis world; -1: none)
    planned: int | None  # the epochs the settings ask for
    tagged_first: int | None  # tagged cells after epoch 1 (the ancestors' first run)
    tagged_last: int | None
    genotypes_last: int | None
    genotypes_most: int | None  # the most distinct genotypes at once, from epoch 1
    top_digest: str | None  # the most frequent genotype at the end, as its stats row names it
    top_count: int
    top_program: list[str]
    failure: str | None

    @property
    def alive(self) -> bool:
        return bool(self.tagged_last)


def summarize(number: int, stats: Sequence[StatsRow], programs: dict[str, list[str]],
              planned: int | None, failure: str | None = None) -> ReplicateSummary:
    """From the replicate's stats rows. The most frequent genotype at the end
    is the one its last row names: the census's first among equals."""
    rows = {row.epoch: row for row in stats}
    last = rows[max(rows)] if rows else None
    first = rows.get(1)
    later = [row.genotypes for row in stats if row.epoch >= 1]
    top = last.top_genotype if last is not None and last.top_genotype_count > 0 else None
    return ReplicateSummary(
        number=number,
        epochs=last.epoch if last else -1,
        planned=planned,
        tagged_first=first.tagged_cells if first else None,
        tagged_last=last.tagged_cells if last else None,
        genotypes_last=last.genotypes if last else None,
        genotypes_most=max(later) if later else None,
        top_digest=top,
        top_count=last.top_genotype_count if top else 0,
        top_program=programs.get(top, []) if top else [],
        failure=failure,
    )


@dataclass(frozen=True)
class Fate:
    """What became of one ancestor's lineage in one replicate."""

    name: str
    last_epoch: int  # the replicate's last epoch with a row
    cells: int  # at the last epoch
    organisms: int | None  # None: not counted (format 1)
    cores: int | None
    died_at: int | None  # the first epoch from which its cells stay 0; None while alive

    def sentence(self) -> str:
        if self.died_at is not None:
            return f"{self.name}: died out at epoch {self.died_at}"
        where = f" in {self.cores:,} core{'s' if self.cores != 1 else ''}" if self.cores is not None else ""
        if self.organisms is None:
            return f"{self.name}: {self.cells:,} cells{where} at epoch {self.last_epoch}"
        if self.organisms == 0:
            return f"{self.name}: {self.cells:,} cells but no whole organism{where} at epoch {self.last_epoch}"
        return (f"{self.name}: {self.organisms:,} organism{'s' if self.organisms != 1 else ''}"
                f"{where} at epoch {self.last_epoch}")


def died_out_at(cells: dict[int, int]) -> int | None:
    """cells: a lineage's cells by epoch (from epoch 1). The first epoch from
    which they stay 0 to the last; None when it has cells at the last."""
    epochs = sorted(e for e in cells if e >= 1)
    if not epochs or cells[epochs[-1]] > 0:
        return None
    died = epochs[-1]
    for e in reversed(epochs):
        if cells[e] > 0:
            break
        died = e
    return died


def ancestor_fates(settings: PlotSettings, lineages: Sequence[LineageRow]) -> list[Fate]:
    """Format 2: one fate per ancestor, from the replicate's lineages.tsv; the
    rows of an ancestor are those of its tag (else of its file name)."""
    fates = []
    rows_of = {}
    for a in settings.ancestors:
        mine = ([row for row in lineages if row.tag == a.tag]
                or [row for row in lineages if row.ancestor == a.file])
        rows_of[a.file] = {row.epoch: row for row in mine}
    # The last epoch with a row of every ancestor (a table being written may lack some).
    whole = set.intersection(*(set(rows) for rows in rows_of.values())) if rows_of else set()
    last = max(whole, default=-1)
    for a in settings.ancestors:
        rows = {e: row for e, row in rows_of[a.file].items() if e <= last}
        cells = {e: row.cells for e, row in rows.items()}
        end = rows.get(last)
        fates.append(Fate(a.file, last, end.cells if end else 0, end.organisms if end else 0,
                          end.cores if end else 0, died_out_at(cells)))
    # The living first, the most organisms first, so that the sentence leads with the winner;
    # then the dead, the last to die first; among equals the experiment's order.
    fates.sort(key=lambda f: (f.died_at is not None, -(f.organisms or 0), -(f.died_at or 0)))
    return fates


def lineage_fate(settings: PlotSettings, stats: Sequence[StatsRow]) -> Fate:
    """Format 1: the ancestors' one shared lineage, from stats.tsv."""
    name = "the ancestors' lineage (" + " + ".join(a.file for a in settings.ancestors) + ")"
    last = stats[-1] if stats else None
    return Fate(name, last.epoch if last else -1, last.lineage_cells if last else 0, None, None,
                died_out_at({row.epoch: row.lineage_cells for row in stats}))


def fate_sentence(number: int, fates: Sequence[Fate], failed: bool = False) -> str:
    if not fates or fates[0].last_epoch < 1:
        text = f"Replicate {number}: no epoch with the ancestors yet"
    else:
        text = f"Replicate {number}: " + "; ".join(f.sentence() for f in fates)
    return text + (" (its last run failed)." if failed else ".")


def fate_sentences(folder: Path | str) -> list[str]:
    """One sentence per replicate on disk saying what became of each ancestor,
    e.g. "Replicate 0: voyager.red: 101 organisms in 32 cores at epoch 50;
    settler.red: died out at epoch 17." Raises ExperimentError for a folder
    that is not an experiment; a table that cannot be read gives a sentence
    saying so."""
    layout = Layout(folder)
    settings, _ = load_plot_settings(layout)
    sentences = []
    for number in replicates_on_disk(layout, settings.replicates):
        failed = layout.failed(number).is_file()
        try:
            if settings.per_ancestor:
                fates = ancestor_fates(settings, read_lineages(layout.world(number) / "lineages.tsv"))
            else:
                fates = [lineage_fate(settings, read_stats(layout.stats(number)))]
        except (TableError, StatsError) as error:
            sentences.append(f"Replicate {number}: cannot tell ({error}).")
            continue
        sentences.append(fate_sentence(number, fates, failed))
    return sentences


@dataclass(frozen=True)
class RunFacts:
    started: str | None  # the genesis world written, local time
    last_written: str | None  # the last stats row written
    duration: str | None
    cpu_seconds: float  # summed over every row with a known value
    cpu_unknown: int  # rows without one
    version: str
    command: str


def _when(seconds: float) -> str:
    return dt.datetime.fromtimestamp(seconds).strftime("%Y-%m-%d %H:%M:%S")


def _span(seconds: float) -> str:
    seconds = round(seconds)
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h} h {m:02d} min {s:02d} s" if h else f"{m} min {s:02d} s"


def software_version(root: Path = TOOLS_ROOT) -> str:
    """The git commit of the checkout these tools run from, else "unknown"."""
    try:
        top = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, timeout=10)
        if top.returncode != 0 or Path(top.stdout.strip()).resolve() != root.parent.resolve():
            return "unknown"  # not a checkout, or one of another project around an installation
        head = subprocess.run(["git", "-C", str(root), "rev-parse", "HEAD"],
                              capture_output=True, text=True, timeout=10)
        dirty = subprocess.run(["git", "-C", str(root), "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    if head.returncode != 0:
        return "unknown"
    return f"git {head.stdout.strip()}" + (" with uncommitted changes" if dirty.stdout.strip() else "")


def reproduce_command(layout: Layout, settings: PlotSettings) -> str:
    """sabrel-evolve with the stored settings and the folder's copies of the ancestors."""
    words = ["sabrel-evolve", str(layout.root)]
    for a in settings.ancestors:
        words += ["--ancestor", str(layout.ancestors / a.file)]
    words += ["--epochs", str(settings.epochs)]
    if settings.free is not None:
        words += ["--free", str(settings.free)]
    if settings.seed is not None:
        words += ["--seed", str(settings.seed)]
    words += ["--replicates", str(settings.replicates)]
    if settings.grid is not None:
        words += ["--grid", ",".join(map(str, settings.grid))]
    if settings.reintroduce:
        words += ["--reintroduce", str(settings.reintroduce)]
    if settings.keep > 1:
        words += ["--keep", str(settings.keep)]
    if settings.alternate:
        words.append("--alternate")
    return " ".join(shlex.quote(w) for w in words)


def run_facts(layout: Layout, settings: PlotSettings, stats: dict[int, Sequence[StatsRow]],
              version: str | None = None) -> RunFacts:
    starts, ends = [], []
    for number in stats:
        for name in ("epoch-0000.state", "epoch-0000.state.zst"):
            path = layout.world(number) / name
            if path.is_file():
                starts.append(path.stat().st_mtime)
        if layout.stats(number).is_file():
            ends.append(layout.stats(number).stat().st_mtime)
    start, end = (min(starts) if starts else None), (max(ends) if ends else None)
    rows = [row for rs in stats.values() for row in rs]
    return RunFacts(
        started=_when(start) if start else None,
        last_written=_when(end) if end else None,
        duration=_span(end - start) if start and end and end >= start else None,
        cpu_seconds=sum(row.cpu_seconds for row in rows if row.cpu_seconds is not None),
        cpu_unknown=sum(1 for row in rows if row.cpu_seconds is None),
        version=software_version() if version is None else version,
        command=reproduce_command(layout, settings),
    )
