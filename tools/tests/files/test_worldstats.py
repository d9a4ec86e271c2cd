from __future__ import annotations

from sabreltools.files.statefile import read_world
from sabreltools.files.worldstats import WorldFigures, births, world_figures

A = "a" * 32
B = "b" * 32


def cell(tag: str, privilege: int) -> str:
    return f"M 00180101{tag} 0 1 {privilege & (2**64 - 1):x} 0"


def test_figures_worked_by_hand(make_state):
    # Default grid, 256 cells a core: cells 1 and 2 lie in core 0, cell 300 in
    # core 1, cell 16382 in core 63.
    world = read_world(make_state(
        {1: cell(A, 5), 2: cell(A, 0), 300: cell(B, 7), 16382: cell(A, 0)},
        climate=(14, 2, 2, 2, 1, 777),
    ))
    assert world_figures(world, A) == WorldFigures(
        tagged_cells=4, slices=2, cell_privilege=12, free_pool=777, cores=3,
        lineage_cells=3, lineage_slices=1, lineage_cores=2,
    )
    assert world_figures(world, None).lineage_cells == 0


def test_births_count_only_blank_cells_taken_by_the_lineage(make_state):
    before = read_world(make_state({1: cell(A, 0), 2: cell(B, 0)}, name="a.state"))
    # 1 stays A, 2 turns from B to A (not a birth), 3 and 4 are new A cells,
    # 5 is a new B cell.
    after = read_world(make_state(
        {1: cell(A, 0), 2: cell(A, 0), 3: cell(A, 1), 4: cell(A, 0), 5: cell(B, 0)},
        name="b.state",
    ))
    assert births(before, after, A) == 2
    assert births(after, after, A) == 0
