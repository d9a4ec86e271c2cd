"""Reading a treatment's data: every replicate's measures per epoch, how far
each replicate got, and which ended early.

A table is read by its header's column names, so that tables written before
a column existed are read with that measure absent (and said so), and rows
past a replicate's last complete epoch (a run killed between writing a row
and naming its epoch's file) are left out.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Sequence

import numpy as np

from ..files.folder import last_complete_epoch
from .measures import ALL, DIVERSITY, LINEAGES, ORGANISMS, STATS, Measure
from .treatments import Treatment

DIVERSITY_PATH = ("analysis", DIVERSITY)  # below the experiment folder


class DataError(Exception):
    """A table of an experiment that cannot be read; the message names it."""


@dataclass(frozen=True)
class Ended:
    """A replicate that ended before the experiment's last epoch."""

    replicate: int
    epoch: int  # its last complete epoch
    reason: str  # the first line of its failed.txt that says why


@dataclass
class TreatmentData:
    treatment: Treatment
    clades: list[str]  # ancestors' clade names, in the experiment's order
    last: list[int]  # each replicate's last complete epoch (-1: none)
    ended: list[Ended]
    series: dict[tuple[str, str], np.ndarray] = field(default_factory=dict)  # (measure, clade)
    absent: dict[str, str] = field(default_factory=dict)  # measure -> why

    @property
    def name(self) -> str:
        return self.treatment.name

    @property
    def reach(self) -> int:
        """The last epoch every replicate that did not end early has reached
        (all ended early: the last any reached)."""
        ended = {e.replicate for e in self.ended}
        going = [last for r, last in enumerate(self.last) if r not in ended]
        return min(going) if going else max(self.last, default=-1)

    def at(self, measure: str, clade: str, epoch: int) -> list[float] | None:
        """The values of the replicates that reached the epoch; None when the
        treatment has no such measure or clade."""
        values = self.series.get((measure, clade))
        if values is None or epoch >= values.shape[1]:
            return None if values is None else []
        column = values[:, epoch]
        return [float(v) for v in column[~np.isnan(column)]]

    def reached(self, epoch: int) -> int:
        return sum(1 for last in self.last if last >= epoch)

    def ended_before(self, epoch: int) -> list[Ended]:
        return [e for e in self.ended if e.epoch < epoch]


