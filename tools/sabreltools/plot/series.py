"""Figures of the worlds over the epochs: one line per replicate and their mean."""
from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from . import style as plotstyle
from .data import Experiment

REPLICATE_COLOURS = ("#4c72b0", "#dd8452", "#55a868", "#c44e52", "#8172b3",
                     "#937860", "#da8bc3", "#8c8c8c", "#ccb974", "#64b5cd")


@dataclass(frozen=True)
class Line:
    label: str
    epochs: list[int]
    values: list[float]  # nan where there is no value


@dataclass(frozen=True)
class Series:
    title: str
    unit: str
    lines: list[Line]  # one per replicate


# (title, y axis label, stats.tsv column)
STATS_SERIES = (
    ("Tagged cells", "cells", "tagged_cells"),
    ("Cells holding privilege", "cells", "slices"),
    ("Free pool", "privilege units", "free_pool"),
    ("Distinct genotypes", "genotypes", "genotypes"),
)


def top_share(genotypes: dict[str, int]) -> float:
    """Percent of all programs that are copies of the most frequent genotype."""
    total = sum(genotypes.values())
    return 100 * max(genotypes.values()) / total if total else math.nan


def time_series(experiment: Experiment) -> list[Series]:
    series = []
    for title, unit, column in STATS_SERIES:
        lines = [Line(f"replicate {r.number}", [row.epoch for row in r.stats],
                      [float(getattr(row, column)) for row in r.stats]) for r in experiment.replicates]
        series.append(Series(title, unit, lines))
    share = [Line(f"replicate {r.number}", [e.epoch for e in r.epochs],
                  [top_share(e.genotypes) for e in r.epochs]) for r in experiment.replicates]
    series.append(Series("Share of the most frequent genotype", "% of programs", share))
    return series


def mean_line(lines: Sequence[Line]) -> Line:
    """The mean at each epoch over the replicates that have a value there."""
    values: dict[int, list[float]] = {}
    for line in lines:
        for epoch, value in zip(line.epochs, line.values):
            if not math.isnan(value):
                values.setdefault(epoch, []).append(value)
    epochs = sorted(values)
    return Line(f"mean of {len(lines)} replicates", epochs,
                [sum(values[e]) / len(values[e]) for e in epochs])


def draw_time_series(series: Sequence[Series], title: str, out: Path) -> Path:
    fig = plotstyle.new_figure(plotstyle.SERIES_SIZE)
    fig.suptitle(title, fontsize=13, x=0.02, ha="left")
    axes = fig.subplots(3, 2).ravel()
    fig.subplots_adjust(left=0.08, right=0.97, top=0.92, bottom=0.06, hspace=0.42, wspace=0.25)
    handles = []
    epochs = [e for s in series for line in s.lines for e in line.epochs]
    for ax, s in zip(axes, series):
        for k, line in enumerate(s.lines):
            (h,) = ax.plot(line.epochs, line.values, color=REPLICATE_COLOURS[k % len(REPLICATE_COLOURS)],
                           linewidth=1.2, alpha=0.85, marker="o" if len(line.epochs) < 3 else None,
                           markersize=4, label=line.label)
            if ax is axes[0]:
                handles.append(h)
        if len(s.lines) > 1:
            mean = mean_line(s.lines)
            (h,) = ax.plot(mean.epochs, mean.values, color="black", linewidth=2.2,
                           linestyle="--", label=mean.label)
            if ax is axes[0]:
                handles.append(h)
        ax.set_title(s.title, fontsize=11, loc="left")
        ax.set_xlabel("epoch")
        ax.set_ylabel(s.unit)
        ax.grid(alpha=0.3)
        plotstyle.integer_epochs(ax)
        if epochs:
            ax.set_xlim(min(epochs) - 0.5, max(epochs) + 0.5)
        if not any(line.epochs for line in s.lines):
            ax.text(0.5, 0.5, "no epoch recorded yet", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
    legend_ax = axes[len(series)]
    legend_ax.axis("off")
    if len(handles) > 12:
        handles = handles[:10] + handles[-1:]
    legend_ax.legend(handles=handles, loc="center", fontsize=10, title="lines",
                     title_fontsize=11, frameon=False)
    return plotstyle.save(fig, out)
