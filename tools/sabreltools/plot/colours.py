"""Colours shared by every picture of an experiment.

Lineages (tags) and genotypes are ranked once over the whole experiment;
the first ones get distinct colours of a qualitative palette, the rest one
neutral grey, so the same tag or genotype has the same colour in every
picture. On a map, a cell's brightness shows its privilege on a log scale.
"""
from __future__ import annotations

import math
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field

import numpy as np

RGB = tuple[float, float, float]


def _hex(code: str) -> RGB:
    return tuple(int(code[k : k + 2], 16) / 255 for k in (1, 3, 5))  # type: ignore[return-value]


# A qualitative palette without grey, which is kept for "other".
PALETTE: tuple[RGB, ...] = tuple(
    _hex(c)
    for c in (
        "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
        "#8c564b", "#e377c2", "#bcbd22", "#17becf", "#ffe119",
    )
)
OTHER: RGB = (0.62, 0.62, 0.62)
BLANK: RGB = (0.05, 0.05, 0.07)
DIMMEST = 0.7  # a cell holding no privilege: its colour this much darkened
LIGHTEST = 0.5  # the most privilege: its colour mixed half with white


def distinct_colours(n: int) -> tuple[RGB, ...]:
    """n colours told apart: the palette, and for more than it holds (an
    experiment may have up to 36 ancestors) ceil(n/3) hues spread evenly
    around the circle, each at three levels of lightness; never grey."""
    if n <= len(PALETTE):
        return PALETTE[:n]
    import colorsys

    hues = -(-n // 3)
    levels = ((0.85, 0.75), (0.5, 1.0), (1.0, 0.45))  # (saturation, value)
    return tuple(colorsys.hsv_to_rgb((k // 3) / hues, *levels[k % 3]) for k in range(n))


def rank(counts: Mapping[str, int]) -> list[str]:
    """Keys by count, largest first; ties in key order, so the ranking does
    not depend on the order the counts were gathered in."""
    return sorted(counts, key=lambda k: (-counts[k], k))


def assign(keys: Iterable[str], palette: tuple[RGB, ...] = PALETTE) -> dict[str, RGB]:
    """The first keys get the palette's colours in order."""
    return dict(zip(keys, palette))


@dataclass(frozen=True)
class LineageColours:
    """Colour of each tag and the privilege scale of one experiment's maps."""

    colours: dict[str, RGB] = field(default_factory=dict)
    max_privilege: int = 1

    @classmethod
    def of(cls, tag_cells: Mapping[str, int], max_privilege: int) -> LineageColours:
        """tag_cells: cells of each tag summed over every world drawn."""
        return cls(assign(rank(tag_cells)), max(1, max_privilege))

    @classmethod
    def ordered(cls, tags: Iterable[str], max_privilege: int, every: bool = False) -> LineageColours:
        """The palette's colours for these tags in this order; every other tag
        grey. every: a colour for each of them, however many (the ancestors)."""
        keys = list(dict.fromkeys(tags))
        palette = distinct_colours(len(keys)) if every else PALETTE
        return cls(assign(keys, palette), max(1, max_privilege))

    def colour(self, tag: str) -> RGB:
        return self.colours.get(tag, OTHER)

    def level(self, privilege: float) -> float:
        """0 for no privilege, 1 for the experiment's largest, log scale between."""
        p = min(max(privilege, 0), self.max_privilege)
        return math.log1p(p) / math.log1p(self.max_privilege)

    def shade(self, tag: str, privilege: float) -> RGB:
        """From the darkened colour (no privilege) to a light tint (the most)."""
        t = self.level(privilege)
        return tuple((1 - t) * DIMMEST * v + t * (LIGHTEST * v + 1 - LIGHTEST)
                     for v in self.colour(tag))  # type: ignore[return-value]

    def image(self, molecules: Iterable, rows: np.ndarray, cols: np.ndarray,
              shape: tuple[int, int], background: RGB) -> np.ndarray:
        """An RGB image: background, blank cells dark, each molecule shaded.
        rows and cols give the pixel of every cell index."""
        img = np.empty(shape + (3,))
        img[:] = background
        img[rows, cols] = BLANK
        for m in molecules:
            img[rows[m.index], cols[m.index]] = self.shade(m.tag, m.privilege)
        return img
