"""What became of each ancestor in a replicate, in one sentence, from its
lineages.tsv: alive at the last epoch (its organisms and cores then), or died
out at the first epoch from which its clade holds no cell, or left no cell at
all after the epoch that placed it.
"""
from __future__ import annotations

from dataclasses import dataclass

from .tables import LineageRow


@dataclass(frozen=True)
class Fate:
    ancestor: str
    last_epoch: int
    cells: int  # at the last epoch
    organisms: int
    cores: int
    died_at: int | None  # the first epoch from which the clade stays empty
    never_lived: bool  # no cell after the first epoch that placed it

    def sentence(self) -> str:
        if self.never_lived:
            return (f"{self.ancestor}: left no cell after epoch 1 (its copies did not survive "
                    "the end of the run)")
        if self.died_at is not None:
            return f"{self.ancestor}: died out at epoch {self.died_at}"
        cores = counted(self.cores, "core")
        if self.organisms == 0:
            return (f"{self.ancestor}: no organism, {counted(self.cells, 'cell')} (fragments) "
                    f"in {cores} at epoch {self.last_epoch}")
        return (f"{self.ancestor}: {counted(self.organisms, 'organism')} in {cores} at epoch "
                f"{self.last_epoch}")


def counted(n: int, thing: str) -> str:
    return f"{n} {thing}" if n == 1 else f"{n} {thing}s"


def fates(rows: list[LineageRow]) -> list[Fate]:
    """One fate per ancestor, in the order of their first rows; living clades
    first, the most organisms first, so that the sentence leads with the winner."""
    by_ancestor: dict[str, list[LineageRow]] = {}
    for row in rows:
        if row.epoch >= 1:
            by_ancestor.setdefault(row.ancestor, []).append(row)
    found = []
    for name, mine in by_ancestor.items():
        mine.sort(key=lambda r: r.epoch)
        last = mine[-1]
        died = None
        if last.cells == 0:
            died = last.epoch
            for row in reversed(mine):
                if row.cells != 0:
                    break
                died = row.epoch
        found.append(Fate(name, last.epoch, last.cells, last.organisms, last.cores,
                          died, all(r.cells == 0 for r in mine) and mine[0].epoch == 1))
    found.sort(key=lambda f: (f.died_at is not None, -f.organisms, -(f.died_at or 0)))
    return found


def fate_sentence(replicate: int, rows: list[LineageRow]) -> str:
    """"world-0: voyager.red: 101 organisms in 32 cores at epoch 50; settler.red:
    died out at epoch 17"."""
    told = "; ".join(f.sentence() for f in fates(rows))
    return f"world-{replicate}: {told or 'no epoch with the ancestors yet'}"
