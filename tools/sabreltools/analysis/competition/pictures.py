"""The analyses' pictures: an assay's worlds, and a competition's counts,
ratios and figures. Drawn on Figures of their own (plot/style.py)."""
from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

from ...plot import style

from .outputs import FIGURE_NAMES
from .selection import A_TOOK_OVER, B_TOOK_OVER, FIRST_RUN, LATER_RATE, WHOLE, log_ratio

if TYPE_CHECKING:
    from ...files.folder import Settings
    from .counts import Counted
    from .selection import Estimate

SEED_COLOURS = ("#4c72b0", "#dd8452", "#55a868", "#c44e52", "#8172b3", "#937860", "#da8bc3",
                "#8c8c8c", "#ccb974", "#64b5cd")
A_COLOUR = "#1f6fb4"
B_COLOUR = "#d1495b"


def draw_assay(path: Path, name: str, free: int, grid: str | None,
               results: list) -> Path:
    """Living organisms and bodies, cells, cores and births of the lineage per
    epoch, a line per world."""
    fig = style.new_figure((12.0, 8.0))
    axes = fig.subplots(2, 2)
    panels = [("living organisms of its lineage (dotted: bodies)", lambda r: [x.living for x in r.lineage]),
              ("cells of its lineage (organisms and fragments)", lambda r: [x.cells for x in r.lineage]),
              ("cores its lineage is in", lambda r: [x.cores for x in r.lineage]),
              ("organisms born (not there the epoch before)", lambda r: [x.births for x in r.lineage])]
    first = {3: 2}  # the panel of births starts at epoch 2: those of epoch 1 were placed
    last = results[0].lineage[-1].epoch
    for k_panel, (ax, (title, values)) in enumerate(zip(axes.flat, panels)):
        start = min(first.get(k_panel, 1), last)
        for k, r in enumerate(results):
            colour = SEED_COLOURS[k % len(SEED_COLOURS)]
            ax.plot(range(start, last + 1), values(r)[start:], color=colour,
                    lw=1.4, label=f"seed {r.seed}" + ("" if r.alive else " (died out)"))
            if k_panel == 0:
                ax.plot(range(start, last + 1), [x.bodies for x in r.lineage][start:], color=colour,
                        lw=1.0, ls=(0, (1, 2)))
        ax.set_title(title, fontsize=11)
        top = max(max(values(r)[start:] + ([x.bodies for x in r.lineage][start:] if k_panel == 0 else []))
                  for r in results)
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
    fig.suptitle(style.plain(f"Assay of {name} alone in fresh worlds ({where}): living organisms at epoch "
                             f"{last} in {alive} of {len(results)} worlds"), fontsize=13)
    fig.tight_layout()
    return style.save(fig, path)


def _counts_panel(ax, counted: "Counted", a: str, b: str, title: str) -> None:
    for s in counted.series:
        xs = [e for e in s.epochs if e >= 1]
        ax.plot(xs, s.a[-len(xs):], color=A_COLOUR, lw=1.1, alpha=0.75)
        ax.plot(xs, s.b[-len(xs):], color=B_COLOUR, lw=1.1, alpha=0.75, ls=(0, (4, 2)))
    ax.plot([], [], color=A_COLOUR, label=style.plain(f"A: {a}"))
    ax.plot([], [], color=B_COLOUR, ls=(0, (4, 2)), label=style.plain(f"B: {b}"))
    ax.set_title(title, fontsize=10.5)
    ax.set_ylabel(counted.count)
    ax.set_ylim(bottom=0)
    ax.legend(fontsize="small")


def _ratio_panel(ax, counted: "Counted", title: str) -> None:
    for k, s in enumerate(counted.series):
        ys = [log_ratio(x, y) for x, y in zip(s.a, s.b)]
        ax.plot(s.epochs, ys, color=SEED_COLOURS[k % len(SEED_COLOURS)], lw=1.1, marker="o", ms=2.2,
                label=f"replicate {s.replicate}" if len(counted.series) <= 10 else None)
    ax.axhline(0, color="#444444", lw=0.8)
    ax.axvspan(0, 1, color="#e8e8e8", zorder=0)
    ax.set_title(title, fontsize=10.5)
    ax.set_ylabel("ln((A + 1/2) / (B + 1/2))")
    if len(counted.series) <= 10:
        ax.legend(fontsize="x-small", ncol=2)


