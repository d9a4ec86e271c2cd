"""The colours of the page, as CSS hex: the experiment's clade and type
colours (those of the pictures, plot/colours.py and plot/typecolours.py) and
a colour per opcode.

Every colour the page uses is decided here; the page only mixes a clade
colour with privilege as the map pictures do (with the pictures' constants).
"""
from __future__ import annotations

from collections.abc import Mapping
from pathlib import Path

from ..files.folder import ExperimentError, Settings
from ..plot.colours import (BLANK, DIMMEST, LIGHTEST, OTHER, RGB, TypeColours, clade_colour_map,
                            distinct_colours)

# Opcodes in the order of their numbers in a saved world (high byte of a cell's instruction).
OPCODES = ("MOV", "ADD", "SUB", "MUL", "DIV", "MOD", "JMZ", "JMN", "DJN", "CMP", "SLT", "SPL",
           "DAT", "JMP", "QOP", "QCN", "IJN", "SEQ", "SNE", "NOP", "LDP", "STP")
FRAGMENT: RGB = (0.42, 0.42, 0.42)


def css(colour: RGB) -> str:
    return "#" + "".join(f"{round(v * 255):02x}" for v in colour)


def clade_colours(settings: Settings) -> dict[str, str]:
    """Tag -> colour: each ancestor's clade, as the pictures colour it (format
    1: the one tag of all)."""
    names = settings.clade_names()
    by_name = clade_colour_map(list(names.values()))
    return {tag: css(by_name[name]) for tag, name in names.items()}


def report_colours(settings: Settings, folder: Path, replicates: list[int]) -> TypeColours | None:
    """The type colours of the report's Muller plot drawn with the page's
    replicates (at most the report draws; else with its own choice), so that
    a type has the same colour on the page as in the pictures; None for a
    folder of format 1, which has no Muller plot, or whose tables cannot be
    read (their problems are said with the series)."""
    if not settings.per_ancestor:
        return None
    # Here, not at the top: the Muller plot's module brings matplotlib (half a
    # second), which the processes reading the worlds do not need.
    from ..plot.data import MAX_SHOWN
    from ..plot.typecolours import report_type_colours

    try:
        return report_type_colours(folder, replicates if len(replicates) <= MAX_SHOWN else None)[0]
    except (ExperimentError, ValueError):
        return None


def type_colours(settings: Settings, colours: TypeColours | None,
                 peaks: Mapping[tuple[str, str], int]) -> dict[str, str]:
    """Type id -> colour of every type on the page ((clade, type) -> its most
    organisms at once on it: peaks), as the pictures colour types: in its
    clade's hue, the ancestor's own type the clade colour, the leading types
    shades of it, the others pale tints. The leading types are the report's
    (report_colours), or without them those with the highest peaks."""
    if colours is None:
        own = {a.file: a.type for a in settings.ancestors if a.type} if settings.per_ancestor else {}
        colours = TypeColours.ranked(list(settings.clade_names().values()), own, peaks)
    return {type_id: css(colours.colour(clade, type_id)) for clade, type_id in peaks}


def opcode_colours() -> dict[str, str]:
    return {op: css(c) for op, c in zip(OPCODES, distinct_colours(len(OPCODES)))}


def page_colours(settings: Settings) -> dict:
    """What the page's script needs to colour a cell."""
    return {"clades": clade_colours(settings), "other": css(OTHER), "blank": css(BLANK),
            "fragment": css(FRAGMENT), "opcodes": opcode_colours(),
            "dimmest": DIMMEST, "lightest": LIGHTEST}
