"""What became of each ancestor in a replicate, in one sentence.

Format 2 (a tag per ancestor), from the replicate's lineages.tsv: an ancestor
whose clade holds no cell from some epoch to the last "died out" at that
epoch; otherwise its organisms and cores at the last epoch, how many of them
are still of its own type, and how many carry cells of another clade too
(chimeras: a copy written over another program). When none of its organisms
is of its own type any more, the sentence says since when: the clade lives
on only in changed or mixed programs. Format 1 (one tag for all ancestors),
from stats.tsv: the shared lineage's cells.

    Replicate 0: voyager.red: 122 organisms in 32 cores at epoch 50 (21 of its
    own type, 4 chimeras); settler.red: 33 organisms in 32 cores at epoch 50,
    none of its own type since epoch 17 (all chimeras).
"""
from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from .folder import Settings
from .statsfile import StatsRow
from .tables import LineageRow


@dataclass(frozen=True)
class Fate:
    """What became of one ancestor's clade in one replicate."""

    name: str
    last_epoch: int  # the replicate's last epoch with a row for every ancestor
    cells: int  # at the last epoch
    organisms: int | None  # None: not counted (format 1)
    cores: int | None
    died_at: int | None  # the first epoch from which its cells stay 0; None while alive
    unchanged: int = 0  # organisms of its own type at the last epoch
    chimeras: int = 0  # organisms with cells of another clade at the last epoch
    own_gone_at: int | None = None  # the first epoch from which none is of its own type

    def sentence(self) -> str:
        if self.died_at is not None:
            return f"{self.name}: died out at epoch {self.died_at}"
        where = f" in {counted(self.cores, 'core')}" if self.cores is not None else ""
        if self.organisms is None:
            return f"{self.name}: {self.cells:,} cells{where} at epoch {self.last_epoch}"
        if self.organisms == 0:
            return (f"{self.name}: {self.cells:,} cells but no whole organism{where} at epoch "
                    f"{self.last_epoch}")
        head = f"{self.name}: {counted(self.organisms, 'organism')}{where} at epoch {self.last_epoch}"
        mixed = ("all chimeras" if self.chimeras == self.organisms
                 else counted(self.chimeras, "chimera") if self.chimeras else "")
        if self.unchanged == 0 and self.own_gone_at is not None:
            return (f"{head}, none of its own type since epoch {self.own_gone_at}"
                    + (f" ({mixed})" if mixed else ""))
        return f"{head} ({self.unchanged:,} of its own type" + (f", {mixed})" if mixed else ")")


def counted(n: int, thing: str) -> str:
    return f"{n:,} {thing}" if n == 1 else f"{n:,} {thing}s"


def stays_zero_from(values: dict[int, int]) -> int | None:
    """values by epoch (from epoch 1): the first epoch from which they stay 0
    to the last, when they were above 0 before or it is the first; None when
    the last is above 0."""
    epochs = sorted(e for e in values if e >= 1)
    if not epochs or values[epochs[-1]] > 0:
        return None
    since = epochs[-1]
    for e in reversed(epochs):
        if values[e] > 0:
            break
        since = e
    return since


def ancestor_fates(settings: Settings, lineages: Sequence[LineageRow]) -> list[Fate]:
    """Format 2: one fate per ancestor, from the replicate's lineages.tsv rows
    of its tag; told at the last epoch with a row of every ancestor (a table
    being written may lack some). The living first, the most organisms first,
    so that the sentence leads with the winner; then the dead, the last to die
    first; among equals the experiment's order."""
    rows_of = {a.file: {r.epoch: r for r in lineages if r.tag == a.tag}
               for a in settings.ancestors}
    whole = set.intersection(*(set(rows) for rows in rows_of.values())) if rows_of else set()
    last = max(whole, default=-1)
    found = []
    for a in settings.ancestors:
        rows = {e: r for e, r in rows_of[a.file].items() if e <= last}
        end = rows.get(last)
        unchanged = {e: r.unchanged for e, r in rows.items()}
        found.append(Fate(
            a.file, last, end.cells if end else 0, end.organisms if end else 0,
            end.cores if end else 0, stays_zero_from({e: r.cells for e, r in rows.items()}),
            end.unchanged if end else 0, end.chimeras if end else 0,
            stays_zero_from(unchanged) if any(unchanged.values()) else None))
    found.sort(key=lambda f: (f.died_at is not None, -(f.organisms or 0), -(f.died_at or 0)))
    return found


def lineage_fate(settings: Settings, stats: Sequence[StatsRow]) -> Fate:
    """Format 1: the ancestors' one shared lineage, from stats.tsv."""
    name = "the ancestors' lineage (" + " + ".join(a.file for a in settings.ancestors) + ")"
    last = stats[-1] if stats else None
    return Fate(name, last.epoch if last else -1, last.lineage_cells if last else 0, None, None,
                stays_zero_from({row.epoch: row.lineage_cells for row in stats}))


def fate_sentence(number: int, fates: Sequence[Fate], failed: bool = False) -> str:
    if not fates or fates[0].last_epoch < 1:
        text = f"Replicate {number}: no epoch with the ancestors yet"
    else:
        text = f"Replicate {number}: " + "; ".join(f.sentence() for f in fates)
    return text + (" (its last run failed)." if failed else ".")


def left_no_cell(lineages: Sequence[LineageRow]) -> list[str]:
    """The ancestors whose clade held no cell after the first epoch that placed them."""
    first = min((r.epoch for r in lineages if r.epoch >= 1), default=None)
    return [r.ancestor for r in lineages if r.epoch == first and r.cells == 0]
