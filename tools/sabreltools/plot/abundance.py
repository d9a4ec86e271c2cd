"""Genotype abundance (format-1 folders): how many copies of the leading
genotypes each epoch holds, in the replicates shown one by one.

The leading genotypes are those with the highest peak (the most copies in
any one world of a shown replicate, over the epochs whose census was taken);
every other genotype is counted together as "other". Drawn as stacked bands, one panel
per replicate shown, each genotype in the same colour in every panel.
"""
from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from matplotlib.patches import Patch

from . import style as plotstyle
from .colours import OTHER, assign, rank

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


def abundance_table(epochs: Mapping[int, Mapping[str, int]], leading: Sequence[str]) -> AbundanceTable:
    """epochs: the genotype counts of each epoch (all of its programs)."""
    order = sorted(epochs)
    counts = np.zeros((len(leading) + 1, len(order)), dtype=np.int64)
    for column, epoch in enumerate(order):
        genotypes = epochs[epoch]
        for row, digest in enumerate(leading):
            counts[row, column] = genotypes.get(digest, 0)
        counts[-1, column] = sum(genotypes.values()) - counts[:-1, column].sum()
    return AbundanceTable(order, list(leading), counts)


def genotype_label(digest: str, program: Sequence[str], instructions: int = 3) -> str:
    """The first digest digits and the first instructions of the program."""
    head = " ".join(program[:instructions])
    more = f" … ({len(program)} instr.)" if len(program) > instructions else ""
    return plotstyle.plain(f"{digest[:8]}  {head}{more}")


def draw_abundance(tables: Sequence[tuple[str, AbundanceTable]], programs: Mapping[str, Sequence[str]],
                   out: Path, note: str = "", last_epoch: int | None = None) -> Path:
    """tables: (panel title, table) per replicate shown, all with the same genotypes."""
    leading = tables[0][1].genotypes if tables else []
    colours = assign(leading)
    columns = 1 if len(tables) <= 3 else 2
    rows = max(1, -(-len(tables) // columns))
    size = plotstyle.small_multiples_size(rows)
    fig = plotstyle.new_figure(size)
    fig.suptitle("Genotype abundance over the epochs (leading genotypes by peak count)",
                 fontsize=15, x=0.015, ha="left", y=1 - 0.2 / size[1])
    if note:
        fig.text(0.015, 1 - 0.62 / size[1], note, fontsize=11, color="#333333")
    axes = fig.subplots(rows, columns, squeeze=False).ravel()
    fig.subplots_adjust(left=0.06, right=0.6, top=1 - 1.0 / size[1], bottom=0.6 / size[1],
                        hspace=0.55, wspace=0.25)
    epochs = [e for _, table in tables for e in table.epochs]
    last = max(epochs, default=1) if last_epoch is None else last_epoch
    for ax, (title, table) in zip(axes, tables):
        x = np.array(table.epochs)
        bands = [colours[d] for d in table.genotypes] + [OTHER]
        if len(x) == 0:
            ax.text(0.5, 0.5, "no epoch after the genesis world yet", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
        elif len(x) < BANDS_FROM:
            # Too few epochs for bands to mean much: one stacked bar each.
            bottom = np.zeros(len(x), dtype=np.int64)
            for row, colour in zip(table.counts, bands):
                ax.bar(x, row, bottom=bottom, color=colour, width=0.6)
                bottom += row
        else:
            ax.stackplot(x, table.counts, colors=bands, linewidth=0)
        plotstyle.epoch_axis(ax, 1, last)
        ax.set_title(title, fontsize=12, loc="left")
        ax.set_ylabel("programs")
        ax.set_xlabel("epoch")
        ax.grid(axis="y", alpha=0.3)
        if len(x) and table.counts.sum() > 0:
            ax.set_ylim(0, table.counts.sum(axis=0).max() * 1.05)
        elif len(x):
            ax.text(0.5, 0.5, "no program in these worlds", transform=ax.transAxes,
                    ha="center", va="center", color="#555555")
            ax.set_ylim(0, 1)
    for ax in axes[len(tables):]:
        ax.axis("off")
    handles = [Patch(color=colours[d], label=genotype_label(d, programs.get(d, []), instructions=2))
               for d in leading]
    handles.append(Patch(color=OTHER, label="all other genotypes"))
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.62, 1 - 1.0 / size[1]),
               title="genotype (digest, first instructions)", fontsize=10.5,
               title_fontsize=11, frameon=False)
    return plotstyle.save(fig, out)
