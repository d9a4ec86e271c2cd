"""The comparison's pictures.

comparison.png: small multiples, a row per measure and a column per clade
("all" first), every treatment's mean over the replicates per epoch with its
95 % band, on shared axes; the last row counts the replicates that reached
each epoch. at-epoch.png: each replicate's value at the compared epoch, with
each treatment's mean and interval.

Treatments are told apart by line style, marker and a set of dark colours
of their own; the clade colours of the other pictures name the columns.
"""
from __future__ import annotations

from pathlib import Path
from typing import Sequence

import numpy as np

from ..plot.colours import distinct_colours
from ..plot.style import REPORT_WIDTH, epoch_axis, new_figure, plain, save
from .comparison import clades_of
from .data import TreatmentData
from .measures import ALL, Measure
from .statistics import band

TREATMENT_COLOURS = ("#111111", "#6a3d9a", "#00796b", "#b8860b", "#c2185b", "#5d4037",
                     "#455a64", "#827717")
LINE_STYLES = ("-", (0, (6, 2)), (0, (1, 1.5)), (0, (6, 2, 1, 2)), (0, (3, 1, 1, 1, 1, 1)),
               (0, (9, 3)))
MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*")
PANEL_HEIGHT = 2.3
MARKS_PER_LINE = 12


def treatment_style(k: int) -> dict:
    return {"color": TREATMENT_COLOURS[k % len(TREATMENT_COLOURS)],
            "linestyle": LINE_STYLES[k % len(LINE_STYLES)],
            "marker": MARKERS[k % len(MARKERS)]}


def clade_colours(clades: Sequence[str]) -> dict[str, tuple]:
    """The ancestors' colours as in the experiment's own pictures (in the
    order of its ancestors); the whole world in black."""
    colours = dict(zip([c for c in clades if c != ALL], distinct_colours(len(clades) - 1)))
    colours[ALL] = (0, 0, 0)
    return colours


def shown_measures(data: Sequence[TreatmentData], measures: Sequence[Measure]) -> list[Measure]:
    return [m for m in measures if any(key[0] == m.name for d in data for key in d.series)]


def first_drawn(data: Sequence[TreatmentData], m: Measure, clades: Sequence[str]) -> str | None:
    """The first column of a measure's row that has a panel (it names the row)."""
    return next((c for c in clades if any((m.name, c) in d.series for d in data)), None)


def draw_series(data: Sequence[TreatmentData], measures: Sequence[Measure], epoch: int,
                path: Path) -> Path:
    rows = shown_measures(data, measures)
    clades = clades_of(data)
    colours = clade_colours(clades)
    last = max(max(d.last, default=0) for d in data)
    fig = new_figure((REPORT_WIDTH, 1.3 + PANEL_HEIGHT * (len(rows) + 1)))
    grid = fig.add_gridspec(len(rows) + 1, len(clades), hspace=0.45, wspace=0.22,
                            left=0.07, right=0.99, top=1 - 1.0 / (1.3 + PANEL_HEIGHT
                                                                    * (len(rows) + 1)),
                            bottom=0.5 / (1.3 + PANEL_HEIGHT * (len(rows) + 1)))
    shared = None
    for i, m in enumerate(rows):
        for j, clade in enumerate(clades):
            ax = fig.add_subplot(grid[i, j], sharex=shared)
            shared = shared or ax
            if not any((m.name, clade) in d.series for d in data):
                ax.set_axis_off()
                ax.text(0.5, 0.5, "not kept for the whole world" if clade == ALL
                        else "not kept per clade", transform=ax.transAxes, ha="center",
                        va="center", color="0.5", fontsize=9)
                continue
            for k, d in enumerate(data):
                values = d.series.get((m.name, clade))
                if values is not None:
                    draw_band(ax, values, k)
            ax.axvline(epoch, color="0.4", linewidth=0.8, linestyle=":")
            epoch_axis(ax, 1, max(1, last))
            ax.tick_params(labelsize=8)
            ax.grid(alpha=0.25)
            if first_drawn(data, m, clades) == clade:
                ax.set_ylabel(plain(m.name), fontsize=9)
            if i == 0 or not any((rows[i - 1].name, clade) in d.series for d in data):
                ax.set_title(plain("whole world" if clade == ALL else clade),
                             color=colours[clade], fontsize=10, fontweight="bold")
    ax = fig.add_subplot(grid[len(rows), 0], sharex=shared)
    for k, d in enumerate(data):
        reached = [d.reached(e) for e in range(0, last + 1)]
        style = treatment_style(k)
        ax.step(range(0, last + 1), reached, where="post", color=style["color"],
                linestyle=style["linestyle"], linewidth=1.4)
    ax.axvline(epoch, color="0.4", linewidth=0.8, linestyle=":")
    epoch_axis(ax, 1, max(1, last))
    ax.set_ylim(bottom=0)
    ax.set_ylabel("replicates", fontsize=9)
    ax.set_title("replicates that reached the epoch", fontsize=10)
    ax.tick_params(labelsize=8)
    ax.set_xlabel("epoch", fontsize=9)
    legend_ax = fig.add_subplot(grid[len(rows), 1:])
    legend_ax.set_axis_off()
    handles = []
    for k, d in enumerate(data):
        style = treatment_style(k)
        (line,) = legend_ax.plot([], [], color=style["color"], linestyle=style["linestyle"],
                                 marker=style["marker"], linewidth=1.6,
                                 label=plain(f"{d.name} ({len(d.last)} replicates)"))
        handles.append(line)
    legend_ax.legend(handles=handles, loc="center left", fontsize=10, frameon=False,
                     title="treatments: mean over the replicates that reached each epoch, "
                           "shaded: its 95 % interval; dotted: the compared epoch",
                     title_fontsize=9, ncol=2)
    fig.suptitle(f"{len(data)} treatments compared", fontsize=12, y=0.998)
    return save(fig, path)