def _forest(ax, estimates: "list[Estimate]", names: tuple[str, ...], label: str) -> None:
    rows = [(e, e.figure(n)) for n in names for e in estimates]
    for y, (e, f) in enumerate(reversed(rows)):
        colour = "#111111" if f.excludes_zero() else "#777777"
        if f.low is not None:
            ax.plot([f.low, f.high], [y, y], color=colour, lw=2.2)
        ax.plot([f.mean], [y], "o", color=colour, ms=6)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([f"{FIGURE_NAMES[f.name]} {f.epochs}{' (!)' if f.warning else ''}\n"
                        f"{e.view}, {e.count}" for e, f in reversed(rows)], fontsize=8.5)
    ax.axvline(0, color="#444444", lw=0.8)
    ax.set_xlabel(label)
    ax.grid(alpha=0.3, axis="x")


def draw_competition(path: Path, a: str, b: str, types: tuple[str, str], counted: "list[Counted]",
                     estimates: "list[Estimate]", settings: "Settings") -> Path:
    """Per view: each competitor's count per epoch and ln(A/B) per replicate;
    and every figure with its 95 % interval, named with its epochs."""
    fig = style.new_figure((16.0, 9.6))
    grid = fig.add_gridspec(2, 3, width_ratios=[1.1, 1.1, 0.95])
    rows = [c for c in counted if c.count != "cells"]  # clade and type, living
    last = max(s.epochs[-1] for s in counted[0].series)
    for r, c in enumerate(rows[:2]):
        what = "clade view: all of each competitor's tag" if c.view == "clade" else \
            f"type view: A's own type {types[0] or '-'}, B's {types[1] or '-'}"
        ax_n = fig.add_subplot(grid[r, 0])
        _counts_panel(ax_n, c, a, b, f"{what}\n{c.count} per epoch, one line per replicate")
        ax_r = fig.add_subplot(grid[r, 1])
        _ratio_panel(ax_r, c, f"{c.view} view: ln(A/B) of {c.count}; grey: the first run (0-1)")
        for ax in (ax_n, ax_r):
            ax.grid(alpha=0.3)
            ax.set_xlabel("epoch")
            style.epoch_axis(ax, 0 if ax is ax_r else 1, last)
    _forest(fig.add_subplot(grid[0, 2]), estimates, (FIRST_RUN, WHOLE),
            "change of ln(A/B) from placement (95 % CI)")
    _forest(fig.add_subplot(grid[1, 2]), estimates, (LATER_RATE,),
            "change of ln(A/B) per epoch after epoch 1 (95 % CI)")
    main = next(e for e in estimates if (e.view, e.count) == (rows[0].view, rows[0].count))
    whole = main.figure(WHOLE)
    told = f"whole {whole.epochs}: {whole.mean:+.3f}" + (
        f" (95 % CI {whole.low:+.3f} to {whole.high:+.3f})" if whole.low is not None else "")
    warned = [f"{e.view}, {e.count}: the {FIGURE_NAMES[f.name]} {f.warning}"
              for e in estimates for f in e.figures if f.warning]
    fig.suptitle(style.plain(
        f"{a} (A) against {b} (B), {len(main.outcomes)} replicates x {settings.epochs} epochs, free "
        f"{settings.free}; {main.view} view, {main.count}: {told}; A took over in "
        f"{main.took_over(A_TOOK_OVER)}, B in {main.took_over(B_TOOK_OVER)}"), fontsize=12)
    if warned:
        fig.text(0.01, 0.005, style.plain("(!) " + "; ".join(warned)), fontsize=8.5, color="#a02020",
                 wrap=True)
    fig.tight_layout(rect=(0, 0.03 if warned else 0, 1, 0.97))
    return style.save(fig, path)
