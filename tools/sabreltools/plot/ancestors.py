"""Each ancestor's clade over the epochs (format 2, from lineages.tsv): its
cells and the cores holding one, its living organisms, bodies and types among
the living, and the cores holding a living organism (tables written before
the living columns existed: its organisms and their types); for each
ancestor the mean over the replicates that reached the epoch and its 95 %
band, clipped to what can exist (no count below 0, no more cores than the
grid has), over a faint line per replicate.
ancestor_series() computes, draw_ancestor_series() draws."""
from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import math
from dataclasses import replace

from matplotlib.lines import Line2D

from . import style as plotstyle
from .colours import clade_colour_map
from .data import Experiment
from .series import Band, Line, draw_band, fit_values, mean_band, number

MEASURES = (  # (title, unit, lineages.tsv column)
    ("Cells of the clade", "cells", "cells"),
    ("Cores holding a cell of the clade", "cores", "cores"),
    ("Living organisms of the clade", "living organisms", "living"),
    ("Bodies of the clade (organisms holding no privilege)", "bodies", "bodies"),
    ("Organism types among the clade's living", "types", "living_types"),
    ("Cores holding a living organism of the clade", "cores", "living_cores"),
)
OLD_MEASURES = (  # tables written before the living columns existed
    ("Cells of the clade", "cells", "cells"),
    ("Cores holding a cell of the clade", "cores", "cores"),
    ("Organisms of the clade (living or not)", "organisms", "organisms"),
    ("Organism types of the clade", "types", "types"),
)


@dataclass(frozen=True)
class AncestorSeries:
    title: str
    unit: str
    lines: dict[str, list[Line]]  # ancestor file name -> one line per replicate
    most: float = math.inf  # the most that can exist (cores: the grid's)


def clipped(band: Band, most: float = math.inf) -> Band:
    """The band with its edges kept within 0 and most."""
    return replace(band, low=[min(max(v, 0.0), most) for v in band.low],
                   high=[min(max(v, 0.0), most) for v in band.high])


def ancestor_series(experiment: Experiment) -> list[AncestorSeries]:
    settings = experiment.settings
    living = any(row.living is not None for r in experiment.replicates for row in r.lineages[-1:])
    cores = 1 << sum(settings.grid)
    found = []
    for title, unit, column in (MEASURES if living else OLD_MEASURES):
        lines: dict[str, list[Line]] = {}
        for a in settings.ancestors:
            lines[a.file] = []
            for r in experiment.replicates:
                mine = ([row for row in r.lineages if row.tag == a.tag and row.epoch >= 1]
                        or [row for row in r.lineages if row.ancestor == a.file and row.epoch >= 1])
                lines[a.file].append(Line(f"replicate {r.number}", [row.epoch for row in mine],
                                          [number(getattr(row, column)) for row in mine],
                                          r.failure is not None))
        found.append(AncestorSeries(title, unit, lines, cores if unit == "cores" else math.inf))
    return found


def draw_ancestor_series(series: Sequence[AncestorSeries], out: Path, last_epoch: int,
                         reintroduced: Sequence[int] = (), every: int = 0) -> Path:
    rows = (len(series) + 1) // 2
    size = (plotstyle.ANCESTORS_SIZE[0], 1.6 + 3.2 * rows)
    fig = plotstyle.new_figure(size)
    fig.suptitle("Each ancestor's clade over the epochs", fontsize=15, x=0.015, ha="left",
                 y=1 - 0.2 / size[1])
    axes = fig.subplots(rows, 2, squeeze=False).ravel()
    fig.subplots_adjust(left=0.06, right=0.76, top=1 - 0.75 / size[1], bottom=0.6 / size[1],
                        hspace=0.5, wspace=0.22)
    handles: list = []
    count = max((len(lines) for s in series for lines in s.lines.values()), default=0)
    colours = clade_colour_map([name for s in series[:1] for name in s.lines])
    for ax, s in zip(axes, series):
        values = []
        for name, lines in s.lines.items():
            colour = colours[name]
            for line in lines:
                ax.plot(line.epochs, line.values, color=colour, linewidth=0.6, alpha=0.25)
                if line.ended and line.epochs:
                    ax.plot(line.epochs[-1:], line.values[-1:], linestyle="none", marker="x",
                            markersize=6, color=colour, alpha=0.8)
                values += line.values
            band = clipped(mean_band(lines), s.most)
            drawn = draw_band(ax, band, colour, colour, plotstyle.plain(name))
            if ax is axes[0]:
                handles.append(drawn[0])
        marks = plotstyle.epoch_axis(ax, 1, last_epoch, reintroduced, every)
        fit_values(ax, values)
        low, high = ax.get_ylim()
        ax.set_ylim(max(low, 0), min(high, s.most * 1.02) if math.isfinite(s.most) else high)
        ax.set_title(s.title, fontsize=11.5, loc="left")
        ax.set_xlabel("epoch")
        ax.set_ylabel(s.unit)
        ax.grid(alpha=0.3)
        if ax is axes[0] and marks:
            handles.append(marks)
    for ax in axes[len(series):]:
        ax.axis("off")
    handles.append(Line2D([], [], color="#888888", linewidth=0.6, alpha=0.5,
                          label=f"each replicate ({count}), faint,\nin its clade's colour"))
    if any(line.ended for s in series for lines in s.lines.values() for line in lines):
        handles.append(Line2D([], [], linestyle="none", marker="x", markersize=6, color="#555555",
                              label="where a replicate ended early\n(its run failed)"))
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.775, 1 - 0.75 / size[1]),
               title=f"ancestor: mean of the replicates\nthat reached the epoch (of {count}),\n"
               "with its 95 % confidence band\n(from 3 replicates on; clipped\nto what can exist)",
               fontsize=11, title_fontsize=10.5, frameon=False, alignment="left")
    return plotstyle.save(fig, out)
