"""What became of each ancestor, from its clade's rows: the sentences of the
report and of the driver's summary."""
from __future__ import annotations

import pytest

from sabreltools.files.fates import ancestor_fates, fate_sentence, left_no_cell, lineage_fate
from sabreltools.files.folder import Ancestor, Settings
from sabreltools.files.statsfile import StatsRow
from sabreltools.files.tables import LineageRow

SETTINGS = Settings(ancestors=(Ancestor("voyager.red", "0", "", "v" * 32, "tv"),
                               Ancestor("settler.red", "1", "", "s" * 32, "ts")),
                    epochs=3, free=200000, seed=1, replicates=1, grid=(2, 2, 2), reintroduce=0)


def clade(name: str, cells: list[int], organisms: list[int] | None = None,
          unchanged: list[int] | None = None, chimeras: list[int] | None = None,
          cores: int = 3) -> list[LineageRow]:
    """Rows of epochs 0 (empty) and 1 ... of one clade."""
    n = len(cells)
    organisms = organisms if organisms is not None else [c // 10 for c in cells]
    unchanged = unchanged if unchanged is not None else organisms
    chimeras = chimeras if chimeras is not None else [0] * n
    tag = name[0] * 32
    return [LineageRow(0, name, tag, 0, 0, 0, 0, 0, 0, 0, 0)] + [
        LineageRow(e + 1, name, tag, cells[e], 0, cores if cells[e] else 0, organisms[e],
                   unchanged[e], chimeras[e], 1, 0) for e in range(n)]


@pytest.mark.parametrize("rows, sentence", [
    # The winner first; the loser's cells gone from epoch 3 on.
    (clade("settler.red", [400, 30, 0]) + clade("voyager.red", [600, 800, 1010]),
     "Replicate 0: voyager.red: 101 organisms in 3 cores at epoch 3 (101 of its own type); "
     "settler.red: died out at epoch 3."),
    # Settler's own form gone since epoch 2, its clade alive in chimeras.
    (clade("settler.red", [400, 330, 330], [40, 33, 33], [40, 0, 0], [0, 33, 33])
     + clade("voyager.red", [600, 800, 1220], [60, 80, 122], [60, 30, 21], [0, 0, 4]),
     "Replicate 0: voyager.red: 122 organisms in 3 cores at epoch 3 (21 of its own type, "
     "4 chimeras); settler.red: 33 organisms in 3 cores at epoch 3, none of its own type since "
     "epoch 2 (all chimeras)."),
    (clade("settler.red", [12, 12, 12], organisms=[0, 0, 0], cores=1)
     + clade("voyager.red", [10, 10, 10], cores=1),
     "Replicate 0: voyager.red: 1 organism in 1 core at epoch 3 (1 of its own type); "
     "settler.red: 12 cells but no whole organism in 1 core at epoch 3."),
])
def test_sentences(rows, sentence):
    assert fate_sentence(0, ancestor_fates(SETTINGS, rows)) == sentence


def test_died_out_is_the_last_time_the_cells_stay_gone():
    # Died out, came back with a reintroduction, died out again: the last time counts.
    rows = clade("settler.red", [50, 0, 40, 0, 0]) + clade("voyager.red", [50, 50, 50, 50, 50])
    fates = {f.name: f for f in ancestor_fates(SETTINGS, rows)}
    assert fates["settler.red"].died_at == 4 and fates["voyager.red"].died_at is None


def test_the_sentence_waits_for_every_ancestors_row():
    rows = clade("settler.red", [5, 6]) + clade("voyager.red", [7])
    # Told at epoch 1, the last with both rows; equals keep the experiment's order.
    assert fate_sentence(1, ancestor_fates(SETTINGS, rows), failed=True) == (
        "Replicate 1: voyager.red: 7 cells but no whole organism in 3 cores at epoch 1; "
        "settler.red: 5 cells but no whole organism in 3 cores at epoch 1 (its last run failed).")


def test_an_ancestor_that_left_no_cell_and_the_first_format():
    rows = clade("settler.red", [0, 0]) + clade("voyager.red", [9, 9])
    assert left_no_cell(rows) == ["settler.red"]
    assert fate_sentence(0, []) == "Replicate 0: no epoch with the ancestors yet."
    stats = [StatsRow(e, 5, 1, 0, 0, 1, cells, 0, 1, 1, "x", None)
             for e, cells in enumerate([0, 40, 0, 0])]
    assert lineage_fate(SETTINGS, stats).sentence() == (
        "the ancestors' lineage (voyager.red + settler.red): died out at epoch 2")
