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

from ..files.fates import ancestor_fates, fate_sentence, lineage_fate
from ..files.folder import Layout, Settings, load_settings, replicates_on_disk
from ..files.statsfile import StatsError, StatsRow, read_stats
from ..files.tables import LINEAGES, TableError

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


def fate_sentences(folder: Path | str) -> list[str]:
    """One sentence per replicate on disk saying what became of each ancestor,
    e.g. "Replicate 0: voyager.red: 101 living organisms in 32 cores at epoch
    50 (12 of its own type) and 8 bodies; settler.red: died out at epoch 17
    (no cell left since epoch 20)." Raises ExperimentError for a folder
    that is not an experiment; a table that cannot be read gives a sentence
    saying so."""
    layout = Layout(folder)
    settings = load_settings(layout)
    sentences = []
    for number in replicates_on_disk(layout, settings.replicates):
        failed = layout.failed(number).is_file()
        try:
            if settings.per_ancestor:
                fates = ancestor_fates(settings, LINEAGES.read(layout.table(number, LINEAGES)))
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


def reproduce_command(layout: Layout, settings: Settings) -> str:
    """sabrel-evolve with the stored settings and the folder's copies of the ancestors."""
    words = ["sabrel-evolve", str(layout.root)]
    for a in settings.ancestors:
        words += ["--ancestor", str(layout.ancestors / a.file)]
    words += ["--epochs", str(settings.epochs), "--free", str(settings.free), "--seed",
              str(settings.seed), "--replicates", str(settings.replicates), "--grid",
              ",".join(map(str, settings.grid))]
    if settings.reintroduce:
        words += ["--reintroduce", str(settings.reintroduce)]
    if settings.keep > 1:
        words += ["--keep", str(settings.keep)]
    if settings.alternate:
        words.append("--alternate")
    return " ".join(shlex.quote(w) for w in words)


def run_facts(layout: Layout, settings: Settings, stats: dict[int, Sequence[StatsRow]],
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
