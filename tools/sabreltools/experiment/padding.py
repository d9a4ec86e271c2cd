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
run. Cell 0 is the quarter end that the run's end clears; cells 1 ... K-1 are
taken back by DJN.P (which turns a tagged cell holding no privilege into a
blank cell, and gives its tag unit to the slice). The warrior starts at
cell 1, where placement puts its privilege:

    K = 1:      0 DAT.F #0, #0              (cleared at the run's end)
                start at the organism's own start
    K = 2:      0 DJN.P $(2+s), $1          erase cell 1, go to the start
                1 JMP.B $-1, $0             (the warrior's start)
    K >= 3:     0 DJN.P $(K+s), $(K-1)      erase cell K-1, go to the start
                1 JMP.B $1, $0              (the warrior's start)
                j DJN.P $1, $-1             (2 <= j <= K-2) erase cell j-1, on
              K-1 DJN.P $-(K-1), $-1        erase cell K-2, back to cell 0

where s is the organism's own start. One slice walks the pad in K executions
(about 4K of the run's 8192 or more passes), leaves cells 1 ... K-1 blank and
carries the placed privilege, plus the K-1 tag units, to the organism's start:
g - K - L + K - 1 = g - L - 1 units, what a warrior of one pad cell and the
organism's L cells gets. Cell 0 stays with its tag and no privilege until the
run's end clears it. From epoch 1 on the world holds exactly the organism.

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
    `start`; and the warrior's start (a cell of the pad, or the organism's)."""
    if offset < 1:
        raise ValueError(f"an organism cannot be placed {offset} cells into a quarter")

    def value(v: int) -> int:
        return v % core_size

    if offset == 1:
        return ["DAT.F #0, #0"], 1 + start
    if offset == 2:
        return [f"DJN.P ${value(2 + start)}, $1", f"JMP.B ${value(-1)}, $0"], 1
    cells = [f"DJN.P ${value(offset + start)}, ${value(offset - 1)}", "JMP.B $1, $0"]
    cells += [f"DJN.P $1, ${value(-1)}"] * (offset - 3)
    cells.append(f"DJN.P ${value(-(offset - 1))}, ${value(-1)}")
    return cells, 1
