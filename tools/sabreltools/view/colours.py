"""The colours of the page, as CSS hex: the experiment's clade and type
colours (those of the pictures, plot/colours.py) and a colour per opcode.

Every colour the page uses is decided here; the page only mixes a clade
colour with privilege as the map pictures do (with the pictures' constants).
"""
from __future__ import annotations

from collections.abc import Mapping

from ..files.folder import Settings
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


def type_colours(settings: Settings, peaks: Mapping[tuple[str, str], int]) -> dict[str, str]:
    """Type id -> colour, as the pictures colour types: in its clade's hue,
    the ancestor's own type the clade colour, the leading types (ranked by
    their peaks: (clade, type) -> the most organisms of it at once on the
    page) shades of it, the others pale tints."""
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
