"""The map of a saved world: every cell, coloured by lineage, bright by privilege."""
from __future__ import annotations

import math
from pathlib import Path

import numpy as np
from matplotlib.patches import Patch

from ..files.statefile import SavedWorld
from . import style as plotstyle
from .colours import BLANK, OTHER, LineageColours
from .grid import MapGeometry

BACKGROUND = (1.0, 1.0, 1.0)
MAX_TICKS = 32  # more core ticks than this along an axis are left out
MAX_LABELLED_PANELS = 16
LEGEND_LINEAGES = 10


def privilege_ticks(max_privilege: int) -> list[int]:
    """0, 1, 10, 100 … up to the largest privilege, and the largest itself."""
    ticks = [0]
    v = 1
    while v <= max_privilege:
        ticks.append(v)
        v *= 10
    if ticks[-1] != max_privilege and max_privilege > 1:
        if math.log10(max_privilege) - math.log10(ticks[-1]) < 0.3:
            ticks.pop()  # too close to the end label to read
        ticks.append(max_privilege)
    return ticks


def core_ticks(geometry: MapGeometry, vertical: bool) -> tuple[list[float], list[str]]:
    """Tick positions at the centre of each core along one axis, every panel."""
    panels = geometry.panel_rows if vertical else geometry.panel_cols
    cores = geometry.core_rows if vertical else geometry.core_cols
    size = geometry.cell_rows if vertical else geometry.cell_cols
    span = geometry.panel_height if vertical else geometry.panel_width
    if panels * cores > MAX_TICKS or geometry.layers > MAX_LABELLED_PANELS:
        return [], []
    positions, labels = [], []
    for p in range(panels):
        start = p * (span + geometry.gap)
        for k in range(cores):
            positions.append(start + (k + 0.5) * size - 0.5)
            labels.append(str(k))
    return positions, labels


def draw_world_map(world: SavedWorld, colours: LineageColours, title: str, out: Path,
                   names: dict[str, str] | None = None) -> Path:
    """names: legend text of some tags (the rest show their first digits)."""
    geometry = MapGeometry(world.climate)
    rows, cols = geometry.pixels()
    image = colours.image(world.molecules, rows, cols, geometry.image_shape, BACKGROUND)

    fig = plotstyle.new_figure(plotstyle.MAP_SIZE)
    ax = fig.add_axes((0.08, 0.1, 0.62, 0.76))
    ax.imshow(image, interpolation="nearest")
    c = world.climate
    fig.suptitle(plotstyle.plain(title), fontsize=13, x=0.02, ha="left")
    fig.text(0.02, 0.915,
             f"grid {1 << c.X} x {1 << c.Y} x {1 << c.Z} cores of {c.core_size} cells; "
             f"each core a {geometry.cell_rows} x {geometry.cell_cols} block in offset order",
             fontsize=10)
    _draw_core_lines(ax, geometry)
    _label_panels(ax, geometry)
    xt, xl = core_ticks(geometry, vertical=False)
    yt, yl = core_ticks(geometry, vertical=True)
    ax.set_xticks(xt, xl)
    ax.set_yticks(yt, yl)
    ax.tick_params(length=0, labelsize=8)
    ax.set_xlabel("core y (columns of cores)")
    ax.set_ylabel("core x (rows of cores)")
    for spine in ax.spines.values():
        spine.set_visible(False)

    present = {m.tag for m in world.molecules}
    handles = [Patch(color=colour, label=plotstyle.plain((names or {}).get(tag, f"tag {tag[:8]}")))
               for tag, colour in list(colours.colours.items())[:LEGEND_LINEAGES] if tag in present]
    if any(tag not in colours.colours for tag in present):
        handles.append(Patch(color=OTHER, label="other lineages"))
    handles.append(Patch(facecolor=BLANK, edgecolor="black", label="blank cell"))
    fig.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.73, 0.86),
               title="lineage (tag)", fontsize=9, title_fontsize=10, frameon=False)
    _draw_privilege_scale(fig, colours, present)
    return plotstyle.save(fig, out)


def _draw_core_lines(ax, geometry: MapGeometry) -> None:
    for layer in range(geometry.layers):
        top, left = geometry.panel_origin(layer)
        bottom, right = top + geometry.panel_height, left + geometry.panel_width
        for k in range(geometry.core_rows + 1):
            y = top + k * geometry.cell_rows - 0.5
            ax.plot([left - 0.5, right - 0.5], [y, y], color="#555566", linewidth=0.4)
        for k in range(geometry.core_cols + 1):
            x = left + k * geometry.cell_cols - 0.5
            ax.plot([x, x], [top - 0.5, bottom - 0.5], color="#555566", linewidth=0.4)


def _label_panels(ax, geometry: MapGeometry) -> None:
    if geometry.layers == 1:
        return
    if geometry.layers > MAX_LABELLED_PANELS:
        ax.set_title(f"layers z = 0 … {geometry.layers - 1}, {geometry.panel_cols} a row, "
                     "left to right, top to bottom", fontsize=9)
        return
    for layer in range(geometry.layers):
        top, left = geometry.panel_origin(layer)
        ax.text(left + geometry.panel_width / 2, top - 1, f"layer z = {layer}",
                ha="center", va="bottom", fontsize=9)


def _draw_privilege_scale(fig, colours: LineageColours, present: set[str]) -> None:
    """A strip of the first lineage's colour from no privilege to the most."""
    first = next((t for t in colours.colours if t in present), None)
    top = math.log1p(colours.max_privilege)
    steps = np.linspace(0, top, 256)
    strip = np.array([[colours.shade(first or "", math.expm1(s)) for s in steps]])
    ax = fig.add_axes((0.74, 0.36, 0.22, 0.04))
    ax.imshow(strip, aspect="auto", extent=(0, top, 0, 1), interpolation="nearest")
    ticks = privilege_ticks(colours.max_privilege)
    ax.set_xticks([math.log1p(t) for t in ticks], [str(t) for t in ticks])
    ax.set_yticks([])
    ax.tick_params(labelsize=8)
    ax.set_xlabel("privilege of a cell\n(privilege units, log scale)", fontsize=9)
