"""The colours of the page, as CSS hex: the experiment's clade colours (those
of the pictures, plot/colours.py), a colour per organism type and per opcode.

Every colour the page uses is decided here; the page only mixes a clade
colour with privilege as the map pictures do (`shade` below, with the
pictures' constants).
"""
from __future__ import annotations

import colorsys

from ..files.folder import Settings
from ..plot.colours import BLANK, DIMMEST, LIGHTEST, OTHER, RGB, LineageColours, distinct_colours

# Opcodes in the order of their numbers in a saved world (high byte of a cell's instruction).
OPCODES = ("MOV", "ADD", "SUB", "MUL", "DIV", "MOD", "JMZ", "JMN", "DJN", "CMP", "SLT", "SPL",
           "DAT", "JMP", "QOP", "QCN", "IJN", "SEQ", "SNE", "NOP", "LDP", "STP")
FRAGMENT: RGB = (0.42, 0.42, 0.42)


def css(colour: RGB) -> str:
    return "#" + "".join(f"{round(v * 255):02x}" for v in colour)


def clade_colours(settings: Settings) -> dict[str, str]:
    """Tag -> colour: each ancestor's tag in the experiment's order (format 1:
    the one tag of all), as the pictures colour them."""
    colours = LineageColours.ordered(settings.lineage_tags, 1, every=True)
    return {tag: css(colour) for tag, colour in colours.colours.items()}


def type_colour(type_id: str) -> str:
    """A colour of its own for each type, the same in every epoch and
    replicate: its hue from the id's first six digits, in one of three
    lightness levels from the next digit."""
    hue = int(type_id[:6], 16) / 0x1000000
    saturation, value = ((0.75, 0.95), (0.55, 0.8), (0.9, 0.65))[int(type_id[6], 16) % 3]
    return css(colorsys.hsv_to_rgb(hue, saturation, value))


def opcode_colours() -> dict[str, str]:
    return {op: css(c) for op, c in zip(OPCODES, distinct_colours(len(OPCODES)))}


def page_colours(settings: Settings) -> dict:
    """What the page's script needs to colour a cell."""
    return {"clades": clade_colours(settings), "other": css(OTHER), "blank": css(BLANK),
            "fragment": css(FRAGMENT), "opcodes": opcode_colours(),
            "dimmest": DIMMEST, "lightest": LIGHTEST}
