"""Lineage abundance: how many copies of the leading genotypes each epoch holds.

The leading genotypes are those of the whole experiment with the highest
peak (the most copies in any one world of any replicate); every other
genotype is counted together as "other". Drawn as stacked bands, one panel
per replicate, each genotype in the same colour in every panel.
"""
from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from matplotlib.patches import Patch

from . import style as plotstyle
from .colours import OTHER, assign, rank
from .data import EpochData

TOP_GENOTYPES = 8
BANDS_FROM = 4  # fewer epochs are drawn as stacked bars


def leading_genotypes(worlds: Iterable[Mapping[str, int]], n: int = TOP_GENOTYPES) -> list[str]:
    """The n genotypes with the highest peak count, highest first."""
    peak: dict[str, int] = {}
    for counts in worlds:
        for digest, count in counts.items():
            peak[digest] = max(peak.get(digest, 0), count)
    return rank(peak)[:n]


@dataclass(frozen=True)
class AbundanceTable:
    epochs: list[int]
    genotypes: list[str]  # the leading genotypes, one row each
    counts: np.ndarray  # rows: the genotypes, then "other"; columns: the epochs

    @property
    def other(self) -> np.ndarray:
        return self.counts[-1]


def abundance_table(epochs: Sequence[EpochData], leading: Sequence[str]) -> AbundanceTable:
    counts = np.zeros((len(leading) + 1, len(epochs)), dtype=np.int64)
    for column, e in enumerate(epochs):
        for row, digest in enumerate(leading):
            counts[row, column] = e.genotypes.get(digest, 0)
        counts[-1, column] = e.programs - counts[:-1, column].sum()
    return AbundanceTable([e.epoch for e in epochs], list(leading), counts)


def genotype_label(digest: str, program: Sequence[str], instructions: int = 3) -> str:
    """The first digest digits and the first instructions of the program."""
    head = " ".join(program[:instructions])
    more = f" … ({len(program)} instr.)" if len(program) > instructions else ""
    return plotstyle.plain(f"{digest[:8]}  {head}{more}")


def draw_abundance(tables: Sequence[tuple[str, AbundanceTable]],
                   programs: Mapping[str, Sequence[str]], out: Path) -> Path:
    """tables: (panel title, table) per replicate, all with the same genotypes."""
    leading = tables[0][1].genotypes if tables else []
    colours = assign(leading)
    fig = plotstyle.new_figure(plotstyle.abundance_size(len(tables)))
    extra, panel = plotstyle.ABUNDANCE_EXTRA_HEIGHT, plotstyle.ABUNDANCE_PANEL_HEIGHT
    height = extra + panel * len(tables)
    fig.suptitle("Genotype abundance over the epochs (leading genotypes by peak count)",
                 fontsize=13, x=0.02, ha="left", y=1 - 0.25 / height)
    axes = fig.subplots(len(tables), 1, squeeze=False)[:, 0]
    fig.subplots_adjust(left=0.07, right=0.62, top=1 - 0.8 / height, bottom=0.6 / height,
                        hspace=0.45)
    epochs = [e for _, table in tables for e in table.epochs]
    for ax, (title, table) in zip(axes, tables):
        x = np.array(table.epochs)
        bands = [colours[d] for d in table.genotypes] + [OTHER]
        if len(x) == 0:
            ax.text(0.5, 0.5, "no complete epoch yet", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
        elif len(x) < BANDS_FROM:
            # Too few epochs for bands to mean much: one stacked bar each.
            bottom = np.zeros(len(x), dtype=np.int64)
            for row, colour in zip(table.counts, bands):
                ax.bar(x, row, bottom=bottom, color=colour, width=0.6)
                bottom += row
        else:
            ax.stackplot(x, table.counts, colors=bands, linewidth=0)
        if epochs:  # the same epochs in every panel, to compare them
            pad = 0.5 if len(set(epochs)) < BANDS_FROM else 0
            ax.set_xlim(min(epochs) - pad, max(epochs) + pad)
        plotstyle.integer_epochs(ax)
        ax.set_title(title, fontsize=11, loc="left")
        ax.set_ylabel("programs (copies)")
        ax.set_xlabel("epoch")
        ax.grid(axis="y", alpha=0.3)
        if len(x) and table.counts.sum() > 0:
            ax.set_ylim(0, table.counts.sum(axis=0).max() * 1.05)
        elif len(x):
            ax.text(0.5, 0.5, "no program in these worlds", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
            ax.set_ylim(0, 1)
    handles = [Patch(color=colours[d], label=genotype_label(d, programs.get(d, []), instructions=2))
               for d in leading]
    handles.append(Patch(color=OTHER, label="all other genotypes"))
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.64, 1 - 0.8 / height),
               title="genotype (digest, first instructions)", fontsize=8.5,
               title_fontsize=9.5, frameon=False)
    return plotstyle.save(fig, out)
