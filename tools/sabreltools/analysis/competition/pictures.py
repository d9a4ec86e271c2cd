"""The analyses' pictures: an assay's worlds, and a competition's ratio with
its selection coefficient. Drawn on Figures of their own (plot/style.py)."""
from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

from matplotlib.ticker import MaxNLocator

from ...plot import style

if TYPE_CHECKING:
    from ...files.folder import Settings
    from .selection import Estimate, Series

SEED_COLOURS = ("#4c72b0", "#dd8452", "#55a868", "#c44e52", "#8172b3", "#937860", "#da8bc3",
                "#8c8c8c", "#ccb974", "#64b5cd")
A_COLOUR = "#1f6fb4"
B_COLOUR = "#d1495b"


def draw_assay(path: Path, name: str, free: int, grid: str | None,
               results: list) -> Path:
    """Organisms, cells, cores and births of the lineage per epoch, a line per world."""
    fig = style.new_figure((12.0, 8.0))
    axes = fig.subplots(2, 2)
    panels = [("organisms of its lineage", lambda r: [x.organisms for x in r.lineage]),
              ("cells of its lineage (organisms and fragments)", lambda r: [x.cells for x in r.lineage]),
              ("cores its lineage is in", lambda r: [x.cores for x in r.lineage]),
              ("organisms born (not there the epoch before)", lambda r: [x.births for x in r.lineage])]
    first = {3: 2}  # the panel of births starts at epoch 2: those of epoch 1 were placed
    last = results[0].lineage[-1].epoch
    for k_panel, (ax, (title, values)) in enumerate(zip(axes.flat, panels)):
        start = min(first.get(k_panel, 1), last)
        for k, r in enumerate(results):
            ax.plot(range(start, last + 1), values(r)[start:], color=SEED_COLOURS[k % len(SEED_COLOURS)],
                    lw=1.4, label=f"seed {r.seed}" + ("" if r.alive else " (died out)"))
        ax.set_title(title, fontsize=11)
        top = max(max(values(r)[start:]) for r in results)
        ax.set_ylim(0, max(1, top) * 1.08)
        ax.grid(alpha=0.3)
        style.epoch_axis(ax, start, last)
    for ax in axes[1]:
        ax.set_xlabel("epoch")
    for ax in axes[:, 0]:
        ax.set_ylabel("count")
    axes[0, 0].legend(fontsize="small", ncol=2 if len(results) > 5 else 1)
    alive = sum(r.alive for r in results)
    where = f"free {free}" + (f", grid {grid}" if grid else "")
    fig.suptitle(style.plain(f"Assay of {name} alone in fresh worlds ({where}): alive at epoch "
                             f"{last} in {alive} of {len(results)} worlds"), fontsize=13)
    fig.tight_layout()
    return style.save(fig, path)


def draw_competition(path: Path, a: str, b: str, series: "dict[str, list[Series]]",
                     estimates: "list[Estimate]", settings: "Settings") -> Path:
    """Organisms per epoch, ln(A/B) with each replicate's fitted line, and the
    slopes with their mean s and its 95 % interval."""
    organisms = series["organisms"]
    est = next(e for e in estimates if e.measure == "organisms")
    cells = next(e for e in estimates if e.measure == "cells")
    fig = style.new_figure((15.0, 5.6))
    ax_n, ax_r, ax_s = fig.subplots(1, 3, gridspec_kw={"width_ratios": [1.15, 1.15, 0.8]})
    last = max(s.epochs[-1] for s in organisms)
    for s in organisms:
        xs = [e for e in s.epochs if e >= 1]
        ax_n.plot(xs, s.a[-len(xs):], color=A_COLOUR, lw=1.1, alpha=0.75)
        ax_n.plot(xs, s.b[-len(xs):], color=B_COLOUR, lw=1.1, alpha=0.75, ls=(0, (4, 2)))
    ax_n.plot([], [], color=A_COLOUR, label=style.plain(f"A: {a}"))
    ax_n.plot([], [], color=B_COLOUR, ls=(0, (4, 2)), label=style.plain(f"B: {b}"))
    ax_n.set_title("organisms of each competitor, one line per replicate", fontsize=11)
    ax_n.set_ylabel("organisms")
    ax_n.set_ylim(bottom=0)
    ax_n.legend(fontsize="small")
    for k, f in enumerate(est.fits):
        colour = SEED_COLOURS[k % len(SEED_COLOURS)]
        if not f.points:
            continue
        xs, ys = zip(*f.points)
        ax_r.plot(xs, ys, color=colour, lw=1.2, marker="o", ms=2.5,
                  label=f"replicate {f.replicate}" if len(est.fits) <= 10 else None)
        if f.slope is not None:
            ax_r.plot([xs[0], xs[-1]], [f.intercept + f.slope * xs[0], f.intercept + f.slope * xs[-1]],
                      color=colour, lw=1.0, ls=(0, (3, 2)))
    ax_r.axhline(0, color="#444444", lw=0.8)
    ax_r.set_title("ln(A/B) of organisms, where both live; dashed: fitted lines", fontsize=11)
    ax_r.set_ylabel("ln(A organisms / B organisms)")
    if len(est.fits) <= 10 and any(f.points for f in est.fits):
        ax_r.legend(fontsize="x-small", ncol=2)
    for ax in (ax_n, ax_r):
        ax.grid(alpha=0.3)
        ax.set_xlabel("epoch")
        style.epoch_axis(ax, 1, last)
    fitted = [(k, f) for k, f in enumerate(est.fits) if f.slope is not None]
    for k, f in fitted:
        ax_s.plot([f.replicate], [f.slope], "o", color=SEED_COLOURS[k % len(SEED_COLOURS)], ms=6)
    cell_fits = [f for f in cells.fits if f.slope is not None]
    ax_s.plot([f.replicate for f in cell_fits], [f.slope for f in cell_fits], "o", mfc="none",
              color="#777777", ms=6, label="from cells")
    ax_s.axhline(0, color="#444444", lw=0.8)
    if est.s is not None:
        ax_s.axhline(est.s, color="#111111", lw=1.6, label=f"mean s = {est.s:+.4f}")
    if est.low is not None:
        ax_s.axhspan(est.low, est.high, color="#9db4d6", alpha=0.5,
                     label=f"95 % CI {est.low:+.4f} to {est.high:+.4f}")
    ax_s.set_xlabel("replicate")
    ax_s.set_ylabel("slope of ln(A/B) per epoch")
    ax_s.set_title("s per replicate (filled: organisms)", fontsize=11)
    ax_s.set_xlim(-0.7, len(est.fits) - 0.3)
    ax_s.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax_s.grid(alpha=0.3)
    ax_s.legend(fontsize="small")
    if est.s is None:
        told = "s cannot be fitted: no replicate has two epochs where both have organisms"
    else:
        told = f"s = {est.s:+.4f} per epoch" + (
            f" (95 % CI {est.low:+.4f} to {est.high:+.4f})" if est.low is not None else "")
    fig.suptitle(style.plain(
        f"{a} (A) against {b} (B), {len(est.fits)} replicates x {settings.epochs} epochs, free "
        f"{settings.free}: {told}; A took over in {est.count('A took over')}, B in "
        f"{est.count('B took over')}"), fontsize=12)
    fig.tight_layout()
    return style.save(fig, path)
