"""The map of a saved world: every cell, coloured by lineage, bright by privilege."""
from __future__ import annotations

import math
import textwrap
from collections.abc import Sequence
from dataclasses import dataclass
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
LEGEND_LINEAGES = 40  # an experiment's ancestors (at most 36) all named


def privilege_ticks(max_privilege: int) -> list[int]:
    """0, 1, 10, 100 … up to the largest privilege, and the largest itself."""
    ticks = [0]
    v = 1
    while v <= max_privilege:
        ticks.append(v)
        v *= 10
    if ticks[-1] != max_privilege and max_privilege > 1:
        if math.log10(max_privilege) - math.log10(ticks[-1]) < 0.5:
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


def world_image(world: SavedWorld, colours: LineageColours) -> tuple[np.ndarray, MapGeometry]:
    geometry = MapGeometry(world.climate)
    rows, cols = geometry.pixels()
    return colours.image(world.molecules, rows, cols, geometry.image_shape, BACKGROUND), geometry


def legend_handles(colours: LineageColours, present: set[str], names: dict[str, str] | None,
                   other: str = "other lineages", wrap: int = 0) -> list[Patch]:
    """A patch per coloured tag present, "other" when a grey one is, and blank;
    names longer than wrap characters wrapped onto more lines."""
    def name(tag: str) -> str:
        text = (names or {}).get(tag, f"tag {tag[:8]}")
        return plotstyle.plain("\n".join(textwrap.wrap(text, wrap, break_on_hyphens=False)) if wrap else text)

    handles = [Patch(color=colour, label=name(tag))
               for tag, colour in list(colours.colours.items())[:LEGEND_LINEAGES] if tag in present]
    if any(tag not in colours.colours for tag in present):
        handles.append(Patch(color=OTHER, label=other))
    handles.append(Patch(facecolor=BLANK, edgecolor="black", label="blank cell"))
    return handles


def draw_world_map(world: SavedWorld, colours: LineageColours, title: str, out: Path,
                   names: dict[str, str] | None = None, other: str = "other lineages") -> Path:
    """names: legend text of some tags (the rest show their first digits)."""
    image, geometry = world_image(world, colours)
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
    fig.legend(handles=legend_handles(colours, present, names, other), loc="upper left",
               bbox_to_anchor=(0.73, 0.86), title="lineage (tag)", fontsize=9, title_fontsize=10,
               frameon=False)
    _draw_privilege_scale(fig, colours, present, (0.74, 0.36, 0.22, 0.04))
    return plotstyle.save(fig, out)


@dataclass(frozen=True)
class MapPanel:
    label: str  # "epoch 25"
    world: SavedWorld | None  # None: the file could not be read
    note: str = ""  # shown instead of the world, or under it


def used_layers(worlds: Sequence[SavedWorld], geometry: MapGeometry) -> list[int]:
    """The z layers holding a tagged cell in any of these worlds."""
    return sorted({(m.index >> geometry.core_bits) & (geometry.layers - 1)
                   for w in worlds for m in w.molecules})


