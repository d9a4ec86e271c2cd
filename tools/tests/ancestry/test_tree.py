"""Reconstruction rules the three-epoch folder does not reach, tables that
do not fit together, and each ancestor's own type from its listing."""
from __future__ import annotations

import pytest

from sabreltools.analysis.common.founders import FounderError, listing, placed_text
from sabreltools.ancestry.tree import (Counts, Founder, PhylogenyError, dominant, dominant_line,
                                      line_of_descent, reconstruct)
from sabreltools.files import organisms
from sabreltools.files.tables import AbundanceRow, TypeRow

M = "MOV.I$0$1"


def text(*ks: int) -> str:
    return " ".join([M] + [f"NOP.F${k}${k}" for k in ks])


def tid(t: str) -> str:
    return organisms.type_id(organisms.type_key(t, 256))


A, X, U = text(1, 2, 3), text(2, 4), text(1, 2, 9)
ROOT = Founder("a.red", A, A, tid(A))


def rows(types: list[tuple[str, int]], counts: dict[int, dict[str, int]]):
    t = [TypeRow(tid(x), "a.red", x.count(" ") + 1, e, "d" * 32, x) for x, e in types]
    a = [AbundanceRow(e, tid(x), k) for e, row in counts.items() for x, k in row.items()]
    return t, a


@pytest.mark.parametrize("placed, parent", [
    # U (epoch 3) is 1 from the dead root A (N3 -> N9) and 2 from X, the only
    # type alive in epoch 2 (N1 inserted, N4 -> N9). When the ancestors were
    # placed again in epoch 3 the root is a candidate too.
    ({1}, "X"), ({1, 3}, "A"),
])
def test_the_root_is_a_candidate_in_the_epochs_that_placed_the_ancestors(placed, parent):
    types, abundance = rows([(A, 1), (X, 2), (U, 3)], {1: {A: 2}, 2: {X: 1}, 3: {X: 1, U: 1}})
    nodes = reconstruct(types, Counts.of(abundance, 3), [ROOT], ["a.red"], placed.__contains__, 256)
    by_type = {n.type: n for n in nodes}
    assert nodes[by_type[tid(U)].parent].type == tid({"X": X, "A": A}[parent])
    assert by_type[tid(U)].distance == {"X": 2, "A": 1}[parent]


def test_a_root_never_saved_still_roots_its_clade():
    # Placement wrote over every copy of the ancestor: its own type is never
    # in the tables. It is born in epoch 1 and gone in the same epoch.
    types, abundance = rows([(X, 1)], {1: {X: 4}, 2: {X: 4}})
    nodes = reconstruct(types, Counts.of(abundance, 2), [ROOT], ["a.red"], {1}.__contains__, 256)
    assert [(n.type, n.parent, n.origin, n.destruction, n.peak, n.distance) for n in nodes] == [
        (tid(A), None, 1, 1, 0, 0), (tid(X), 0, 1, None, 4, 2)]


def test_the_dominant_type_among_equals_is_the_one_seen_first():
    types, abundance = rows([(A, 1), (U, 2), (X, 2)], {1: {A: 1}, 2: {X: 3, U: 3, A: 1}})
    nodes = reconstruct(types, Counts.of(abundance, 2), [ROOT], ["a.red"], {1}.__contains__, 256)
    assert dominant(nodes, Counts.of(abundance, 2)).type == tid(U)
    assert dominant(nodes, Counts.of(abundance, 3)) is None  # nothing in epoch 3


V = text(1, 2, 3, 4)  # A with N4 inserted: 1 from A, 2 from X
W = text(2, 4, 5)  # X with N5 inserted: 1 from X, 3 from A


