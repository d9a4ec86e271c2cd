"""What became of each ancestor, from its clade's rows."""
from __future__ import annotations

import pytest

from sabreltools.files.fates import fate_sentence
from sabreltools.files.tables import LineageRow


def clade(name: str, cells: list[int], organisms: list[int] | None = None,
          cores: int = 3) -> list[LineageRow]:
    organisms = organisms or [c // 10 for c in cells]
    return [LineageRow(e, name, "t", c, 0, cores if c else 0, o, 1, 0)
            for e, (c, o) in enumerate(zip([0] + cells, [0] + organisms))]


@pytest.mark.parametrize("rows, sentence", [
    (clade("voyager.red", [600, 800, 1010]) + clade("settler.red", [400, 30, 0]),
     "world-0: voyager.red: 101 organisms in 3 cores at epoch 3; settler.red: died out at epoch 3"),
    # Died out, came back with a reintroduction, died out again: the last time counts.
    (clade("a.red", [50, 0, 40, 0, 0]), "world-0: a.red: died out at epoch 4"),
    (clade("a.red", [0, 0]),
     "world-0: a.red: left no cell after epoch 1 (its copies did not survive the end of the run)"),
    (clade("a.red", [12], organisms=[0], cores=1),
     "world-0: a.red: no organism, 12 cells (fragments) in 1 core at epoch 1"),
    (clade("a.red", [10], cores=1), "world-0: a.red: 1 organism in 1 core at epoch 1"),
    ([], "world-0: no epoch with the ancestors yet"),
])
def test_sentences(rows, sentence):
    assert fate_sentence(0, rows) == sentence
