"""The Muller plot and the dominant organism type, on a replicate worked by
hand: which type nests in which, where each band lies, which types are
folded, which type dominates and what it changed, and the colour every type
and legend entry gets in every panel.

Clade a.red, own type A = M N1 N2 N3 (M a MOV.I, Nk a NOP.F $k, $k):
    X = M N1 N2 N4     from epoch 2: 1 from A (N3 -> N4)
    W = M N1 N2 N4 N5  from epoch 3: 1 from X (N5 inserted), 2 from A
    V = M N1 N2 N3 N9  from epoch 3: 1 from A, 2 from X
    S = M N1 N2 N3 N9 N9  from epoch 4: 1 from V; 1 organism of 30 (3 %): folded into V
Clade b.red, own type B = M N7 N7 N7, alone.
Living organisms, epochs 1-4:
    A 10 8 6 4   X - 4 6 6   W - - 3 10   V - - 2 6   S - - - 1   B 5 5 4 3
"""
from __future__ import annotations

import colorsys

import numpy as np
import pytest

from sabreltools.ancestry.tree import Founder
from sabreltools.files import organisms
from sabreltools.files.folder import Ancestor, Settings
from sabreltools.files.tables import AbundanceRow, TypeRow
from sabreltools.plot import muller as plotmuller
from sabreltools.plot.colours import OTHER, PALETTE, TYPE_SHADES, TypeColours
from sabreltools.plot.dominant import dominant_of, stored_founders
from sabreltools.plot.muller import band_limits, draw_muller, muller_table, peaks

CORE = 256


def text(*ks: int) -> str:
    return " ".join(["MOV.I$0$1"] + [f"NOP.F${k}${k}" for k in ks])


def tid(t: str) -> str:
    return organisms.type_id(organisms.type_key(t, CORE))


A, X, W, V, S, B = (text(1, 2, 3), text(1, 2, 4), text(1, 2, 4, 5), text(1, 2, 3, 9),
                    text(1, 2, 3, 9, 9), text(7, 7, 7))
CLADE = {A: "a.red", X: "a.red", W: "a.red", V: "a.red", S: "a.red", B: "b.red"}
FIRST = {A: 1, B: 1, X: 2, W: 3, V: 3, S: 4}
LIVING = {A: [10, 8, 6, 4], X: [0, 4, 6, 6], W: [0, 0, 3, 10], V: [0, 0, 2, 6], S: [0, 0, 0, 1],
          B: [5, 5, 4, 3]}
SETTINGS = Settings((Ancestor("a.red", "0" * 64, "/a.red", "a" * 32, tid(A)),
                     Ancestor("b.red", "1" * 64, "/b.red", "b" * 32, tid(B))),
                    4, 20000, 1, 1, (2, 2, 2), 0)


def tables(first=FIRST, living=LIVING):
    types = [TypeRow(tid(t), CLADE[t], t.count(" ") + 1, e, "d" * 32, t)
             for t, e in sorted(first.items(), key=lambda i: i[1])]
    # organisms: the living and 2 bodies of each type alive; `living` the living only
    rows = [AbundanceRow(e + 1, tid(t), n + 2, n) for t, counts in living.items()
            for e, n in enumerate(counts) if n]
    return types, rows


def founders(types):
    return [Founder(f, t, organisms.type_key(t, CORE), tid(t)) for f, t in (("a.red", A), ("b.red", B))]


def table(first=FIRST, living=LIVING):
    types, rows = tables(first, living)
    return muller_table(["a.red", "b.red"], types, plotmuller.living_rows(rows), [1, 2, 3, 4],
                        founders(types), {1}.__contains__, CORE)


def test_types_nest_in_their_parents_small_ones_folded():
    t = table()
    assert t.nested and t.types == [("a.red", tid(x)) for x in (A, X, W, V)] + [("b.red", tid(B))]
    # Each parent before its children, children in the order they appeared.
    assert t.parents == [None, 0, 1, 0, None]
    assert t.counts.tolist() == [[10, 8, 6, 4], [0, 4, 6, 6], [0, 0, 3, 10], [0, 0, 2, 7], [5, 5, 4, 3]]
    assert t.folded == 1 and t.line == [0, 1, 2]  # A -> X -> W, the dominant of epoch 4
    assert t.counts.sum(axis=0).tolist() == [15, 17, 21, 30]  # nothing lost in the folding


