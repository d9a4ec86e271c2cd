"""A warrior's listing read back as census genotype lines.

A run of sabrel that loads warriors lists each one: a ";I" header line and one
"I" line per instruction in cell text, values shown as signed offsets:

    I MOV.AB   #       4, $      -1 B START

The census writes the same instruction as the genotype line `MOV.AB#4$255`
(values as stored, 0 ... core size - 1). `genotype_text` turns the "I" lines
of one warrior into that text, so that a warrior can be matched with the
programs it becomes in a world (its genotype digest and its organism type).
"""
from __future__ import annotations

import hashlib
import re

from .organisms import organism_type

_I_LINE = re.compile(r"I ([A-Z]{3})\.([A-Z]{1,4}) +([#$@<>*{}]) *(-?\d+), ([#$@<>*{}]) *(-?\d+)"
                     r"( B)?( START)?")


def listing_blocks(output: str) -> list[list[str]]:
    """The "I" lines of each warrior listed in a run's output, warrior by warrior."""
    blocks: list[list[str]] = []
    listing = False  # between a ";I" header and the listing's seal line
    for line in output.splitlines():
        if line.startswith(";I "):
            blocks.append([])
            listing = True
        elif line.startswith(";MD5 ") and line.endswith(" I"):
            listing = False
        elif line.startswith("I ") and listing:
            blocks[-1].append(line)
    return blocks


def genotype_lines(i_lines: list[str], core_size: int) -> list[str]:
    """The census genotype lines (without "G ") of a warrior's "I" lines."""
    out = []
    for line in i_lines:
        found = _I_LINE.fullmatch(line)
        if found is None:
            raise ValueError(f"not a listing line: {line!r}")
        opcode, modifier, a_mode, a_value, b_mode, b_value = found.groups()[:6]
        out.append(f"{opcode}.{modifier}{a_mode}{int(a_value) % core_size}"
                   f"{b_mode}{int(b_value) % core_size}")
    return out


def genotype_text(i_lines: list[str], core_size: int) -> str:
    """The genotype text of a warrior: its genotype lines joined by spaces."""
    return " ".join(genotype_lines(i_lines, core_size))


def genotype_digest(lines: list[str]) -> str:
    """The census's digest of genotype lines (MD5 of "G line\\n" for each)."""
    return hashlib.md5("".join(f"G {line}\n" for line in lines).encode("ascii")).hexdigest()


def placed_text(lines: list[str], core_size: int, pad: int = 0) -> str:
    """The genotype text of the longest run (the first of equals) a warrior's
    genotype lines leave in a core once placed from a quarter's first cell,
    as placement puts it, and the first and last cell of every quarter
    cleared, as the end of every run clears them; "" when none is left. The
    first `pad` cells of a warrior laid out with a pad that erases itself
    (experiment/padding.py, ";padded K") are left out too."""
    quarter = core_size // 4
    cells: list[str | None] = [None] * core_size
    for k, line in enumerate(lines):
        cells[k % core_size] = line if k >= pad else None
    for start in range(0, core_size, quarter):
        cells[start] = cells[start + quarter - 1] = None
    best: list[str] = []
    run: list[str] = []
    for cell in cells + [None]:
        if cell is None:
            if len(run) > len(best):
                best = run
            run = []
        else:
            run.append(cell)
    return " ".join(best)


def own_type(i_lines: list[str], core_size: int, pad: int = 0) -> str:
    """The organism type of a warrior as it lives once placed (see
    placed_text); "" when what is left is no organism."""
    text = placed_text(genotype_lines(i_lines, core_size), core_size, pad)
    return (organism_type(text, core_size) or "") if text else ""
