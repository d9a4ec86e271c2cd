"""Placing an organism K cells into a quarter, and nothing else.

Placement copies a warrior from the first cell of a quarter and tags every
cell it copies; the end of every run clears the first and the last cell of
each quarter, and untagged cells, and nothing else. An organism that lived
from cell K of its quarter (extract's ";offset K") must be placed there, since
its code counts on its place (scratch cells at fixed offsets, the quarter
ends, the D suffix's quarters); but the K cells placed before it are tagged,
and only the first is cleared: with K = 2 the second stays and joins the
organism, which is then another type.

So the cells before the organism are a pad that erases itself in the first
run. Cell 0 is the quarter end that the run's end clears: a DAT with both
values 0, as a cleared cell reads (organisms use that cell as a pointer).
Each of the cells 1 ... K-1 copies, with MOV.I, the quarter's last cell onto
itself: that cell is untagged when a run starts (the run's end clears it, and
placement writes no warrior that long there), and MOV.I from an untagged cell
takes the tag away; the slice goes on to the next cell, and the untagged pad
cell is cleared at the run's end. The warrior starts at cell 1, where placement
puts its privilege:

    K = 1:      0 DAT.F #0, #0              (cleared at the run's end)
                start at the organism's own start
    K >= 2:     0 DAT.F #0, #0              (cleared at the run's end)
                j MOV.I $(63-j), $0         (1 <= j <= K-1; 63 the last cell
                                            of a quarter of 64), the start at 1

One slice walks the pad in K-1 executions (about 4(K-1) of the run's 8192 or
more passes) and reaches the organism's first cell, its start: an organism
placed more than one cell into a quarter must start at its first cell (ORG 0,
as extract writes it). Each pad cell erases itself whatever else happens (a
second slice that placement started on the pad, or a pad cell already
erased, stops nothing). The MOV.Is cost the slice K-1 units and its cells' K-1
tag units go back to the free pool: the organism's first slice starts with
g - L - 2K + 1 units instead of the g - L - 1 of a one-cell pad (g, 128 to
383, is what placement deals to the layer). From epoch 1 on the world holds
exactly the organism, K cells into its quarter.

A file laid out this way says so in a ";padded K" line: its first K cells
are the pad, and its type as placed is that of the cells after them.
"""
from __future__ import annotations

import re

PADDED_LINE = re.compile(r";padded[ \t]+(\d+)[ \t]*(?:;.*)?")


def padded_cells(source: str) -> int:
    """The K of a ";padded K" line of a warrior source; 0 without one."""
    for line in source.splitlines():
        match = PADDED_LINE.fullmatch(line.strip())
        if match:
            return int(match.group(1))
    return 0


def pad(offset: int, start: int, core_size: int) -> tuple[list[str], int]:
    """The pad's instructions (Redcode, values reduced into the core) for an
    organism placed `offset` cells into a quarter whose own start is its cell
    `start`; and the warrior's start."""
    if offset < 1:
        raise ValueError(f"an organism cannot be placed {offset} cells into a quarter")
    if offset == 1:
        return ["DAT.F #0, #0"], 1 + start
    if start != 0:
        raise ValueError(f"an organism placed {offset} cells into a quarter must start at its "
                         f"first cell (ORG 0, as extract writes it), not at its cell {start}")
    last = core_size // 4 - 1
    return ["DAT.F #0, #0"] + [f"MOV.I ${(last - j) % core_size}, $0" for j in range(1, offset)], 1
