"""Draws the trial's figures: the lineage's cells, slices and cores per epoch."""
from __future__ import annotations

from pathlib import Path
from typing import Sequence

from .runner import SeedResult


def draw(runs: Sequence[tuple[str, Sequence[SeedResult]]], path: Path) -> None:
    """One line per world, one colour per protocol, in three panels; written
    as a PNG (or any format matplotlib knows by the file's suffix)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = [("lineage cells", lambda f: f.lineage_cells),
              ("lineage slices", lambda f: f.lineage_slices),
              ("lineage cores", lambda f: f.lineage_cores)]
    fig, axes = plt.subplots(1, len(panels), figsize=(5 * len(panels), 4), constrained_layout=True)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for k, (label, results) in enumerate(runs):
        colour = colours[k % len(colours)]
        for i, r in enumerate(results):
            epochs = [e.epoch for e in r.series[1:]]
            for ax, (_, value) in zip(axes, panels):
                ax.plot(epochs, [value(e.figures) for e in r.series[1:]], color=colour, lw=1, alpha=0.8,
                        label=label if i == 0 else None)
    for ax, (title, _) in zip(axes, panels):
        ax.set_title(title)
        ax.set_xlabel("epoch")
        ax.grid(alpha=0.3)
    axes[0].legend(fontsize="small")
    fig.savefig(path, dpi=100)
    plt.close(fig)
