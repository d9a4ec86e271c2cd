"""Pictures of a census report: the leading genotypes, the classes and the
histogram of cells and privilege along the saved worlds."""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np
from matplotlib.patches import Patch

from ..files.census import CLASSES, Census
from ..files.statefile import CELL_COUNT
from . import style as plotstyle
from .abundance import genotype_label

CLASS_NAMES = {"R": "replicators", "C": "E-suffixed", "Q": "qubit users", "N": "others"}
CLASS_COLOURS = {"R": "#c44e52", "C": "#dd8452", "Q": "#8172b3", "N": "#4c72b0"}
BUCKET_CELLS = 32
WORLD_BUCKETS = CELL_COUNT // BUCKET_CELLS  # 512: a histogram holds four worlds
TOP_BARS = 15


@dataclass(frozen=True)
class ClassCounts:
    programs: dict[str, int]  # copies in each class (a program may be in several)
    genotypes: dict[str, int]  # distinct genotypes in each class


def class_counts(census: Census) -> ClassCounts:
    genotypes = {k: sum(1 for g in census.genotypes.values() if g.classes.get(k)) for k in CLASSES}
    return ClassCounts({k: census.summary.get(k, 0) for k in CLASSES}, genotypes)


def first_class(classes: dict[str, int]) -> str:
    return next((k for k in CLASSES if classes.get(k)), "N")


def histogram_worlds(census: Census) -> int:
    """How many worlds' worth of buckets hold anything (at least one)."""
    used = [b for b, (cells, privilege) in enumerate(census.histogram) if cells or privilege]
    return max(1, -(-(used[-1] + 1) // WORLD_BUCKETS)) if used else 1


def draw_top_genotypes(census: Census, title: str, out: Path, n: int = TOP_BARS) -> Path:
    top = census.top(n)
    fig = plotstyle.new_figure(plotstyle.CENSUS_TOP_SIZE)
    ax = fig.add_axes((0.42, 0.1, 0.54, 0.74))
    fig.suptitle(plotstyle.plain(title), fontsize=13, x=0.02, ha="left")
    total = census.summary.get("T", 0)
    if top:
        y = np.arange(len(top))[::-1]
        ax.barh(y, [g.frequency for g in top], color=[CLASS_COLOURS[first_class(g.classes)] for g in top])
        ax.set_yticks(y, [genotype_label(g.digest, g.program) for g in top], fontsize=8.5,
                      family="monospace")
        for yy, g in zip(y, top):
            share = f" ({100 * g.frequency / total:.1f}%)" if total else ""
            ax.text(g.frequency, yy, f" {g.frequency}{share}", va="center", fontsize=8)
        ax.set_xlim(0, max(g.frequency for g in top) * 1.18)
    else:
        ax.set_yticks([])
        ax.text(0.5, 0.5, "no program in these worlds", transform=ax.transAxes,
                ha="center", va="center", color="#555555")
    ax.set_xlabel("programs (copies of the genotype)")
    ax.set_ylabel("genotype (digest, first instructions)")
    ax.set_title(f"the {len(top)} most frequent of {len(census.genotypes)} genotypes, "
                 f"{total} programs in all", fontsize=10, loc="left")
    ax.grid(axis="x", alpha=0.3)
    fig.legend(handles=[Patch(color=CLASS_COLOURS[k], label=CLASS_NAMES[k]) for k in CLASSES],
               loc="upper right", bbox_to_anchor=(0.97, 0.93), fontsize=9,
               title="bar colour: class (the first that applies)",
               title_fontsize=9, ncol=4, frameon=False)
    return plotstyle.save(fig, out)


def draw_classes(census: Census, title: str, out: Path) -> Path:
    counts = class_counts(census)
    fig = plotstyle.new_figure(plotstyle.CENSUS_CLASSES_SIZE)
    fig.suptitle(plotstyle.plain(title), fontsize=13, x=0.02, ha="left")
    axes = fig.subplots(1, 2)
    fig.subplots_adjust(left=0.08, right=0.98, top=0.84, bottom=0.2, wspace=0.3)
    x = np.arange(len(CLASSES))
    for ax, values, unit in zip(axes, (counts.programs, counts.genotypes),
                                ("programs (copies)", "distinct genotypes")):
        bars = ax.bar(x, [values[k] for k in CLASSES], 0.6, color=[CLASS_COLOURS[k] for k in CLASSES])
        ax.bar_label(bars, fontsize=9, padding=2)
        ax.set_xticks(x, [f"{CLASS_NAMES[k]}\n({k})" for k in CLASSES], fontsize=9)
        ax.set_xlabel("class")
        ax.set_ylabel(unit)
        ax.set_title(unit.split(" (")[0] + " in each class", fontsize=10, loc="left")
        ax.set_ylim(0, max(1, max(values.values())) * 1.15)
        ax.grid(axis="y", alpha=0.3)
    fig.text(0.02, 0.03, "Replicators hold both MOV.ID and SPL.PD, E-suffixed an instruction with "
             "the E suffix, qubit users QOP or QCN;\nothers none of these. A genotype may be in "
             "several classes (a replicator using qubits is counted in both).", fontsize=8.5)
    return plotstyle.save(fig, out)


def draw_histogram(census: Census, title: str, out: Path, worlds: int | None = None) -> Path:
    """worlds: how many saved worlds the census read (else guessed from the
    last bucket in use); a histogram holds at most four."""
    read = worlds or histogram_worlds(census)
    worlds = min(4, read)
    buckets = np.array(census.histogram[: worlds * WORLD_BUCKETS])
    edges = np.arange(len(buckets) + 1) * BUCKET_CELLS
    fig = plotstyle.new_figure(plotstyle.CENSUS_HISTOGRAM_SIZE)
    fig.suptitle(plotstyle.plain(title), fontsize=13, x=0.02, ha="left")
    axes = fig.subplots(2, 1, sharex=True)
    fig.subplots_adjust(left=0.09, right=0.97, top=0.88, bottom=0.09, hspace=0.18)
    for ax, column, label, colour in zip(
        axes, (0, 1), ("cells", "privilege units"), ("#4c72b0", "#c44e52")
    ):
        # Outlined steps: a bucket is far narrower than a pixel, and a bar that thin may vanish.
        ax.stairs(buckets[:, column], edges, color=colour, linewidth=0.9,
                  label=f"{label} in each bucket of {BUCKET_CELLS} cells")
        ax.set_ylabel(label)
        ax.grid(axis="y", alpha=0.3)
        if not buckets[:, column].any():
            ax.set_ylim(0, 1)
            ax.text(0.5, 0.5, f"no {label} in any bucket", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
        ax.legend(fontsize=9, loc="upper right")
        for w in range(1, worlds):
            ax.axvline(w * CELL_COUNT, color="#333333", linewidth=1, linestyle=":")
    drawn = (f"the first {worlds} worlds drawn (the census's buckets hold four); in all {read}: "
             if read > worlds else "")
    axes[0].set_title(f"{drawn}{census.summary.get('I', 0)} cells in programs holding "
                      f"{census.summary.get('B', 0)} privilege units"
                      + ("; dotted lines between worlds" if worlds > 1 else ""),
                      fontsize=10, loc="left")
    axes[1].set_xlabel("cell (index in the saved worlds, one after another; "
                       f"{CELL_COUNT} cells a world)")
    axes[1].set_xlim(-0.01 * worlds * CELL_COUNT, worlds * CELL_COUNT)
    return plotstyle.save(fig, out)
