"""Edit distance and alignment of instruction sequences."""
from __future__ import annotations

import random

import pytest

from sabreltools.ancestry.editdistance import Change, align, distance


@pytest.mark.parametrize("a, b, expected", [
    ("", "", 0),
    ("abc", "abc", 0),
    ("abc", "", 3),
    ("", "abcd", 4),
    ("abc", "abd", 1),
    ("ab", "ba", 2),  # no transpositions: two changes
    ("kitten", "sitting", 3),  # k->s, e->i, g inserted
    ("flaw", "lawn", 2),  # f deleted, n inserted
    ("intention", "execution", 5),
    ("a" * 70, "a" * 35 + "b" + "a" * 34, 1),  # longer than a machine word
    ("ab" * 40, "ba" * 40, 2),  # a shift: one deleted at the front, one inserted at the end
])
def test_distance(a, b, expected):
    assert distance(list(a), list(b)) == expected
    assert distance(list(b), list(a)) == expected
    assert len(align(list(a), list(b))) == expected


def test_distance_agrees_with_the_full_table():
    def table(a, b):
        row = list(range(len(b) + 1))
        for i, x in enumerate(a, 1):
            above, row = row, [i] + [0] * len(b)
            for j, y in enumerate(b, 1):
                row[j] = min(above[j - 1] + (x != y), above[j] + 1, row[j - 1] + 1)
        return row[-1]

    rng = random.Random(7)
    for _ in range(3000):
        a = [rng.randrange(4) for _ in range(rng.randrange(0, 80))]
        b = [rng.randrange(4) for _ in range(rng.randrange(0, 80))]
        assert distance(a, b) == table(a, b), (a, b)


@pytest.mark.parametrize("parent, child, changes", [
    ("abcd", "acde", [Change("deleted", 2, None, "b", None), Change("inserted", None, 4, None, "e")]),
    ("abcd", "abxd", [Change("changed", 3, 3, "c", "x")]),
    ("abc", "xabc", [Change("inserted", None, 1, None, "x")]),
    ("abc", "ab", [Change("deleted", 3, None, "c", None)]),
    # Equal costs: a change is kept over a deletion and an insertion.
    ("ab", "ac", [Change("changed", 2, 2, "b", "c")]),
])
def test_alignment(parent, child, changes):
    assert align(list(parent), list(child)) == changes


def c(kind: str, old: int | None, new: int | None, before: str | None, after: str | None) -> Change:
    return Change(kind, old, new, before, after)


@pytest.mark.parametrize("parent, child, changes", [
    # Ties among alignments with the fewest changes, worked by hand. The walk
    # goes back from both ends: it pairs the last items when a best alignment
    # does, else deletes the parent's last, else inserts the child's last.
    # So a gap goes as early as it can:
    ("aa", "a", [c("deleted", 1, None, "a", None)]),
    ("a", "aa", [c("inserted", None, 1, None, "a")]),
    ("abab", "ab", [c("deleted", 1, None, "a", None), c("deleted", 2, None, "b", None)]),
    # two changes rather than a deletion and an insertion
    ("ab", "ba", [c("changed", 1, 1, "a", "b"), c("changed", 2, 2, "b", "a")]),
    ("xa", "ay", [c("changed", 1, 1, "x", "a"), c("changed", 2, 2, "a", "y")]),
    # pairing c-c and b-b is on every best path; then the a goes
    ("abc", "bcd", [c("deleted", 1, None, "a", None), c("inserted", None, 3, None, "d")]),
    # at the ends a and b cannot pair on a best path: the parent's a is deleted
    # there, and the child's first b inserted (not "-1 a; +3 b")
    ("aba", "bab", [c("inserted", None, 1, None, "b"), c("deleted", 3, None, "a", None)]),
])
def test_the_tie_order_of_the_alignment(parent, child, changes):
    assert align(list(parent), list(child)) == changes
