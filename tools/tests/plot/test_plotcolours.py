"""Lineage colours: ranked once per experiment, the same in every picture."""
from __future__ import annotations

import pytest

from sabreltools.plot.colours import BLANK, DIMMEST, LIGHTEST, OTHER, PALETTE, LineageColours, rank
from sabreltools.plot.grid import MapGeometry
from sabreltools.files.statefile import Climate, Molecule

A, B, C = "a" * 32, "b" * 32, "c" * 32


def cell(index: int, tag: str, privilege: int = 0) -> Molecule:
    return Molecule(index, 0x0018, 1, 1, tag, 0, 1, privilege, 0)


def test_ranking_is_by_count_then_tag_whatever_the_order_counted():
    assert rank({B: 5, C: 7, A: 5}) == [C, A, B]
    assert rank({A: 5, C: 7, B: 5}) == [C, A, B]


def test_first_lineages_get_palette_colours_the_rest_grey():
    counts = {f"{k:032x}": 100 - k for k in range(len(PALETTE) + 2)}
    colours = LineageColours.of(dict(reversed(list(counts.items()))), 10)
    assert [colours.colour(f"{k:032x}") for k in range(len(PALETTE))] == list(PALETTE)
    assert colours.colour(f"{len(PALETTE):032x}") == OTHER
    assert colours.colour("f" * 32) == OTHER  # never seen
    assert len(set(PALETTE)) == len(PALETTE) and OTHER not in PALETTE and BLANK not in PALETTE


def test_privilege_shades_on_a_log_scale():
    colours = LineageColours.of({A: 1}, 99)
    assert colours.level(0) == 0 and colours.level(99) == 1 and colours.level(500) == 1
    assert colours.level(9) == pytest.approx(0.5)  # log 10 / log 100
    assert colours.level(-3) == 0  # negative privilege drawn as none
    r, g, b = PALETTE[0]
    assert colours.shade(A, 0) == pytest.approx((DIMMEST * r, DIMMEST * g, DIMMEST * b))
    light = tuple(LIGHTEST * v + 1 - LIGHTEST for v in PALETTE[0])
    assert colours.shade(A, 99) == pytest.approx(light)
    # A world without privilege anywhere still has a scale to draw.
    assert LineageColours.of({}, 0).max_privilege == 1


def test_a_tag_has_the_same_colour_in_every_picture():
    """Two worlds where different tags are the most common: with the
    experiment's colours, each tag's cells look the same in both maps."""
    colours = LineageColours.of({A: 30, B: 20, C: 10}, 0)
    g = MapGeometry(Climate(14, 2, 2, 2, 1, 0))
    rows, cols = g.pixels()
    first = colours.image([cell(5, A), cell(6, B)], rows, cols, g.image_shape, (1, 1, 1))
    second = colours.image([cell(900, B), cell(901, B), cell(902, C), cell(7000, A)],
                           rows, cols, g.image_shape, (1, 1, 1))
    at = lambda img, i: tuple(img[rows[i], cols[i]])  # noqa: E731
    assert at(first, 5) == at(second, 7000) == pytest.approx(colours.shade(A, 0))
    assert at(first, 6) == at(second, 900) == pytest.approx(colours.shade(B, 0))
    assert at(second, 902) == pytest.approx(colours.shade(C, 0))
    assert at(first, 900) == BLANK  # a blank cell
    assert tuple(first[64, 64]) == (1, 1, 1)  # the gap between panels


@pytest.mark.parametrize("n", [1, 10, 11, 36])
def test_every_ancestor_its_own_colour(n):
    from sabreltools.plot.colours import distinct_colours

    tags = [f"{k:032x}" for k in range(n)]
    colours = LineageColours.ordered(tags, 5, every=True)
    found = [colours.colour(t) for t in tags]
    assert len(set(found)) == n and OTHER not in found
    if n <= len(PALETTE):
        assert found == list(PALETTE[:n])
    # Told apart: no two closer than a small step in any channel.
    close = [(a, b) for i, a in enumerate(found) for b in found[i + 1:]
             if max(abs(x - y) for x, y in zip(a, b)) < 0.08]
    assert not close and all(max(c) - min(c) > 0.1 for c in distinct_colours(n))  # none grey


@pytest.mark.parametrize("most, ticks", [
    (0, [0]), (1, [0, 1]), (5, [0, 1, 5]), (99, [0, 1, 10, 99]), (1000, [0, 1, 10, 100, 1000]),
    (20501, [0, 1, 10, 100, 1000, 20501]),  # 10000 would crowd the end label
    (40000, [0, 1, 10, 100, 1000, 10000, 40000]),
])
def test_privilege_scale_ticks(most, ticks):
    from sabreltools.plot.map import privilege_ticks

    assert privilege_ticks(most) == ticks
