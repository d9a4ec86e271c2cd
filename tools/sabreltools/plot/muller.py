"""The Muller plot of a format-2 replicate: its organisms by type over the
epochs, each type nested in its ancestor's clade.

Each clade is a block in its ancestor's colour, stacked in the order of the
experiment's ancestors (types whose tag is no ancestor's last, in grey); inside
a block its types are bands in shades of that colour, stacked in the order they
first appeared. Drawn twice: organisms (absolute) and each type's share of all
organisms (relative). muller_table() computes, draw_muller() draws.
"""
from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from matplotlib.patches import Patch

from . import style as plotstyle
from .colours import OTHER, RGB, distinct_colours
from ..files.tables import OTHER_CLADE, AbundanceRow, TypeRow

# Shades of a clade's colour, in turn: (towards white, towards black).
SHADES = ((0.0, 0.0), (0.45, 0.0), (0.0, 0.3), (0.25, 0.0), (0.0, 0.5), (0.62, 0.0), (0.0, 0.15),
          (0.12, 0.0))
LEGEND_TYPES = 6  # the largest types named in the legend


@dataclass(frozen=True)
class MullerTable:
    epochs: list[int]
    clades: list[str]  # the ancestors' file names in the experiment's order, then "-" when present
    types: list[tuple[str, str]]  # (clade, type id), clade by clade, each by first appearance
    counts: np.ndarray  # organisms: one row per type, one column per epoch

    def shares(self) -> np.ndarray:
        """Each type's share of all organisms in the epoch (0 where there are none)."""
        total = self.counts.sum(axis=0)
        return np.divide(self.counts, total, out=np.zeros(self.counts.shape), where=total > 0)

    def clade_rows(self, clade: str) -> list[int]:
        return [k for k, (c, _) in enumerate(self.types) if c == clade]


def muller_table(ancestors: Sequence[str], types: Sequence[TypeRow],
                 abundance: Sequence[AbundanceRow], epochs: Sequence[int]) -> MullerTable:
    """ancestors: the file names in the experiment's order; epochs: those to show
    (an epoch without a row has no organism)."""
    clade_of = {t.type: (t.ancestor if t.ancestor in ancestors else OTHER_CLADE) for t in types}
    first = {t.type: (t.first_epoch, k) for k, t in enumerate(types)}
    for row in abundance:  # a type missing from types.tsv: first seen where it is counted
        if row.type not in first:
            first[row.type] = (row.epoch, len(first))
            clade_of[row.type] = OTHER_CLADE
    column = {e: k for k, e in enumerate(epochs)}
    counted = {row.type for row in abundance if row.epoch in column}
    clades = list(ancestors) + ([OTHER_CLADE] if any(clade_of[t] == OTHER_CLADE for t in counted) else [])
    order = sorted(counted, key=lambda t: (clades.index(clade_of[t]), first[t]))
    row_of = {t: k for k, t in enumerate(order)}
    counts = np.zeros((len(order), len(epochs)), dtype=np.int64)
    for row in abundance:
        if row.epoch in column:
            counts[row_of[row.type], column[row.epoch]] += row.organisms
    return MullerTable(list(epochs), clades, [(clade_of[t], t) for t in order], counts)


def shade(colour: RGB, k: int) -> RGB:
    white, black = SHADES[k % len(SHADES)]
    return tuple((1 - black) * ((1 - white) * v + white) for v in colour)  # type: ignore[return-value]


def clade_colours(clades: Sequence[str]) -> dict[str, RGB]:
    """Each ancestor its palette colour in order; other tags grey."""
    ancestors = [c for c in clades if c != OTHER_CLADE]
    found = dict(zip(ancestors, distinct_colours(len(ancestors))))
    found[OTHER_CLADE] = OTHER
    return found


def band_colours(table: MullerTable, colours: dict[str, RGB]) -> list[RGB]:
    out, seen = [], {}
    for clade, _ in table.types:
        k = seen.get(clade, 0)
        out.append(shade(colours[clade], k))
        seen[clade] = k + 1
    return out