def draw_band(ax, values: np.ndarray, k: int) -> None:
    b = band(values)
    epochs = np.arange(values.shape[1])
    show = (b.n > 0) & (epochs >= 1)
    style = treatment_style(k)
    ax.fill_between(epochs, b.low, b.high, where=show & (b.n > 1), color=style["color"],
                    alpha=0.13, linewidth=0)
    x, y = epochs[show], b.mean[show]
    ax.plot(x, y, color=style["color"], linestyle=style["linestyle"], linewidth=1.4,
            marker=style["marker"], markersize=3.5,
            markevery=max(1, len(x) // MARKS_PER_LINE))


def draw_at_epoch(data: Sequence[TreatmentData], measures: Sequence[Measure], epoch: int,
                  path: Path) -> Path:
    """Each replicate's value at the epoch (a dot), and each treatment's mean
    with its 95 % interval (a bar), per measure and clade."""
    rows = shown_measures(data, measures)
    clades = clades_of(data)
    colours = clade_colours(clades)
    height = 1.0 + PANEL_HEIGHT * len(rows)
    fig = new_figure((REPORT_WIDTH, height))
    grid = fig.add_gridspec(max(1, len(rows)), len(clades), hspace=0.5, wspace=0.22,
                            left=0.07, right=0.99, top=1 - 0.6 / height, bottom=0.6 / height)
    spread = np.linspace(-0.18, 0.18, 7)
    for i, m in enumerate(rows):
        for j, clade in enumerate(clades):
            ax = fig.add_subplot(grid[i, j])
            if not any((m.name, clade) in d.series for d in data):
                ax.set_axis_off()
                continue
            for k, d in enumerate(data):
                values = d.at(m.name, clade, epoch)
                if not values:
                    continue
                style = treatment_style(k)
                xs = k + spread[np.arange(len(values)) % len(spread)]
                ax.plot(xs, values, linestyle="none", marker=style["marker"], markersize=4,
                        color=style["color"], alpha=0.6)
                b = band(np.array([values]).T)
                ax.errorbar([k + 0.33], b.mean, yerr=None if b.n[0] < 2 else
                            [[b.mean[0] - b.low[0]], [b.high[0] - b.mean[0]]],
                            color=style["color"], marker="_", markersize=12, capsize=3)
            ax.set_xticks(range(len(data)))
            ax.set_xticklabels([plain(d.name) for d in data], fontsize=8)
            ax.set_xlim(-0.5, len(data) - 0.3)
            ax.tick_params(axis="y", labelsize=8)
            ax.grid(axis="y", alpha=0.25)
            if first_drawn(data, m, clades) == clade:
                ax.set_ylabel(plain(m.name), fontsize=9)
            if i == 0 or not any((rows[i - 1].name, clade) in d.series for d in data):
                ax.set_title(plain("whole world" if clade == ALL else clade),
                             color=colours[clade], fontsize=10, fontweight="bold")
    fig.suptitle(f"At epoch {epoch}: each replicate (dots), the mean and its 95 % interval "
                 "(bar)", fontsize=11)
    return save(fig, path)
