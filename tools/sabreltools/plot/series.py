"""Figures of the worlds over the epochs, from epoch 1 (epoch 0 is the empty
genesis world): for each, one thin line per replicate, and their mean with a
95 % confidence band taken at each epoch over the replicates that reached it.

time_series() and mean_band() compute; draw_time_series() draws.
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from . import style as plotstyle
from .data import Experiment, Replicate

REPLICATE_COLOURS = ("#4c72b0", "#dd8452", "#55a868", "#c44e52", "#8172b3",
                     "#937860", "#da8bc3", "#8c8c8c", "#ccb974", "#64b5cd")
MEAN_COLOUR = "#111111"
BAND_COLOUR = "#9db4d6"
BAND_FROM = 3  # replicates at an epoch for its band to be drawn: with two it is 12.7 sd wide
MANY_LINES = "#8a8a8a"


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


@dataclass(frozen=True)
class Band:
    """The mean at each epoch over the replicates with a value there, and the
    95 % confidence interval of that mean (Student's t; nan for one value)."""

    epochs: list[int]
    mean: list[float]
    low: list[float]
    high: list[float]
    count: list[int]  # replicates with a value at the epoch


# Student's t, 97.5 % quantile, for 1 ... 30 degrees of freedom (the usual table).
T_975 = (12.706205, 4.302653, 3.182446, 2.776445, 2.570582, 2.446912, 2.364624, 2.306004,
         2.262157, 2.228139, 2.200985, 2.178813, 2.160369, 2.144787, 2.131450, 2.119905,
         2.109816, 2.100922, 2.093024, 2.085963, 2.079614, 2.073873, 2.068658, 2.063899,
         2.059539, 2.055529, 2.051831, 2.048407, 2.045230, 2.042272)
Z_975 = 1.959963984540054


def t_975(degrees: int) -> float:
    """The 97.5 % quantile of Student's t with this many degrees of freedom:
    the table, and beyond it the Cornish-Fisher expansion around the normal
    quantile (within 1e-7 from 31 degrees on)."""
    if degrees <= len(T_975):
        return T_975[degrees - 1]
    z, n = Z_975, degrees
    terms = ((z**3 + z) / 4, (5 * z**5 + 16 * z**3 + 3 * z) / 96,
             (3 * z**7 + 19 * z**5 + 17 * z**3 - 15 * z) / 384,
             (79 * z**9 + 776 * z**7 + 1482 * z**5 - 1920 * z**3 - 945 * z) / 92160)
    return z + sum(g / n ** (k + 1) for k, g in enumerate(terms))


def mean_band(lines: Sequence[Line]) -> Band:
    values: dict[int, list[float]] = {}
    for line in lines:
        for epoch, value in zip(line.epochs, line.values):
            if not math.isnan(value):
                values.setdefault(epoch, []).append(value)
    epochs = sorted(values)
    mean, low, high, count = [], [], [], []
    for e in epochs:
        v = values[e]
        m = sum(v) / len(v)
        if len(v) > 1:
            sd = math.sqrt(sum((x - m) ** 2 for x in v) / (len(v) - 1))
            half = t_975(len(v) - 1) * sd / math.sqrt(len(v))
        else:
            half = math.nan
        mean.append(m)
        low.append(m - half)
        high.append(m + half)
        count.append(len(v))
    return Band(epochs, mean, low, high, count)


def top_share(top_count: int, programs: int | None) -> float:
    """Percent of all programs that are copies of the most frequent genotype."""
    return 100 * top_count / programs if programs else math.nan


# (title, y axis label, stats.tsv column)
STATS_SERIES = (
    ("Tagged cells", "cells", "tagged_cells"),
    ("Cells holding privilege", "cells", "slices"),
    ("Free pool", "privilege units", "free_pool"),
)


def _from_stats(r: Replicate, column: str) -> Line:
    rows = [row for row in r.stats if row.epoch >= 1]
    return Line(f"replicate {r.number}", [row.epoch for row in rows],
                [float(getattr(row, column)) for row in rows])


def _share(r: Replicate) -> Line:
    rows = [row for row in r.stats if row.epoch >= 1 and row.epoch in r.programs]
    return Line(f"replicate {r.number}", [row.epoch for row in rows],
                [top_share(row.top_genotype_count, r.programs[row.epoch]) for row in rows])


def _organisms(r: Replicate, column: str) -> Line:
    rows = [row for row in r.organisms if row.epoch >= 1]
    return Line(f"replicate {r.number}", [row.epoch for row in rows],
                [float(getattr(row, column)) for row in rows])


def time_series(experiment: Experiment) -> list[Series]:
    reps = experiment.replicates
    series = [Series(title, unit, [_from_stats(r, column) for r in reps])
              for title, unit, column in STATS_SERIES]
    if experiment.settings.per_ancestor:
        series.append(Series("Organisms", "organisms", [_organisms(r, "organisms") for r in reps]))
        series.append(Series("Organism types present", "types", [_organisms(r, "types") for r in reps]))
    else:
        series.append(Series("Distinct genotypes", "genotypes",
                             [_from_stats(r, "genotypes") for r in reps]))
    series.append(Series("Share of the most frequent genotype", "% of programs",
                         [_share(r) for r in reps]))
    return series


def draw_band(ax, band: Band, colour: str, band_colour: str, label: str) -> list:
    """The mean as a thick line over its band; the legend handles."""
    handles = []
    wide = [c >= BAND_FROM for c in band.count]
    if any(wide):
        ax.fill_between(band.epochs, band.low, band.high, where=wide, color=band_colour, alpha=0.45,
                        linewidth=0)
        handles.append(Patch(color=band_colour, alpha=0.45,
                             label="95 % confidence band of the mean (Student's t;\n"
                             f"where {BAND_FROM} or more replicates reached the epoch)"))
    marker = "o" if len(band.epochs) < 3 else None
    (h,) = ax.plot(band.epochs, band.mean, color=colour, linewidth=2.2, marker=marker,
                   markersize=4, label=label)
    return [h] + handles


def fit_values(ax, values: Sequence[float]) -> None:
    """The y axis spans the values drawn, not a band that few replicates make
    wide (it then runs off the panel: the mean is that uncertain)."""
    finite = [v for v in values if math.isfinite(v)]
    if not finite:
        return
    low, high = min(finite), max(finite)
    margin = (high - low) * 0.08 or max(1.0, abs(high) * 0.05)
    ax.set_ylim(low - margin, high + margin)


def draw_time_series(series: Sequence[Series], title: str, out: Path, last_epoch: int,
                     reintroduced: Sequence[int] = (), reintroduce_every: int = 0) -> Path:
    panels = len(series)
    rows = (panels + 1) // 2
    spare = panels % 2 == 1  # the legend goes in the empty place, else below
    size = plotstyle.series_size(rows, legend_below=not spare)
    fig = plotstyle.new_figure(size)
    fig.suptitle(title, fontsize=14, x=0.02, ha="left", y=1 - 0.2 / size[1])
    axes = fig.subplots(rows, 2, squeeze=False).ravel()
    fig.subplots_adjust(left=0.08, right=0.98, top=1 - 0.75 / size[1],
                        bottom=(0.6 if spare else 1.6) / size[1], hspace=0.45, wspace=0.22)
    count = max((len(s.lines) for s in series), default=0)
    many = count > len(REPLICATE_COLOURS)
    handles: list = []
    for ax, s in zip(axes, series):
        first = ax is axes[0]
        for k, line in enumerate(s.lines):
            colour = MANY_LINES if many else REPLICATE_COLOURS[k]
            (h,) = ax.plot(line.epochs, line.values, color=colour, linewidth=0.6 if many else 1.1,
                           alpha=0.35 if many else 0.85, marker="o" if len(line.epochs) < 3 else None,
                           markersize=3, label=line.label)
            if first and not many:
                handles.append(h)
        if first and many:
            handles.append(Line2D([], [], color=MANY_LINES, linewidth=0.7,
                                  label=f"each of the {count} replicates (thin grey lines)"))
        if count > 1:
            band = mean_band(s.lines)
            drawn = draw_band(ax, band, MEAN_COLOUR, BAND_COLOUR,
                              f"mean of the replicates that reached the epoch\n({count} replicates in all)")
            if first:
                handles += drawn
        fit_values(ax, [v for line in s.lines for v in line.values])
        ax.set_title(s.title, fontsize=12, loc="left")
        ax.set_xlabel("epoch")
        ax.set_ylabel(s.unit)
        ax.grid(alpha=0.3)
        marks = plotstyle.epoch_axis(ax, 1, last_epoch, reintroduced, reintroduce_every)
        if first and marks:
            handles.append(marks)
        if not any(line.epochs for line in s.lines):
            ax.text(0.5, 0.5, "no epoch after the genesis world yet", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
    for ax in axes[panels:]:
        ax.axis("off")
    if spare:
        axes[-1].legend(handles=handles, loc="center", fontsize=10.5, frameon=False,
                        title="lines", title_fontsize=11)
    else:
        fig.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 0.1 / size[1]),
                   ncol=2, fontsize=10.5, frameon=False)
    return plotstyle.save(fig, out)
