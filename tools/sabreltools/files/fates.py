"""What became of each ancestor in a replicate, in one sentence.

Format 2 (a tag per ancestor), from the replicate's lineages.tsv. A clade is
alive while it has a living organism (one holding privilege: it runs in the
next run); it "died out" at the first epoch from which it has none to the
last. The sentence of a living clade gives its living organisms and the cores
they are in at the last epoch; of them, how many are of the ancestor's own
type and how many are chimeras (holding cells of another clade too: a copy
written over another program). These two are counted apart and can overlap
(a chimera can be of the ancestor's own type), so the sentence never adds
them up. Then the clade's bodies, organisms holding no privilege. When none
of its living organisms is of its own type any more, the sentence says since
when. A clade that died out is said so, with what remains of it: its bodies
and cells, or since when it holds no cell.

Tables written before the living columns have no living counts: the sentence
then gives the organisms and says that the living ones are not recorded; an
ancestor is only known to be gone when its clade holds no cell. Format 1 (one
tag for all ancestors), from stats.tsv: the shared lineage's cells.

    Replicate 0: voyager.red: 68 living organisms in 23 cores at epoch 50
    (4 of its own type, and 46 chimeras of any type) and 54 bodies;
    settler.red: 32 living organisms in 9 cores at epoch 50 (none of its own
    type since epoch 19, and all chimeras) and 1 body.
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
    # The first epoch from which it has no living organism to the last (when
    # living organisms are not recorded: from which it holds no cell); None
    # while it has one, or may have one.
    died_at: int | None
    unchanged: int = 0  # organisms of its own type at the last epoch
    chimeras: int = 0  # organisms with cells of another clade at the last epoch
    own_gone_at: int | None = None  # the first epoch from which none living is of its own type
    living: int | None = None  # living organisms at the last epoch; None: not recorded
    bodies: int = 0  # organisms holding no privilege at the last epoch
    living_own: int = 0  # living organisms of its own type
    living_chimeras: int = 0  # living chimeras
    living_cores: int = 0  # cores holding a living organism of it
    no_cell_from: int | None = None  # the first epoch from which it holds no cell

    @property
    def alive(self) -> bool | None:
        """Whether it has a living organism at the last epoch; None when that
        is not recorded and its clade still holds cells."""
        if self.living is not None:
            return self.living > 0
        return False if self.died_at is not None else None

    def sentence(self) -> str:
        if self.living is None:
            return self._unrecorded()
        at = f"at epoch {self.last_epoch}"
        if self.died_at is not None:
            return f"{self.name}: died out at epoch {self.died_at}" + self._remains()
        head = (f"{self.name}: {counted(self.living, 'living organism')} in "
                f"{counted(self.living_cores, 'core')} {at}")
        if self.living_own == 0 and self.own_gone_at is not None:
            own = f"none of its own type since epoch {self.own_gone_at}"
        else:
            own = f"{self.living_own:,} of its own type"
        if self.living_chimeras == self.living:
            own += ", and all chimeras"
        elif self.living_chimeras:
            own += f", and {counted(self.living_chimeras, 'chimera')} of any type"
        bodies = f" and {counted(self.bodies, 'body', 'bodies')}" if self.bodies else ""
        return f"{head} ({own}){bodies}"

    def _remains(self) -> str:
        if self.cells == 0:
            return f" (no cell left since epoch {self.no_cell_from})" \
                if self.no_cell_from is not None else ""
        bodies = counted(self.bodies, "body", "bodies") if self.bodies else "no whole organism"
        return f" ({bodies} and {counted(self.cells, 'cell')} remain at epoch {self.last_epoch})"

    def _unrecorded(self) -> str:
        """The sentence of a clade whose living organisms are not recorded."""
        if self.cells == 0 and self.no_cell_from is not None:
            return f"{self.name}: no cell left since epoch {self.no_cell_from}"
        where = f" in {counted(self.cores, 'core')}" if self.cores is not None else ""
        at = f"at epoch {self.last_epoch}"
        if self.organisms is None:
            return f"{self.name}: {counted(self.cells, 'cell')}{where} {at}"
        if self.organisms == 0:
            return f"{self.name}: {counted(self.cells, 'cell')} but no whole organism{where} {at}"
        mixed = (", all chimeras" if self.chimeras == self.organisms
                 else f", and {counted(self.chimeras, 'chimera')} of any type"
                 if self.chimeras else "")
        return (f"{self.name}: {counted(self.organisms, 'organism')}{where} {at}, living ones "
                f"not recorded ({self.unchanged:,} of its own type{mixed})")


def counted(n: int, thing: str, things: str | None = None) -> str:
    return f"{n:,} {thing}" if n == 1 else f"{n:,} {things or thing + 's'}"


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
    being written may lack some). The living first, the most living organisms
    first, so that the sentence leads with the winner; then those not known
    to be dead (living organisms not recorded), the most organisms first; then
    the dead, the last to die first; among equals the experiment's order."""
    rows_of = {a.file: {r.epoch: r for r in lineages if r.tag == a.tag}
               for a in settings.ancestors}
    whole = set.intersection(*(set(rows) for rows in rows_of.values())) if rows_of else set()
    last = max(whole, default=-1)
    found = [clade_fate(a.file, {e: r for e, r in rows_of[a.file].items() if e <= last}, last)
             for a in settings.ancestors]
    found.sort(key=lambda f: ({True: 0, None: 1, False: 2}[f.alive], -(f.living or 0),
                              -(f.organisms or 0), -(f.died_at or 0)))
    return found


