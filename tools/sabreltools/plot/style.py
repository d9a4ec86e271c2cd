"""Figure sizes, epoch axes and saving, the same for every picture."""
from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.ticker import MaxNLocator

DPI = 100

# Width and height in inches of each picture; at DPI these are the pixel sizes.
# Pictures of an experiment are drawn at the width the report shows them, so
# that their text reads at the size it was drawn.
REPORT_WIDTH = 14.0
MAP_SIZE = (10.0, 8.0)  # one saved world (--world)
MAPS_HEIGHT = 5.6  # a replicate's maps, side by side
SERIES_ROW_HEIGHT = 3.3
SERIES_EXTRA_HEIGHT = 1.4
SMALL_MULTIPLE_HEIGHT = 2.9  # a panel of the abundance and Muller pictures
SMALL_MULTIPLE_EXTRA = 1.6
ANCESTORS_SIZE = (14.0, 8.0)
CENSUS_TOP_SIZE = (12.0, 7.0)
CENSUS_CLASSES_SIZE = (8.0, 5.5)
CENSUS_HISTOGRAM_SIZE = (12.0, 7.0)

# What matplotlib writes, by file name suffix.
FORMATS = {".png": "png", ".jpg": "jpg", ".jpeg": "jpg", ".pdf": "pdf", ".svg": "svg",
           ".tif": "tiff", ".tiff": "tiff", ".webp": "webp", ".eps": "eps", ".ps": "ps"}
MAX_EPOCH_MARKS = 40  # more reintroductions than this are marked along the top only


def maps_size() -> tuple[float, float]:
    return REPORT_WIDTH, MAPS_HEIGHT


def series_size(rows: int, legend_below: bool = False) -> tuple[float, float]:
    """Panels two a row at the report's width, the legend beside them (or,
    legend_below, an inch under them)."""
    return REPORT_WIDTH, SERIES_EXTRA_HEIGHT + SERIES_ROW_HEIGHT * rows + (1.0 if legend_below else 0)


def small_multiples_size(rows: int) -> tuple[float, float]:
    return REPORT_WIDTH, SMALL_MULTIPLE_EXTRA + SMALL_MULTIPLE_HEIGHT * rows


def pixels(size: tuple[float, float]) -> tuple[int, int]:
    """The PNG's width and height in pixels for a figure size."""
    return round(size[0] * DPI), round(size[1] * DPI)


def new_figure(size: tuple[float, float]) -> Figure:
    # A Figure of its own (no pyplot): no global state, no display needed.
    return Figure(figsize=size, dpi=DPI)


def picture_format(path: Path) -> str:
    """The format a file name asks for; a ValueError for one not written."""
    fmt = FORMATS.get(Path(path).suffix.lower())
    if fmt is None:
        known = ", ".join(sorted(FORMATS))
        raise ValueError(f"{path}: cannot tell the picture format from the name; "
                         f"end it with one of {known}")
    return fmt


class PictureNotWritten(ValueError):
    """A picture that could not be saved; the message names the path asked for."""


def save(fig: Figure, path: Path) -> Path:
    """Writes the picture whole or not at all, in the format its name asks for."""
    path = Path(path)
    fmt = picture_format(path)
    partial = path.with_name(path.name + ".partial" + path.suffix)
    if path.parent.exists() and not path.parent.is_dir():
        raise PictureNotWritten(f"{path}: cannot be written: {path.parent} is a file, not a "
                                "folder")
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        fig.savefig(partial, dpi=DPI, format=fmt)
        partial.replace(path)
    except OSError as error:  # named by the user's own path, not the partial file's
        raise PictureNotWritten(f"{path}: cannot be written ({error.strerror or error}): check "
                                "that its folder exists and can be written") from None
    finally:
        try:
            partial.unlink(missing_ok=True)
        except OSError:
            pass  # its folder cannot be reached: nothing was left there either
    return path


def plain(text: str) -> str:
    """Text shown as it is: a "$" would otherwise start a formula."""
    return text.replace("$", r"\$")


def integer_epochs(ax) -> None:
    """Epoch ticks at whole numbers only."""
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))


def epoch_ticks(first: int, last: int, most: int = 8) -> list[int]:
    """Whole-number ticks from first to last, both always ticked; ticks that
    would crowd one of them are left out."""
    if last <= first:
        return [first]
    inside = [int(t) for t in MaxNLocator(nbins=most, integer=True, steps=[1, 2, 5, 10]).tick_values(first, last)
              if first < t < last]
    room = (last - first) / (most * 1.6)
    return [first] + [t for t in inside if t - first >= room and last - t >= room] + [last]


def epoch_axis(ax, first: int, last: int, reintroduced: Sequence[int] = (),
               every: int = 0) -> Line2D | None:
    """An x axis of epochs from first to last, both ticked, with the epochs
    the ancestors were placed again marked; the marks' legend handle."""
    last = max(first, last)
    pad = 0.5 if last - first < 3 else 0
    ax.set_xlim(first - pad, last + pad)
    ax.set_xticks(epoch_ticks(first, last))
    marks = [e for e in reintroduced if first <= e <= last]
    if not marks:
        return None
    label = "ancestors placed again" + ("" if not every else "\n(every epoch)" if every == 1
                                        else f"\n(every {every} epochs)")
    if len(marks) <= MAX_EPOCH_MARKS:
        for e in marks:
            ax.axvline(e, color="#2a9d8f", linewidth=1.0, linestyle=(0, (2, 2)), zorder=3)
        return Line2D([], [], color="#2a9d8f", linewidth=1.0, linestyle=(0, (2, 2)), label=label)
    ax.plot(marks, [1] * len(marks), transform=ax.get_xaxis_transform(), linestyle="none",
            marker="|", markersize=6, color="#2a9d8f", clip_on=False)
    return Line2D([], [], color="#2a9d8f", marker="|", linestyle="none", label=label + ", ticked on top")