def test_each_band_lies_inside_its_parents():
    low, high = band_limits(table(), table().counts)
    # Epoch 4 by hand: A spans its 4 and its descendants' 23 (X 6 + W 10 + V 7),
    # its children start after half its own; W sits in X's middle; b.red on top.
    assert low[:, 3].tolist() == [0, 2, 5, 18, 27] and high[:, 3].tolist() == [27, 18, 15, 25, 30]
    # Epoch 1: only A and B; the others are born inside A at width 0.
    assert low[:, 0].tolist() == [0, 5, 5, 5, 10] and high[:, 0].tolist() == [10, 5, 5, 5, 15]
    shares = table().shares()
    low, high = band_limits(table(), shares * 100)
    assert np.allclose(high[-1], 100)  # the share panel fills to 100 % in every epoch


def test_without_the_living_column_all_organisms_are_counted():
    types, rows = tables()
    old = [AbundanceRow(r.epoch, r.type, r.organisms) for r in rows]
    assert plotmuller.living_rows(old) == old
    t = muller_table(["a.red", "b.red"], types, plotmuller.living_rows(old), [1, 2, 3, 4],
                     founders(types), {1}.__contains__, CORE)
    assert t.counts[0].tolist() == [12, 10, 8, 6]  # A: its living and its 2 bodies


def test_the_dominant_type_and_its_changes():
    types, rows = tables()
    assert [f.type for f in stored_founders(SETTINGS, types)] == [tid(A), tid(B)]
    d = dominant_of(SETTINGS, 0, types, rows, 4)
    assert (d.type, d.clade, d.length, d.living, d.counted) == (tid(W), "a.red", 5, 10, "living organisms")
    assert [s.node.type for s in d.steps] == [tid(A), tid(X), tid(W)]
    assert d.changes == ["4: NOP.F $3, $3 → NOP.F $4, $4", "+5: NOP.F $5, $5"]
    assert d.description() == "2 steps from a.red's own type: 1 instruction changed, 1 instruction inserted"
    assert d.changes_text() == "step 1: 4: NOP.F $3, $3 → NOP.F $4, $4; step 2: +5: NOP.F $5, $5"
    assert d.changes_text(1) == "step 1: 4: NOP.F $3, $3 → NOP.F $4, $4; … 1 more"
    # In epoch 3, A leads (6 of 6 X): among equals the one seen first.
    d = dominant_of(SETTINGS, 0, types, rows, 3)
    assert d.own and d.type == tid(A) and d.description() == "a.red's own type, unchanged"
    assert dominant_of(SETTINGS, 0, types, rows, 0) is None


@pytest.mark.parametrize("child, changes", [
    # X without N2: one deletion, the parent's instruction 3.
    (text(1, 4), ["4: NOP.F $3, $3 → NOP.F $4, $4", "−3: NOP.F $2, $2"]),
    # M alone: 3 from A and from X; A had more organisms in epoch 2, so A is its
    # parent: three deletions in a row, written as one.
    (text(), ["−2…4: 3 deleted (NOP.F $1, $1 … NOP.F $3, $3)"]),
])
def test_deletions_on_the_line(child, changes):
    first = {A: 1, B: 1, X: 2, child: 3}
    living = {A: [5, 5, 1], X: [0, 3, 1], child: [0, 0, 9], B: [1, 1, 1]}
    CLADE[child] = "a.red"
    types, rows = tables(first, living)
    d = dominant_of(SETTINGS, 0, types, rows, 3)
    assert d.type == tid(child) and d.changes == changes


def hue(rgb) -> float:
    return colorsys.rgb_to_hls(*rgb)[0]


