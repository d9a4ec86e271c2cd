"""Figure sizes and saving, the same for every picture."""
from __future__ import annotations

from pathlib import Path

from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

DPI = 100

# Width and height in inches of each picture; at DPI these are the PNG sizes.
MAP_SIZE = (10.0, 8.0)
SERIES_SIZE = (12.0, 11.0)
ABUNDANCE_WIDTH = 12.0
ABUNDANCE_PANEL_HEIGHT = 3.25
ABUNDANCE_EXTRA_HEIGHT = 1.5
CENSUS_TOP_SIZE = (12.0, 7.0)
CENSUS_CLASSES_SIZE = (8.0, 5.5)
CENSUS_HISTOGRAM_SIZE = (12.0, 7.0)


def abundance_size(panels: int) -> tuple[float, float]:
    return ABUNDANCE_WIDTH, ABUNDANCE_EXTRA_HEIGHT + ABUNDANCE_PANEL_HEIGHT * panels


def pixels(size: tuple[float, float]) -> tuple[int, int]:
    """The PNG's width and height in pixels for a figure size."""
    return round(size[0] * DPI), round(size[1] * DPI)


def new_figure(size: tuple[float, float]) -> Figure:
    # A Figure of its own (no pyplot): no global state, no display needed.
    return Figure(figsize=size, dpi=DPI)


def save(fig: Figure, path: Path) -> Path:
    """Writes the PNG whole or not at all."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(path.name + ".partial.png")
    fig.savefig(partial, dpi=DPI, format="png")
    partial.replace(path)
    return path


def plain(text: str) -> str:
    """Text shown as it is: a "$" would otherwise start a formula."""
    return text.replace("$", r"\$")


def integer_epochs(ax) -> None:
    """Epoch ticks at whole numbers only."""
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
