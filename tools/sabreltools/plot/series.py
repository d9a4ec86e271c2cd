"""Figures of the worlds over the epochs, from epoch 1 (epoch 0 is the empty
genesis world): for each, one thin line per replicate (greys and line styles,
never a clade's colour), and their mean with a 95 % confidence band taken at
each epoch over the replicates that reached it. A replicate that ended early
ends in a cross, and where the mean starts to stand on fewer replicates a
dotted line says on how many.

time_series(), mean_band() and fewer_from() compute; draw_time_series() draws.
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from . import style as plotstyle
from .colours import MANY_GREY, MANY_REPLICATES, replicate_style
from .data import Experiment, Replicate

MEAN_COLOUR = "#111111"
BAND_COLOUR = "#c9c9c9"
BAND_FROM = 3  # replicates at an epoch for its band to be drawn: with two it is 12.7 sd wide
ENDED_COLOUR = "#b2182b"  # the cross at the end of a replicate that ended early
MAX_DROPS = 6  # epochs marked where the mean starts to stand on fewer replicates


@dataclass(frozen=True)
class Line:
    label: str
    epochs: list[int]
    values: list[float]  # nan where there is no value
    ended: bool = False  # the replicate ended early (its run failed)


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
                [float(getattr(row, column)) for row in rows], r.failure is not None)


def _share(r: Replicate) -> Line:
    rows = [row for row in r.stats if row.epoch >= 1 and row.epoch in r.programs]
    return Line(f"replicate {r.number}", [row.epoch for row in rows],
                [top_share(row.top_genotype_count, r.programs[row.epoch]) for row in rows],
                r.failure is not None)


def _organisms(r: Replicate, column: str) -> Line:
    rows = [row for row in r.organisms if row.epoch >= 1]
    return Line(f"replicate {r.number}", [row.epoch for row in rows],
                [number(getattr(row, column)) for row in rows], r.failure is not None)


def number(value: int | None) -> float:
    """A table's count; nan where it was not recorded."""
    return math.nan if value is None else float(value)


def has_living(experiment: Experiment) -> bool:
    """Whether the organisms tables count living organisms and bodies."""
    return any(row.living is not None for r in experiment.replicates for row in r.organisms[-1:])


def time_series(experiment: Experiment) -> list[Series]:
    reps = experiment.replicates
    series = [Series(title, unit, [_from_stats(r, column) for r in reps])
              for title, unit, column in STATS_SERIES]
    if experiment.settings.per_ancestor:
        if has_living(experiment):
            series.append(Series("Living organisms (holding privilege)", "living organisms",
                                 [_organisms(r, "living") for r in reps]))
            series.append(Series("Organism types among the living", "types",
                                 [_organisms(r, "living_types") for r in reps]))
            series.append(Series("Bodies (organisms holding no privilege)", "bodies",
                                 [_organisms(r, "bodies") for r in reps]))
        else:
            series.append(Series("Organisms", "organisms", [_organisms(r, "organisms") for r in reps]))
            series.append(Series("Organism types present", "types", [_organisms(r, "types") for r in reps]))
            series.append(Series("Fragments (runs that are no organism)", "fragments",
                                 [_organisms(r, "fragments") for r in reps]))
    else:
        series.append(Series("Distinct genotypes", "genotypes",
                             [_from_stats(r, "genotypes") for r in reps]))
        series.append(Series("Share of the most frequent genotype", "% of programs",
                             [_share(r) for r in reps]))
    return series


def fewer_from(band: Band) -> list[tuple[int, int]]:
    """(epoch, replicates) where the mean starts to stand on fewer replicates
    than at the epoch before."""
    return [(e, n) for e, n, before in zip(band.epochs[1:], band.count[1:], band.count)
            if n < before]


