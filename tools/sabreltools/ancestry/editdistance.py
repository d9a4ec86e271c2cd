"""Edit distance between instruction sequences, and the alignment behind it.

A sequence is a list of instructions (any hashable items, compared whole).
The distance is the Levenshtein distance: the fewest instructions inserted,
deleted or changed (each costs 1) that turn one sequence into the other.

distance() is the bit-parallel form (one machine word of bits per column of
the table, Python integers as the words), fast enough to compare every new
type of an experiment with the types living beside it; align() fills the
whole table and walks it back, for the few pairs whose changes are shown.
"""
from __future__ import annotations

from collections.abc import Hashable, Sequence
from dataclasses import dataclass


def _trimmed(a: Sequence, b: Sequence) -> tuple[Sequence, Sequence]:
    """Both without their common first and last items (they cost nothing)."""
    start = 0
    end_a, end_b = len(a), len(b)
    while start < end_a and start < end_b and a[start] == b[start]:
        start += 1
    while end_a > start and end_b > start and a[end_a - 1] == b[end_b - 1]:
        end_a -= 1
        end_b -= 1
    return a[start:end_a], b[start:end_b]


def distance(a: Sequence[Hashable], b: Sequence[Hashable]) -> int:
    """The Levenshtein distance of two sequences."""
    a, b = _trimmed(a, b)
    if len(a) > len(b):
        a, b = b, a
    m = len(a)
    if m == 0:
        return len(b)
    # One bit per item of a: where each item occurs. The vertical deltas of a
    # column of the table (+1 in pv, -1 in mv) move along b.
    occurs: dict = {}
    for i, item in enumerate(a):
        occurs[item] = occurs.get(item, 0) | (1 << i)
    full = (1 << m) - 1
    top = 1 << (m - 1)
    pv, mv, score = full, 0, m
    for item in b:
        eq = occurs.get(item, 0)
        xv = eq | mv
        xh = ((((eq & pv) + pv) & full) ^ pv) | eq
        ph = mv | (~(xh | pv) & full)
        mh = pv & xh
        if ph & top:
            score += 1
        elif mh & top:
            score -= 1
        ph = ((ph << 1) | 1) & full  # row 0 of the table grows by one a column
        mh = (mh << 1) & full
        pv = mh | (~(xv | ph) & full)
        mv = ph & xv
    return score


@dataclass(frozen=True)
class Change:
    """One step of an alignment. Positions count from 1: `old` in the first
    sequence (the parent), `new` in the second (the child)."""

    kind: str  # "changed", "inserted" (in the child only) or "deleted" (in the parent only)
    old: int | None  # the parent's position; None for an insertion
    new: int | None  # the child's position; None for a deletion
    before: Hashable | None  # the parent's item
    after: Hashable | None  # the child's item


def align(a: Sequence[Hashable], b: Sequence[Hashable]) -> list[Change]:
    """The changes that turn a into b: as few as there can be, in order
    along the sequences. Among the alignments with that few, the one a walk
    back from the ends of both sequences picks: at each step it pairs the
    last items left of a and of b (equal, or changed) when an alignment with
    the fewest changes does; else it deletes a's last item left when one
    does; else it inserts b's last item left. So a gap goes as early as it
    can: "aa" to "a" deletes the first a, and "aba" to "bab" inserts the
    first b and deletes the last a. (A common start or end is not set aside
    first, as distance() does: that would move such gaps to the end.)"""
    n, m = len(a), len(b)
    table = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        table[i][0] = i
    for j in range(m + 1):
        table[0][j] = j
    for i in range(1, n + 1):
        row, above = table[i], table[i - 1]
        x = a[i - 1]
        for j in range(1, m + 1):
            row[j] = min(above[j - 1] + (x != b[j - 1]), above[j] + 1, row[j - 1] + 1)
    changes = []
    i, j = n, m
    while i > 0 or j > 0:
        here = table[i][j]
        if i > 0 and j > 0 and here == table[i - 1][j - 1] + (a[i - 1] != b[j - 1]):
            if a[i - 1] != b[j - 1]:
                changes.append(Change("changed", i, j, a[i - 1], b[j - 1]))
            i, j = i - 1, j - 1
        elif i > 0 and here == table[i - 1][j] + 1:
            changes.append(Change("deleted", i, None, a[i - 1], None))
            i -= 1
        else:
            changes.append(Change("inserted", None, j, None, b[j - 1]))
            j -= 1
    changes.reverse()
    return changes