def test_a_type_has_one_colour_in_every_panel_and_in_the_legend(tmp_path, monkeypatch):
    """Replicate 1 holds the same types, V appearing before X: a type's colour
    must not follow the order of appearance of a replicate."""
    first_b = {A: 1, B: 1, V: 2, X: 3, W: 4, S: 4}
    living_b = {A: [10, 8, 6, 4], V: [0, 3, 2, 6], X: [0, 0, 6, 6], W: [0, 0, 0, 10], S: [0, 0, 0, 1],
                B: [5, 5, 4, 3]}
    shown = [("Replicate 0", table()), ("Replicate 1", table(first_b, living_b))]
    assert shown[1][1].nested and [k for _, k in shown[1][1].types][:4] == [tid(x) for x in (A, V, X, W)]
    colours = TypeColours.ranked(["a.red", "b.red"], {"a.red": tid(A), "b.red": tid(B)},
                                 peaks([t for _, t in shown]), [("a.red", tid(W))])
    figures = []
    monkeypatch.setattr(plotmuller.plotstyle, "save", lambda fig, out: figures.append(fig) or out)
    lengths = {tid(x): x.count(" ") + 1 for x in CLADE}
    draw_muller(shown, ["a.red", "b.red"], tmp_path / "m.png", 4, colours, lengths=lengths)
    fig = figures[0]
    seen: dict[str, set] = {}
    for ax, (_, t) in zip(fig.axes, [shown[0], shown[0], shown[1], shown[1]]):
        bands = [c for c in ax.collections if len(c.get_paths())]
        assert len(bands) == len(t.types)
        for band, (clade, type_id) in zip(bands, t.types):
            seen.setdefault(type_id, set()).add(tuple(np.round(band.get_facecolor()[0][:3], 6)))
    assert all(len(c) == 1 for c in seen.values())  # one colour in all four panels
    colour = {k: next(iter(c)) for k, c in seen.items()}
    # The own types are their clades' colours; the others keep a's hue.
    assert colour[tid(A)] == pytest.approx(PALETTE[0], abs=1e-5)
    assert colour[tid(B)] == pytest.approx(PALETTE[1], abs=1e-5)
    for x in (X, W, V):
        assert abs(hue(colour[tid(x)]) - hue(PALETTE[0])) <= 0.1 + 1e-3 and colour[tid(x)] != OTHER
    named = [colour[tid(x)] for x in (A, X, W, V)]
    assert min(np.abs(np.subtract(p, q)).sum() for k, p in enumerate(named) for q in named[k + 1:]) > 0.15
    # Every legend entry naming a type has that type's band colour.
    legend = fig.legends[0]
    for handle, label in zip(legend.legendHandles, [t.get_text() for t in legend.get_texts()]):
        for x in (A, B, X, W, V):
            if label.strip().startswith(tid(x)[:8]):
                assert handle.get_facecolor()[:3] == pytest.approx(colour[tid(x)], abs=1e-5)
    labels = " ".join(t.get_text() for t in legend.get_texts())
    assert f"{tid(A)[:8]}, 4 instr. (own type)" in labels and "2 small types" in labels


def test_leading_types_first_named_then_pale():
    n = len(TYPE_SHADES) + 2
    colours = TypeColours.ranked(["a.red"], {"a.red": "own"},
                                 {("a.red", f"t{k}"): 100 - k for k in range(n)} | {("a.red", "own"): 500},
                                 [("a.red", f"t{n - 1}")])
    # the dominant named first, then by peak
    assert colours.leading["a.red"][:2] == [f"t{n - 1}", "t0"]
    shaded = [f"t{k}" for k in range(n) if colours.shaded("a.red", f"t{k}")]
    assert shaded == [f"t{k}" for k in range(len(TYPE_SHADES) - 1)] + [f"t{n - 1}"]
    named = [colours.colour("a.red", t) for t in shaded] + [colours.colour("a.red", "own")]
    assert len({tuple(np.round(c, 3)) for c in named}) == len(named)
    pale = colours.colour("a.red", f"t{n - 2}")
    assert colorsys.rgb_to_hls(*pale)[1] > 0.85  # the rest pale
    grey = colours.colour("-", "t1")
    assert grey[0] == grey[1] == grey[2]  # a tag that is no ancestor's: greys only
