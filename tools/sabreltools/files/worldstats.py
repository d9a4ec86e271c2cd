"""Figures of one saved world, and of one lineage (the cells of one tag) in it."""
from __future__ import annotations

from dataclasses import dataclass

from .statefile import SavedWorld


@dataclass(frozen=True)
class WorldFigures:
    tagged_cells: int  # non-blank cells (every one a saved world keeps is tagged)
    slices: int  # tagged cells holding privilege: the slices the next run starts with
    cell_privilege: int  # privilege held by all cells
    free_pool: int  # the Climate's F
    cores: int  # cores holding at least one tagged cell
    lineage_cells: int  # the same counts for the cells of one tag
    lineage_slices: int
    lineage_cores: int


def world_figures(world: SavedWorld, lineage_tag: str | None) -> WorldFigures:
    cores: set[int] = set()
    lineage_cores: set[int] = set()
    slices = privilege = lineage_cells = lineage_slices = 0
    for m in world.molecules:
        core = world.core_of(m.index)
        cores.add(core)
        privilege += m.privilege
        holds = m.privilege != 0
        slices += holds
        if m.tag == lineage_tag:
            lineage_cells += 1
            lineage_slices += holds
            lineage_cores.add(core)
    return WorldFigures(
        tagged_cells=len(world.molecules),
        slices=slices,
        cell_privilege=privilege,
        free_pool=world.climate.F,
        cores=len(cores),
        lineage_cells=lineage_cells,
        lineage_slices=lineage_slices,
        lineage_cores=len(lineage_cores),
    )


def births(before: SavedWorld, after: SavedWorld, lineage_tag: str) -> int:
    """Cells blank at the end of one epoch that belong to the lineage at the end of the next."""
    occupied = {m.index for m in before.molecules}
    return sum(1 for m in after.molecules if m.tag == lineage_tag and m.index not in occupied)