def read_table(path: Path) -> tuple[list[str], list[list[str]]] | None:
    """The header's names and the rows split into fields (a last line still
    being written left out); None when there is no such file."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    except (OSError, UnicodeDecodeError) as error:
        raise DataError(f"{path}: cannot be read: "
                        f"{getattr(error, 'strerror', None) or error}") from None
    lines = text.split("\n")
    lines.pop()  # "" after the last newline, or a torn line
    if not lines:
        return None
    header = lines[0].split("\t")
    return header, [line.split("\t") for line in lines[1:]]


def number(text: str, path: Path, line: int, column: str) -> float:
    if text == "-":
        return math.nan
    try:
        return float(text)
    except ValueError:
        raise DataError(f"{path} line {line}: {column} is not a number: {text!r}") from None


def clade_labels(treatment: Treatment, canonical: dict[str, str]) -> dict[str, str]:
    """The ancestor's file name in this folder -> the clade's name in the
    comparison: the name the first treatment with the same ancestor (by
    SHA-256) gave it."""
    labels = {}
    for a in treatment.settings.ancestors:
        labels[a.file] = canonical.setdefault(a.sha256, a.file)
    return labels


def read_treatment(treatment: Treatment, measures: Sequence[Measure],
                   canonical: dict[str, str]) -> TreatmentData:
    layout, settings = treatment.layout, treatment.settings
    labels = clade_labels(treatment, canonical)
    clades = list(dict.fromkeys(labels.values())) if settings.per_ancestor else []
    width = settings.epochs + 1
    count = settings.replicates
    last = [min(last_complete_epoch(layout, r), settings.epochs) for r in range(count)]
    data = TreatmentData(treatment, clades, last, ended_replicates(treatment, last))
    seen: dict[tuple[str, str], bool] = {}

    def series(measure: str, clade: str) -> np.ndarray:
        key = (measure, clade)
        if key not in data.series:
            data.series[key] = np.full((count, width), np.nan)
        return data.series[key]

    for r in range(count):
        world = layout.world(r)
        for table in (STATS, ORGANISMS):
            wanted = [(m, m.world[1]) for m in measures if m.world and m.world[0] == table]
            if wanted:
                read_world_table(world / table, r, last[r], wanted, series, seen)
        wanted = [(m, m.clade_column) for m in measures if m.clade_column and not m.diversity]
        if wanted and clades:
            read_clade_table(world / LINEAGES, r, last[r], wanted, labels, series, seen, 1)
    wanted = [(m, m.clade_column) for m in measures if m.diversity]
    if wanted and clades:
        read_diversity(layout.root.joinpath(*DIVERSITY_PATH), last, wanted, labels, series,
                       seen)
    for m in measures:
        if not any(seen.get((m.name, c)) for c in [ALL, *clades]):
            data.absent[m.name] = absent_reason(m, treatment, seen)
    for key in [k for k in data.series if not seen.get(k)]:
        del data.series[key]
    return data


def absent_reason(m: Measure, treatment: Treatment, seen: dict) -> str:
    if m.diversity:
        return (f"no {'/'.join(DIVERSITY_PATH)} (run sabrel-analyze phylogeny "
                f"{treatment.layout.root} to compute it)")
    if not treatment.settings.per_ancestor and m.world is None:
        return "the folder predates clades per ancestor (format 1)"
    tables = [t for t in (m.world[0] if m.world else None,
                          LINEAGES if m.clade_column else None) if t]
    return f"its tables ({', '.join(tables)}) have no such column (written before it existed)"


def read_world_table(path: Path, r: int, last: int, wanted, series, seen) -> None:
    table = read_table(path)
    if table is None:
        return
    header, rows = table
    columns = [(m, header.index(col)) for m, col in wanted if col in header]
    for m, _ in columns:
        seen[(m.name, ALL)] = True
    if not columns:
        return
    for line, fields in enumerate(rows, 2):
        if len(fields) != len(header):
            raise DataError(f"{path} line {line}: {len(fields)} fields, not {len(header)}")
        epoch = int(number(fields[0], path, line, header[0]))
        if epoch > last or epoch < 0:
            continue
        for m, k in columns:
            series(m.name, ALL)[r, epoch] = number(fields[k], path, line, header[k])


def read_clade_table(path: Path, r: int, last: int, wanted, labels, series, seen,
                     clade_field: int) -> None:
    table = read_table(path)
    if table is None:
        return
    header, rows = table
    columns = [(m, header.index(col)) for m, col in wanted if col in header]
    for line, fields in enumerate(rows, 2):
        if len(fields) != len(header):
            raise DataError(f"{path} line {line}: {len(fields)} fields, not {len(header)}")
        epoch = int(number(fields[0], path, line, header[0]))
        clade = labels.get(fields[clade_field])
        if epoch > last or epoch < 0 or clade is None:
            continue
        for m, k in columns:
            seen[(m.name, clade)] = True
            series(m.name, clade)[r, epoch] = number(fields[k], path, line, header[k])


def read_diversity(path: Path, last: list[int], wanted, labels, series, seen) -> None:
    """phylodiversity.tsv: replicate, epoch, ancestor, then its figures."""
    table = read_table(path)
    if table is None:
        return
    header, rows = table
    if header[:3] != ["replicate", "epoch", "ancestor"]:
        raise DataError(f"{path}: not a phylodiversity.tsv (its header starts "
                        f"{' '.join(header[:3])!r})")
    columns = [(m, header.index(col)) for m, col in wanted if col in header]
    for line, fields in enumerate(rows, 2):
        if len(fields) != len(header):
            raise DataError(f"{path} line {line}: {len(fields)} fields, not {len(header)}")
        r = int(number(fields[0], path, line, "replicate"))
        epoch = int(number(fields[1], path, line, "epoch"))
        clade = labels.get(fields[2])
        if not 0 <= r < len(last) or epoch > last[r] or epoch < 0 or clade is None:
            continue
        for m, k in columns:
            seen[(m.name, clade)] = True
            series(m.name, clade)[r, epoch] = number(fields[k], path, line, header[k])


def ended_replicates(treatment: Treatment, last: list[int]) -> list[Ended]:
    """Replicates with a failed.txt (their last run failed, such as a slice
    list that ran out of memory) that did not reach the last epoch."""
    found = []
    for r, epoch in enumerate(last):
        path = treatment.layout.failed(r)
        if epoch >= treatment.settings.epochs or not path.exists():
            continue
        try:
            text = path.read_text(encoding="utf-8", errors="replace")
        except OSError as error:
            raise DataError(f"{path}: cannot be read: {error.strerror}") from None
        found.append(Ended(r, epoch, failure_reason(text)))
    return found


def failure_reason(text: str) -> str:
    """The program's own words when it gave some (sabrel's "Out of memory"),
    else the first line."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    for k, line in enumerate(lines):
        if line.endswith(":") and k + 1 < len(lines) and not lines[k + 1].startswith("command:"):
            return lines[k + 1]
    return lines[0] if lines else "no reason recorded"


def read_all(treatments: Sequence[Treatment], measures: Sequence[Measure]) -> list[TreatmentData]:
    canonical: dict[str, str] = {}
    return [read_treatment(t, measures, canonical) for t in treatments]
