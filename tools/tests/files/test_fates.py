"""What became of each ancestor, from its clade's rows: the sentences of the
report and of the driver's summary."""
from __future__ import annotations

from dataclasses import astuple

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
          cores: int = 3, living: list[int] | None = None, own: list[int] | None = None,
          mixed: list[int] | None = None, recorded: bool = True) -> list[LineageRow]:
    """Rows of epochs 0 (empty) and 1 ... of one clade. By default every
    organism is living, of its own type and no chimera; `own` and `mixed`
    count the living of its own type and the living chimeras. Not recorded:
    a table written before the living columns."""
    n = len(cells)
    organisms = organisms if organisms is not None else [c // 10 for c in cells]
    unchanged = unchanged if unchanged is not None else organisms
    chimeras = chimeras if chimeras is not None else [0] * n
    living = living if living is not None else organisms
    own = own if own is not None else [min(u, v) for u, v in zip(unchanged, living)]
    mixed = mixed if mixed is not None else [min(c, v) for c, v in zip(chimeras, living)]
    tag = name[0] * 32
    rows = [LineageRow(0, name, tag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)] + [
        LineageRow(e + 1, name, tag, cells[e], 0, cores if cells[e] else 0, organisms[e],
                   unchanged[e], chimeras[e], 1, 0, living[e], organisms[e] - living[e],
                   own[e], mixed[e], 1, min(cores, living[e])) for e in range(n)]
    return rows if recorded else [LineageRow(*astuple(r)[:11]) for r in rows]


@pytest.mark.parametrize("rows, sentence", [
    # The winner first; the loser's last living organism gone at epoch 3,
    # three bodies and its cells left.
    (clade("settler.red", [400, 300, 120], [40, 30, 3], living=[40, 2, 0])
     + clade("voyager.red", [600, 800, 1010], living=[60, 80, 97]),
     "Replicate 0: voyager.red: 97 living organisms in 3 cores at epoch 3 (97 of its own type) "
     "and 4 bodies; settler.red: died out at epoch 3 (3 bodies and 120 cells remain at "
     "epoch 3)."),
    # Its own type and the chimeras overlap (111 + 19 > 121): told apart, never as parts.
    (clade("voyager.red", [1300], [130], [118], [20], living=[121], own=[111], mixed=[19])
     + clade("settler.red", [0], [0]),
     "Replicate 0: voyager.red: 121 living organisms in 3 cores at epoch 1 (111 of its own "
     "type, and 19 chimeras of any type) and 9 bodies; settler.red: died out at epoch 1 (no "
     "cell left since epoch 1)."),
    # Settler's own form gone since epoch 2, its clade living on in chimeras.
    (clade("settler.red", [400, 330, 340], [40, 33, 34], [40, 0, 0], [0, 33, 34],
           living=[40, 33, 33])
     + clade("voyager.red", [600, 800, 1220], [60, 80, 122], [60, 30, 21], [0, 0, 4],
             living=[60, 80, 122]),
     "Replicate 0: voyager.red: 122 living organisms in 3 cores at epoch 3 (21 of its own type, "
     "and 4 chimeras of any type); settler.red: 33 living organisms in 3 cores at epoch 3 "
     "(none of its own type since epoch 2, and all chimeras) and 1 body."),
    # Cells, even organisms, but never a living one: dead from the first epoch.
    (clade("settler.red", [12, 12, 12], organisms=[0, 0, 0], cores=1)
     + clade("voyager.red", [30, 30, 30], living=[0, 0, 0], cores=1),
     "Replicate 0: voyager.red: died out at epoch 1 (3 bodies and 30 cells remain at epoch 3); "
     "settler.red: died out at epoch 1 (no whole organism and 12 cells remain at epoch 3)."),
    # A table written before the living columns: nothing is said of the living.
    (clade("settler.red", [400, 0], recorded=False)
     + clade("voyager.red", [600, 1220], [60, 122], [60, 21], [0, 4], recorded=False),
     "Replicate 0: voyager.red: 122 organisms in 3 cores at epoch 2, living ones not recorded "
     "(21 of its own type, and 4 chimeras of any type); settler.red: no cell left since epoch "
     "2."),
])
def test_sentences(rows, sentence):
    assert fate_sentence(0, ancestor_fates(SETTINGS, rows)) == sentence


def test_died_out_is_the_last_time_the_living_stay_gone():
    # Died out, came back with a reintroduction, died out again: the last time counts.
    rows = clade("settler.red", [50, 50, 40, 30, 30], living=[5, 0, 4, 0, 0]) \
        + clade("voyager.red", [50, 50, 50, 50, 50])
    fates = {f.name: f for f in ancestor_fates(SETTINGS, rows)}
    assert fates["settler.red"].died_at == 4 and fates["voyager.red"].died_at is None
    assert (fates["settler.red"].alive, fates["voyager.red"].alive) == (False, True)
    older = clade("settler.red", [5, 0], recorded=False) + clade("voyager.red", [5, 5],
                                                                 recorded=False)
    fates = {f.name: f for f in ancestor_fates(SETTINGS, older)}
    # Without living counts only a clade without cells is known to be gone.
    assert (fates["settler.red"].alive, fates["voyager.red"].alive) == (False, None)


def test_the_sentence_waits_for_every_ancestors_row():
    rows = clade("settler.red", [5, 6], organisms=[0, 0]) + clade("voyager.red", [70])
    # Told at epoch 1, the last with both rows.
    assert fate_sentence(1, ancestor_fates(SETTINGS, rows), failed=True) == (
        "Replicate 1: voyager.red: 7 living organisms in 3 cores at epoch 1 (7 of its own type); "
        "settler.red: died out at epoch 1 (no whole organism and 5 cells remain at epoch 1) "
        "(its last run failed).")


def test_an_ancestor_that_left_no_cell_and_the_first_format():
    rows = clade("settler.red", [0, 0]) + clade("voyager.red", [9, 9])
    assert left_no_cell(rows) == ["settler.red"]
    assert fate_sentence(0, []) == "Replicate 0: no epoch with the ancestors yet."
    stats = [StatsRow(e, 5, 1, 0, 0, 1, cells, 0, 1, 1, "x", None)
             for e, cells in enumerate([0, 40, 0, 0])]
    assert lineage_fate(SETTINGS, stats).sentence() == (
        "the ancestors' lineage (voyager.red + settler.red): no cell left since epoch 2")
    assert lineage_fate(SETTINGS, stats[:2]).sentence() == (
        "the ancestors' lineage (voyager.red + settler.red): 40 cells at epoch 1")