def draw_band(ax, band: Band, colour: str, band_colour: str, label: str) -> list:
    """The mean as a thick line over its band; the legend handles."""
    handles = []
    wide = [c >= BAND_FROM for c in band.count]
    if any(wide):
        ax.fill_between(band.epochs, band.low, band.high, where=wide, color=band_colour, alpha=0.45,
                        linewidth=0)
        handles.append(Patch(color=band_colour, alpha=0.45,
                             label="95 % confidence band of the mean\n(Student's t; where "
                             f"{BAND_FROM} or more\nreplicates reached the epoch)"))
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


def draw_replicate_lines(ax, lines: Sequence[Line], count: int) -> list:
    """One line per replicate in greys and line styles; a cross where one that
    ended early stops. The handles of the first panel's legend."""
    many = count > MANY_REPLICATES
    handles = []
    for k, line in enumerate(lines):
        colour, dash = replicate_style(k, count)
        (h,) = ax.plot(line.epochs, line.values, color=colour, linestyle=dash,
                       linewidth=0.6 if many else 1.1, alpha=0.45 if many else 0.9,
                       marker="o" if len(line.epochs) < 3 else None, markersize=3, label=line.label)
        if not many:
            handles.append(h)
        if line.ended and line.epochs:
            ax.plot(line.epochs[-1:], line.values[-1:], linestyle="none", marker="x", markersize=7,
                    markeredgewidth=1.6, color=ENDED_COLOUR, zorder=5)
    if many:
        handles.append(Line2D([], [], color=MANY_GREY, linewidth=0.7,
                              label=f"each of the {count} replicates\n(thin grey lines)"))
    if any(line.ended for line in lines):
        ended = sum(line.ended for line in lines)
        handles.append(Line2D([], [], linestyle="none", marker="x", markersize=7, markeredgewidth=1.6,
                              color=ENDED_COLOUR, label=f"where a replicate ended early\n"
                              f"(its run failed: {ended} of {count}; see the report)"))
    return handles


def mark_fewer(ax, band: Band, total: int) -> bool:
    """Dotted lines where the mean starts to stand on fewer replicates (the
    first few), each saying on how many."""
    drops = [(e, n) for e, n in fewer_from(band) if n < total][:MAX_DROPS]
    for e, n in drops:
        ax.axvline(e, color="#555555", linewidth=0.8, linestyle=":", zorder=2)
        ax.text(e, 0.98, f" {n}", transform=ax.get_xaxis_transform(), fontsize=8.5, color="#333333",
                ha="left", va="top")
    return bool(drops)


def draw_time_series(series: Sequence[Series], title: str, out: Path, last_epoch: int,
                     reintroduced: Sequence[int] = (), reintroduce_every: int = 0) -> Path:
    panels = len(series)
    rows = (panels + 1) // 2
    size = plotstyle.series_size(rows)
    fig = plotstyle.new_figure(size)
    fig.suptitle(title, fontsize=14, x=0.015, ha="left", y=1 - 0.2 / size[1])
    axes = fig.subplots(rows, 2, squeeze=False).ravel()
    fig.subplots_adjust(left=0.065, right=0.76, top=1 - 0.75 / size[1], bottom=0.6 / size[1],
                        hspace=0.45, wspace=0.25)
    count = max((len(s.lines) for s in series), default=0)
    handles: list = []
    fewer = False
    for ax, s in zip(axes, series):
        first = ax is axes[0]
        drawn = draw_replicate_lines(ax, s.lines, count)
        if first:
            handles += drawn
        if count > 1:
            band = mean_band(s.lines)
            drawn = draw_band(ax, band, MEAN_COLOUR, BAND_COLOUR,
                              f"mean of the replicates that reached\nthe epoch ({count} replicates in all)")
            fewer = mark_fewer(ax, band, count) or fewer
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
    if fewer:
        handles.append(Line2D([], [], color="#555555", linewidth=0.8, linestyle=":",
                              label="from here the mean is over\nfewer replicates (how many)"))
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.775, 1 - 0.75 / size[1]),
               fontsize=10, frameon=False, title="lines", title_fontsize=11, alignment="left")
    return plotstyle.save(fig, out)