@pytest.mark.parametrize("types, counts, placed, line", [
    # V's parent is its nearest alive the epoch before: A, not X.
    ([(A, 1), (X, 2), (V, 3)], {1: {A: 2}, 2: {A: 1, X: 5}, 3: {V: 4, X: 1}}, {1}, [A, V]),
    # W under X under the root, although the root is dead when W appears.
    ([(X, 1), (W, 3)], {1: {X: 3}, 2: {X: 3}, 3: {W: 2, X: 1}}, {1}, [A, X, W]),
    # The root placed again in epoch 3: U is 1 from it and 2 from X.
    ([(A, 1), (X, 2), (U, 3)], {1: {A: 2}, 2: {X: 1}, 3: {X: 1, U: 2}}, {1, 3}, [A, U]),
    # The dominant among equals is the one seen first: X (epoch 2) before V (epoch 3).
    ([(A, 1), (X, 2), (V, 3)], {1: {A: 2}, 2: {X: 1, A: 1}, 3: {V: 2, X: 2}}, {1}, [A, X]),
    # Nothing lives in the last epoch: no line.
    ([(A, 1)], {1: {A: 2}, 3: {}}, {1}, []),
])
def test_the_dominant_line_found_by_walking_up_is_the_trees(types, counts, placed, line):
    t, a = rows(types, counts)
    c = Counts.of(a, max(counts))
    found = dominant_line(t, c, [ROOT], ["a.red"], placed.__contains__, 256)
    assert [n.type for n in found] == [tid(x) for x in line]
    nodes = reconstruct(t, c, [ROOT], ["a.red"], placed.__contains__, 256)
    top = dominant(nodes, c)
    assert found == (line_of_descent(nodes, top) if top else [])


@pytest.mark.parametrize("types, counts, message", [
    ([(A, 1)], {1: {A: 1, X: 1}}, "but types.tsv does not name it"),
    ([(A, 1), (X, 2)], {1: {A: 1, X: 1}}, "before epoch 2, where types.tsv has it appear"),
])
def test_tables_that_do_not_fit_together(types, counts, message):
    t, a = rows(types, counts)
    with pytest.raises(PhylogenyError, match=message):
        reconstruct(t, Counts.of(a, 2), [ROOT], ["a.red"], {1}.__contains__, 256)


def test_a_type_id_that_is_not_its_texts():
    wrong = [TypeRow("0123456789ab", "a.red", 4, 1, "d" * 32, A)]
    with pytest.raises(PhylogenyError, match="its genotype is of type"):
        reconstruct(wrong, Counts.of([], 1), [ROOT], ["a.red"], {1}.__contains__, 256)


LISTING = """;I "x" (length 4) by "t" for "2004" standard
I DAT.F    #       0, #       0 B
I MOV.I    $       0, $       1 B START
I ADD.AB   #     -22, $      -1 B
I JMP.B    $      -2, <       3 B
;MD5 0123 I
I NOT.AB   #       0, #       0 B
"""


def test_a_listing_in_census_form():
    # Values modulo the core size, as a world stores them; only the first
    # warrior's lines.
    assert listing(LISTING, 256) == ["DAT.F#0#0", "MOV.I$0$1", "ADD.AB#234$255", "JMP.B$254<3"]
    assert listing(LISTING, 64)[2] == "ADD.AB#42$63"


@pytest.mark.parametrize("length, core, kept", [
    (5, 256, range(1, 5)),  # the first cell of the quarter is cleared
    (70, 256, range(1, 63)),  # cells 0 and 63 cleared; 65-69 a shorter second run
    (64, 256, range(1, 63)),
    (12, 16, range(1, 3)),  # quarters of 4: runs 1-2, 5-6, 9-10; the first of equals
])
def test_what_placement_leaves_of_an_ancestor(length, core, kept):
    lines = [f"NOP.F${k % core}${k % core}" for k in range(length)]
    assert placed_text(lines, core) == " ".join(lines[k] for k in kept)


def test_an_ancestor_that_leaves_nothing():
    with pytest.raises(FounderError, match="leaves no cell"):
        placed_text(["NOP.F$0$0"], 256)
