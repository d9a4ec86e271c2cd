"""Reconstruction rules the three-epoch folder does not reach, tables that
do not fit together, and each ancestor's own type from its listing."""
from __future__ import annotations

import pytest

from sabreltools.analysis.common.founders import FounderError, listing, placed_text
from sabreltools.ancestry.tree import (Counts, Founder, PhylogenyError, diversity, dominant,
                                       dominant_line, line_of_descent, reconstruct)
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
    a = [AbundanceRow(e, tid(x), k, k) for e, row in counts.items() for x, k in row.items()]
    return t, a


def living(abundance, last: int) -> Counts:
    """Every organism living, every type of a.red's clade."""
    return Counts.of(abundance, {r.type: "a.red" for r in abundance}, last)


@pytest.mark.parametrize("placed, parent", [
    # U (epoch 3) is 1 from the dead root A (N3 -> N9) and 2 from X, the only
    # type alive in epoch 2 (N1 inserted, N4 -> N9). When the ancestors were
    # placed again in epoch 3 the root is a candidate too.
    ({1}, "X"), ({1, 3}, "A"),
])
def test_the_root_is_a_candidate_in_the_epochs_that_placed_the_ancestors(placed, parent):
    types, abundance = rows([(A, 1), (X, 2), (U, 3)], {1: {A: 2}, 2: {X: 1}, 3: {X: 1, U: 1}})
    nodes = reconstruct(types, living(abundance, 3), [ROOT], ["a.red"], placed.__contains__, 256)
    by_type = {n.type: n for n in nodes}
    assert nodes[by_type[tid(U)].parent].type == tid({"X": X, "A": A}[parent])
    assert by_type[tid(U)].distance == {"X": 2, "A": 1}[parent]


def test_a_root_never_saved_still_roots_its_clade():
    # Placement wrote over every copy of the ancestor: its own type is never
    # in the tables. It is born in epoch 1 and gone in the same epoch.
    types, abundance = rows([(X, 1)], {1: {X: 4}, 2: {X: 4}})
    nodes = reconstruct(types, living(abundance, 2), [ROOT], ["a.red"], {1}.__contains__, 256)
    assert [(n.type, n.parent, n.origin, n.destruction, n.peak, n.distance) for n in nodes] == [
        (tid(A), None, 1, 1, 0, 0), (tid(X), 0, 1, None, 4, 2)]


def test_the_dominant_type_among_equals_is_the_one_seen_first():
    types, abundance = rows([(A, 1), (U, 2), (X, 2)], {1: {A: 1}, 2: {X: 3, U: 3, A: 1}})
    nodes = reconstruct(types, living(abundance, 2), [ROOT], ["a.red"], {1}.__contains__, 256)
    assert dominant(nodes, living(abundance, 2)).type == tid(U)
    assert dominant(nodes, living(abundance, 3)) is None  # nothing in epoch 3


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
    c = living(a, max(counts))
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
        reconstruct(t, living(a, 2), [ROOT], ["a.red"], {1}.__contains__, 256)


def test_a_type_id_that_is_not_its_texts():
    wrong = [TypeRow("0123456789ab", "a.red", 4, 1, "d" * 32, A)]
    with pytest.raises(PhylogenyError, match="its genotype is of type"):
        reconstruct(wrong, Counts.of([], {}, 1), [ROOT], ["a.red"], {1}.__contains__, 256)


def test_bodies_are_no_parents_and_a_type_ends_with_its_last_living_organism():
    # Epoch 2: A's two organisms are bodies, X is living. U (epoch 3) is 1 from
    # A and 2 from X: only X, living, can have made it.
    types, _ = rows([(A, 1), (X, 2), (U, 3)], {})
    abundance = [AbundanceRow(1, tid(A), 2, 2), AbundanceRow(2, tid(A), 2, 0),
                 AbundanceRow(2, tid(X), 1, 1), AbundanceRow(3, tid(A), 2, 0),
                 AbundanceRow(3, tid(X), 1, 1), AbundanceRow(3, tid(U), 1, 1)]
    nodes = reconstruct(types, living(abundance, 3), [ROOT], ["a.red"], {1}.__contains__, 256)
    assert [(n.type, n.parent, n.destruction, n.peak, n.distance) for n in nodes] == [
        (tid(A), None, 2, 2, 0), (tid(X), 0, None, 1, 2), (tid(U), 1, None, 1, 2)]
    older = [AbundanceRow(1, tid(A), 2)]  # a table written before living organisms were counted
    with pytest.raises(PhylogenyError, match="written before they were counted"):
        living(older, 1)


def test_two_ancestors_of_one_type_are_two_roots_each_with_its_clade():
    # a.red and b.red place the same type A. types.tsv names A once, with the
    # clade of its first organism (a.red); lineages.tsv counts each clade's
    # living organisms of its own type: a.red 2 then 0, b.red 3 then 3.
    a, b = Founder("a.red", A, A, tid(A)), Founder("b.red", A, A, tid(A))
    Y, Z = text(1, 2, 3, 5), text(1, 2, 3, 6)
    types = [TypeRow(tid(A), "a.red", 4, 1, "d" * 32, A), TypeRow(tid(Y), "b.red", 5, 2, "d" * 32, Y),
             TypeRow(tid(Z), "a.red", 5, 2, "d" * 32, Z)]
    abundance = [AbundanceRow(1, tid(A), 5, 5), AbundanceRow(2, tid(A), 3, 3),
                 AbundanceRow(2, tid(Y), 1, 1), AbundanceRow(2, tid(Z), 1, 1)]
    counts = Counts.of(abundance, {t.type: t.ancestor for t in types}, 2,
                       {("a.red", tid(A)): {1: 2, 2: 0}, ("b.red", tid(A)): {1: 3, 2: 3}})
    nodes = reconstruct(types, counts, [a, b], ["a.red", "b.red"], {1}.__contains__, 256)
    assert [(n.type, n.clade, n.parent, n.destruction, n.peak, n.ancestor) for n in nodes] == [
        (tid(A), "a.red", None, 2, 2, "a.red"), (tid(A), "b.red", None, None, 3, "b.red"),
        (tid(Y), "b.red", 1, None, 1, "b.red"), (tid(Z), "a.red", 0, None, 1, "a.red")]
    # Epoch 2: a.red's tree holds Z alone, b.red's its root (3) and Y (1).
    assert [(d.ancestor, d.types, d.organisms, d.pd) for d in diversity(nodes, counts, [2])] == [
        ("a.red", 1, 1, 1), ("b.red", 2, 4, 1)]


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