def mosaic_columns(layers: int, geometry: MapGeometry, aspect: float) -> int:
    """Layers a row that make the mosaic's width over height closest to aspect."""
    def misfit(cols: int) -> float:
        rows = -(-layers // cols)
        return abs(math.log((cols * geometry.panel_width) / (rows * geometry.panel_height) / aspect))

    return min(range(1, layers + 1), key=misfit)


def layer_mosaic(image: np.ndarray, geometry: MapGeometry, layers: Sequence[int],
                 cols: int) -> tuple[np.ndarray, list[tuple[int, int]]]:
    """Some layers' panels of a map image, laid out afresh cols a row; the
    top-left pixel of each."""
    rows = -(-len(layers) // cols)
    h, w, gap = geometry.panel_height, geometry.panel_width, geometry.gap
    out = np.empty((rows * h + (rows - 1) * gap, cols * w + (cols - 1) * gap, 3))
    out[:] = BACKGROUND
    origins = []
    for k, layer in enumerate(layers):
        top, left = geometry.panel_origin(layer)
        r, c = divmod(k, cols)
        origins.append((r * (h + gap), c * (w + gap)))
        out[origins[-1][0]:origins[-1][0] + h, origins[-1][1]:origins[-1][1] + w] = image[top:top + h, left:left + w]
    return out, origins


def draw_replicate_maps(panels: Sequence[MapPanel], colours: LineageColours, title: str, out: Path,
                        names: dict[str, str] | None = None, other: str = "other lineages") -> Path:
    """A replicate's worlds side by side, with one legend and one privilege scale.
    Layers that hold no cell in any of them are left out (the text says which)."""
    size = plotstyle.maps_size()
    fig = plotstyle.new_figure(size)
    fig.suptitle(plotstyle.plain(title), fontsize=15, x=0.015, ha="left", y=0.975)
    legend_left = 0.775
    width = (legend_left - 0.02) / max(1, len(panels))
    worlds = [p.world for p in panels if p.world is not None]
    geometry = MapGeometry(worlds[0].climate) if worlds else None
    layers = list(range(geometry.layers)) if geometry else []
    if geometry and 1 < geometry.layers <= MAX_LABELLED_PANELS:
        layers = used_layers(worlds, geometry) or layers
    present: set[str] = set()
    for k, panel in enumerate(panels):
        box = (0.015 + k * width, 0.04, width - 0.015, 0.75)
        ax = fig.add_axes(box)
        for spine in ax.spines.values():
            spine.set_visible(False)
        ax.set_xticks([])
        ax.set_yticks([])
        ax.set_title(panel.label, fontsize=13, pad=22)
        if panel.world is None or geometry is None:
            ax.text(0.5, 0.5, panel.note, transform=ax.transAxes, ha="center", va="center",
                    fontsize=11, color="#993333", wrap=True)
            continue
        image, _ = world_image(panel.world, colours)
        cols = mosaic_columns(len(layers), geometry, (box[2] * size[0]) / (box[3] * size[1]))
        mosaic, origins = layer_mosaic(image, geometry, layers, cols)
        ax.imshow(mosaic, interpolation="nearest")
        for layer, origin in zip(layers, origins):
            _draw_panel_lines(ax, geometry, origin)
            if geometry.layers > 1 and geometry.layers <= MAX_LABELLED_PANELS:
                ax.text(origin[1] + geometry.panel_width / 2, origin[0] - 1, f"z = {layer}",
                        ha="center", va="bottom", fontsize=11)
        present |= {m.tag for m in panel.world.molecules}
    if geometry is not None:
        c = geometry.climate
        shown = (f"the {len(layers)} layer{'s' if len(layers) > 1 else ''}" if len(layers) == geometry.layers
                 else f"layers z = {', '.join(map(str, layers))} of {geometry.layers} (the others hold "
                 "no cell in these epochs)")
        fig.text(0.015, 0.905, f"Each picture: {shown}, each of {1 << c.X} x {1 << c.Y} cores "
                 f"(x down, y across); each core a {geometry.cell_rows} x {geometry.cell_cols} "
                 "block of its cells", fontsize=11, color="#333333")
    fig.legend(handles=legend_handles(colours, present, names, other, wrap=24), loc="upper left",
               bbox_to_anchor=(legend_left + 0.01, 0.86), title="lineage", fontsize=12,
               title_fontsize=12, frameon=False)
    _draw_privilege_scale(fig, colours, present, (legend_left + 0.02, 0.22, 0.19, 0.05),
                          fontsize=11)
    return plotstyle.save(fig, out)


def _draw_panel_lines(ax, geometry: MapGeometry, origin: tuple[int, int]) -> None:
    """The lines between the cores of one layer's panel at this pixel."""
    top, left = origin
    bottom, right = top + geometry.panel_height, left + geometry.panel_width
    for k in range(geometry.core_rows + 1):
        y = top + k * geometry.cell_rows - 0.5
        ax.plot([left - 0.5, right - 0.5], [y, y], color="#555566", linewidth=0.4)
    for k in range(geometry.core_cols + 1):
        x = left + k * geometry.cell_cols - 0.5
        ax.plot([x, x], [top - 0.5, bottom - 0.5], color="#555566", linewidth=0.4)


def _draw_core_lines(ax, geometry: MapGeometry) -> None:
    for layer in range(geometry.layers):
        _draw_panel_lines(ax, geometry, geometry.panel_origin(layer))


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


def _draw_privilege_scale(fig, colours: LineageColours, present: set[str],
                          box: tuple[float, float, float, float], fontsize: float = 9) -> None:
    """A grey strip from no privilege to the most: the brightness scale of
    every lineage's colour (grey, so that it is read as no one lineage's)."""
    top = math.log1p(colours.max_privilege)
    steps = np.linspace(0, top, 256)
    strip = np.array([[colours.shade("", math.expm1(s)) for s in steps]])
    ax = fig.add_axes(box)
    ax.imshow(strip, aspect="auto", extent=(0, top, 0, 1), interpolation="nearest")
    ticks = privilege_ticks(colours.max_privilege)
    ax.set_xticks([math.log1p(t) for t in ticks], [str(t) for t in ticks])
    ax.set_yticks([])
    ax.tick_params(labelsize=fontsize - 1)
    ax.set_xlabel("privilege of a cell: brightness of\nevery colour (units, log scale)", fontsize=fontsize)
