"""Colours shared by every picture of an experiment, assigned here only.

- A clade (an ancestor's tag) has its ancestor's colour, by the ancestor's
  place in experiment.json (clade_colour, clade_colour_map); a tag that is no
  ancestor's is grey. The same in the maps, the time series of each clade,
  the Muller plot, the phylogeny and the report.
- An organism type has a colour within its clade's hue (TypeColours): the
  ancestor's own type the clade colour itself; the clade's twelve leading
  types (ranked once, over everything a report draws) distinct shades of it,
  lighter or darker and turned a little towards the neighbouring hues; every
  other type a pale tint of it. So a type has one colour in every panel and
  replicate.
- Replicates are never drawn in clade colours: greys told apart by line
  style (replicate_style).
- Lineages of a format-1 folder and genotypes are ranked over the
  experiment; the first get distinct colours of a qualitative palette, the
  rest one neutral grey.

On a map, a cell's brightness shows its privilege on a log scale.
"""
from __future__ import annotations

import colorsys
import hashlib
import math
from collections.abc import Iterable, Mapping, Sequence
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
    hues = -(-n // 3)
    levels = ((0.85, 0.75), (0.5, 1.0), (1.0, 0.45))  # (saturation, value)
    return tuple(colorsys.hsv_to_rgb((k // 3) / hues, *levels[k % 3]) for k in range(n))


OTHER_CLADE = "-"  # the clade of a tag that is no ancestor's (as types.tsv writes it)


def clade_colour(index: int, count: int) -> RGB:
    """The colour of the clade of the index-th of count ancestors (in the
    order of experiment.json)."""
    return distinct_colours(count)[index]


def clade_colour_map(names: Sequence[str]) -> dict[str, RGB]:
    """Each ancestor's clade, by its file name, its colour; "-" (no
    ancestor's) grey."""
    ancestors = [n for n in dict.fromkeys(names) if n != OTHER_CLADE]
    found = {n: clade_colour(k, len(ancestors)) for k, n in enumerate(ancestors)}
    found[OTHER_CLADE] = OTHER
    return found


# The shades of a clade's leading types: (lightness, hue turn) in HLS, in the
# order they are handed out, the best told apart first. Lightness away from
# the clade colour's own (kept for the ancestor's own type), and the hue
# turned by up to 0.1 of the circle (36 degrees), which keeps it the clade's
# family of hues while telling neighbours apart.
TYPE_SHADES = ((0.27, 0.0), (0.72, 0.0), (0.45, 0.1), (0.55, -0.1), (0.16, -0.06), (0.84, 0.06),
               (0.30, 0.1), (0.70, -0.1), (0.30, -0.1), (0.70, 0.1), (0.16, 0.06), (0.84, -0.06))
MINOR_LIGHTNESS = (0.9, 0.95)  # every other type: a pale, greyish tint in this range
MINOR_SATURATION = 0.3


def _hls_colour(colour: RGB, lightness: float, turn: float, saturation: float | None = None) -> RGB:
    h, _, s = colorsys.rgb_to_hls(*colour)
    return colorsys.hls_to_rgb((h + turn) % 1.0, lightness, s if saturation is None else saturation)


def _fraction(type_id: str) -> float:
    """A number in [0, 1) fixed by the type id."""
    return int(hashlib.md5(type_id.encode()).hexdigest()[:8], 16) / 2**32


@dataclass(frozen=True)
class TypeColours:
    """The colour of each organism type of an experiment's pictures.

    clades: each clade's colour (clade_colour_map); own: each clade's own type
    (its ancestor's as placed); leading: each clade's types ranked, the first
    len(TYPE_SHADES) of them shaded apart (the own type is never among them)."""

    clades: dict[str, RGB]
    own: dict[str, str]
    leading: dict[str, list[str]]

    @classmethod
    def ranked(cls, clades: Sequence[str], own: Mapping[str, str],
               peaks: Mapping[tuple[str, str], int],
               first: Iterable[tuple[str, str]] = ()) -> TypeColours:
        """clades: the ancestors' files in order; own: clade -> its own type;
        peaks: (clade, type) -> its most (living) organisms at once over what
        is drawn; first: (clade, type)s ranked before all others (the final
        dominant types the report names). Each clade's types ranked by their
        peak, ties by id."""
        leading: dict[str, list[str]] = {}
        ahead = set(first)
        for (clade, type_id) in sorted(peaks, key=lambda k: (k not in ahead, -peaks[k], k[1])):
            if peaks[(clade, type_id)] > 0 and type_id != own.get(clade):
                leading.setdefault(clade, []).append(type_id)
        return cls(clade_colour_map(clades), dict(own), leading)

    def clade(self, clade: str) -> RGB:
        return self.clades.get(clade, OTHER)

    def is_own(self, clade: str, type_id: str) -> bool:
        return self.own.get(clade) == type_id

    def shaded(self, clade: str, type_id: str) -> bool:
        """Whether the type has a shade of its own (the own type, or a leading one)."""
        return self.is_own(clade, type_id) or type_id in self.leading.get(clade, [])[:len(TYPE_SHADES)]

    def colour(self, clade: str, type_id: str) -> RGB:
        base = self.clade(clade)
        if self.is_own(clade, type_id):
            return base
        ranks = self.leading.get(clade, [])
        k = ranks.index(type_id) if type_id in ranks[:len(TYPE_SHADES)] else -1
        if base == OTHER:  # no ancestor's: greys only
            level = 0.35 + 0.45 * (k / len(TYPE_SHADES) if k >= 0 else _fraction(type_id))
            return (level, level, level)
        if k >= 0:
            lightness, turn = TYPE_SHADES[k]
            return _hls_colour(base, lightness, turn)
        low, high = MINOR_LIGHTNESS
        return _hls_colour(base, low + (high - low) * _fraction(type_id), 0.0, MINOR_SATURATION)


def step_shade(colour: RGB, k: int) -> RGB:
    """The k-th of a series of types of one clade drawn side by side (the
    steps of a line of descent): the clade colour first, then its shades in
    TYPE_SHADES's order."""
    if k == 0 or colour == OTHER:
        return colour
    lightness, turn = TYPE_SHADES[(k - 1) % len(TYPE_SHADES)]
    return _hls_colour(colour, lightness, turn)


# Replicates: greys and line styles, so that none reads as a clade.
REPLICATE_GREYS = ("#222222", "#555555", "#888888")
REPLICATE_DASHES = ("-", "--", ":", "-.")
MANY_REPLICATES = 10  # beyond this, every replicate one thin grey line
MANY_GREY = "#8a8a8a"


def replicate_style(k: int, count: int) -> tuple[str, str]:
    """(colour, line style) of the k-th of count replicates."""
    if count > MANY_REPLICATES:
        return MANY_GREY, "-"
    return REPLICATE_GREYS[k % len(REPLICATE_GREYS)], REPLICATE_DASHES[(k // len(REPLICATE_GREYS)) % len(REPLICATE_DASHES)]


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
