"""Each ancestor's clade over the epochs (format 2, from lineages.tsv): its
cells, organisms, organism types and cores; for each ancestor the mean over
the replicates that reached the epoch and its 95 % band, over a faint line
per replicate. ancestor_series() computes, draw_ancestor_series() draws."""
from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from matplotlib.lines import Line2D

from . import style as plotstyle
from .colours import distinct_colours
from .data import Experiment
from .series import Line, draw_band, fit_values, mean_band

MEASURES = (  # (title, unit, lineages.tsv column)
    ("Cells of the clade", "cells", "cells"),
    ("Organisms of the clade", "organisms", "organisms"),
    ("Organism types of the clade", "types", "types"),
    ("Cores holding a cell of the clade", "cores", "cores"),
)


@dataclass(frozen=True)
class AncestorSeries:
    title: str
    unit: str
    lines: dict[str, list[Line]]  # ancestor file name -> one line per replicate


def ancestor_series(experiment: Experiment) -> list[AncestorSeries]:
    settings = experiment.settings
    found = []
    for title, unit, column in MEASURES:
        lines: dict[str, list[Line]] = {}
        for a in settings.ancestors:
            lines[a.file] = []
            for r in experiment.replicates:
                mine = ([row for row in r.lineages if row.tag == a.tag and row.epoch >= 1]
                        or [row for row in r.lineages if row.ancestor == a.file and row.epoch >= 1])
                lines[a.file].append(Line(f"replicate {r.number}", [row.epoch for row in mine],
                                          [float(getattr(row, column)) for row in mine]))
        found.append(AncestorSeries(title, unit, lines))
    return found


def draw_ancestor_series(series: Sequence[AncestorSeries], out: Path, last_epoch: int,
                         reintroduced: Sequence[int] = (), every: int = 0) -> Path:
    size = plotstyle.ANCESTORS_SIZE
    fig = plotstyle.new_figure(size)
    fig.suptitle("Each ancestor's clade over the epochs", fontsize=15, x=0.015, ha="left",
                 y=1 - 0.2 / size[1])
    axes = fig.subplots(2, 2).ravel()
    fig.subplots_adjust(left=0.06, right=0.76, top=1 - 0.75 / size[1], bottom=0.6 / size[1],
                        hspace=0.45, wspace=0.22)
    handles: list = []
    for ax, s in zip(axes, series):
        values = []
        palette = distinct_colours(len(s.lines))
        for k, (name, lines) in enumerate(s.lines.items()):
            colour = palette[k]
            for line in lines:
                ax.plot(line.epochs, line.values, color=colour, linewidth=0.6, alpha=0.25)
                values += line.values
            band = mean_band(lines)
            drawn = draw_band(ax, band, colour, colour, plotstyle.plain(name))
            if ax is axes[0]:
                handles.append(drawn[0])
        marks = plotstyle.epoch_axis(ax, 1, last_epoch, reintroduced, every)
        fit_values(ax, values)
        ax.set_title(s.title, fontsize=12, loc="left")
        ax.set_xlabel("epoch")
        ax.set_ylabel(s.unit)
        ax.grid(alpha=0.3)
        if ax is axes[0] and marks:
            handles.append(marks)
    count = max((len(lines) for s in series for lines in s.lines.values()), default=0)
    handles.append(Line2D([], [], color="#888888", linewidth=0.6, alpha=0.5,
                          label=f"each replicate ({count}), faint"))
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.775, 1 - 0.75 / size[1]),
               title="ancestor: mean of the replicates\nthat reached the epoch, with its\n"
               "95 % confidence band (from 3\nreplicates on)", fontsize=11, title_fontsize=10.5,
               frameon=False, alignment="left")
    return plotstyle.save(fig, out)