def clade_fate(name: str, rows: dict[int, LineageRow], last: int) -> Fate:
    """One clade's fate from its rows by epoch, told at epoch `last`. The
    living counts of the epochs that recorded them are used (an epoch whose
    world was not kept when its table was brought up to date has none)."""
    end = rows.get(last)
    cells = {e: r.cells for e, r in rows.items()}
    no_cell = stays_zero_from(cells)
    if end is None or end.living is None:
        return Fate(name, last, end.cells if end else 0, end.organisms if end else 0,
                    end.cores if end else 0, no_cell, end.unchanged if end else 0,
                    end.chimeras if end else 0, no_cell_from=no_cell)
    living = {e: r.living for e, r in rows.items() if r.living is not None}
    own = {e: r.living_own for e, r in rows.items() if r.living_own is not None}
    return Fate(name, last, end.cells, end.organisms, end.cores, stays_zero_from(living),
                end.unchanged, end.chimeras,
                stays_zero_from(own) if any(own.values()) else None,
                living=end.living, bodies=end.bodies or 0, living_own=end.living_own or 0,
                living_chimeras=end.living_chimeras or 0, living_cores=end.living_cores or 0,
                no_cell_from=no_cell)


def lineage_fate(settings: Settings, stats: Sequence[StatsRow]) -> Fate:
    """Format 1: the ancestors' one shared lineage, from stats.tsv (no
    organisms are counted)."""
    name = "the ancestors' lineage (" + " + ".join(a.file for a in settings.ancestors) + ")"
    last = stats[-1] if stats else None
    gone = stays_zero_from({row.epoch: row.lineage_cells for row in stats})
    return Fate(name, last.epoch if last else -1, last.lineage_cells if last else 0, None, None,
                gone, no_cell_from=gone)


def replicate_alive(fates: Sequence[Fate]) -> bool | None:
    """Whether a replicate has a living organism of any ancestor's clade at
    the end; None when that is not recorded for a clade that still has cells."""
    known = [f.alive for f in fates]
    return True if True in known else None if None in known or not known else False


def living_total(fates: Sequence[Fate]) -> tuple[int, int] | None:
    """The living organisms and bodies of the ancestors' clades at the end;
    None when a clade's are not recorded."""
    if not fates or any(f.living is None for f in fates):
        return None
    return sum(f.living or 0 for f in fates), sum(f.bodies for f in fates)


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