def largest_types(tables: Sequence[MullerTable], n: int = LEGEND_TYPES) -> list[tuple[str, str]]:
    """The (clade, type) with the most organisms at once in any table; ties by id."""
    peak: dict[tuple[str, str], int] = {}
    for t in tables:
        for key, row in zip(t.types, t.counts):
            peak[key] = max(peak.get(key, 0), int(row.max(initial=0)))
    return sorted((k for k in peak if peak[k] > 0), key=lambda k: (-peak[k], k[1]))[:n]


def draw_muller(tables: Sequence[tuple[str, MullerTable]], ancestors: Sequence[str], out: Path,
                last_epoch: int, note: str = "", lengths: dict[str, int] | None = None,
                reintroduced: Sequence[int] = (), every: int = 0) -> Path:
    """tables: (panel title, table) per replicate shown: one row each, organisms
    on the left, shares on the right."""
    rows = max(1, len(tables))
    size = plotstyle.small_multiples_size(rows)
    fig = plotstyle.new_figure(size)
    fig.suptitle("Organisms by type, each type in its ancestor's clade (Muller plot)",
                 fontsize=15, x=0.015, ha="left", y=1 - 0.2 / size[1])
    if note:
        fig.text(0.015, 1 - 0.62 / size[1], note, fontsize=11, color="#333333")
    axes = fig.subplots(rows, 2, squeeze=False)
    fig.subplots_adjust(left=0.06, right=0.76, top=1 - 1.0 / size[1], bottom=0.6 / size[1],
                        hspace=0.6, wspace=0.22)
    clades = list(ancestors) + [OTHER_CLADE]
    colours = clade_colours(clades)
    marks = None
    for (left, right), (title, table) in zip(axes, tables):
        bands = band_colours(table, colours)
        for ax, values, unit in ((left, table.counts, "organisms"),
                                 (right, table.shares() * 100, "% of organisms")):
            x = table.epochs
            if not x or not table.types:
                ax.text(0.5, 0.5, "no organism in these epochs", transform=ax.transAxes,
                        ha="center", va="center", color="#555555")
            elif len(x) == 1:
                ax.bar(x, values[:, 0], bottom=np.concatenate(([0], np.cumsum(values[:-1, 0]))),
                       color=bands, width=0.6)
            else:
                ax.stackplot(x, values, colors=bands, linewidth=0)
            marks = plotstyle.epoch_axis(ax, 1, last_epoch, reintroduced, every) or marks
            ax.set_xlabel("epoch")
            ax.set_ylabel(unit)
            ax.margins(y=0)
            if unit.startswith("%"):
                ax.set_ylim(0, 100)
            elif len(x) and values.sum() > 0:
                ax.set_ylim(0, values.sum(axis=0).max() * 1.05)
        left.set_title(f"{title}: organisms", fontsize=12, loc="left")
        right.set_title(f"{title}: share of the organisms", fontsize=12, loc="left")
    kinds: dict[str, set[str]] = {c: set() for c in clades}
    for _, table in tables:
        for clade, type_id in table.types:
            kinds[clade].add(type_id)
    counts = {c: len(kinds[c]) for c in clades}
    handles = [Patch(color=colours[c], label=plotstyle.plain(
                   f"{c if c != OTHER_CLADE else 'other tags'}: {counts[c]} type{'s' if counts[c] != 1 else ''}"
                   " (shades)")) for c in clades if c != OTHER_CLADE or counts[c]]
    top = largest_types([t for _, t in tables])
    shades = {}
    for _, table in tables:
        shades.update(zip(table.types, band_colours(table, colours)))
    for clade, type_id in top:
        length = (lengths or {}).get(type_id)
        name = clade if clade != OTHER_CLADE else "other tag"
        shades_label = f"{name} {type_id[:8]}" + (f" ({length} instr.)" if length else "")
        handles.append(Patch(color=shades[(clade, type_id)], label=plotstyle.plain(shades_label)))
    if marks is not None:
        handles.append(marks)
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.775, 1 - 1.0 / size[1]),
               title="clade (ancestor), then\nthe largest types", fontsize=10.5, title_fontsize=11,
               frameon=False, alignment="left")
    return plotstyle.save(fig, out)
