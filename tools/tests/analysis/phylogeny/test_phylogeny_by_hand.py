"""The phylogeny of a three-epoch folder made by hand, worked out by hand.

Two ancestors, a.red and b.red. Placed, each leaves its code but the first
cell (a DAT the end of a run clears), so their own types are
    A = M N1 N2 N3          B = M N5 N6 N7 N8
where M is MOV.I $0, $1 and Nk is NOP.F $k, $k (nothing in them is a value a
program rewrites, so the type keys are the texts). The other types:
    X1 = M N1 N2 N4     (epoch 1, clade a)    Y1 = M N5 N6 N7 N8 N9    (epoch 1, clade b)
    X2 = M N2 N4        (epoch 2, clade a)    V3 = M N5 N6 N7 N8 N9 N10 (epoch 3, clade b)
    T2 = M N1 N2 N3 N4  (epoch 2, clade a)
    W3 = M N2 N3 N4     (epoch 3, clade a)
Organisms: epoch 1: A 3, X1 5, B 2, Y1 1; epoch 2: X2 2, T2 2; epoch 3: X2 1, W3 1, V3 3.

Parents, format 2 (a clade per ancestor):
- X1, Y1 (epoch 1): nothing lives in epoch 0 and the ancestors were placed in
  epoch 1: their roots, A (distance 1: N3 -> N4) and B (1: N9 inserted).
- X2: alive in epoch 1 in clade a: A (M N1 N2 N3 -> M N2 N4: N1 deleted, N3 ->
  N4: 2) and X1 (N1 deleted: 1). Parent X1, 1.
- T2: A (N4 inserted: 1) and X1 (N3 inserted: 1) tie; X1 had more organisms
  in epoch 1 (5 against 3). Parent X1, 1.
- W3: alive in epoch 2: X2 (N3 inserted: 1) and T2 (N1 deleted: 1) tie, with
  2 organisms each; X2 was seen first. Parent X2, 1.
- V3: nothing of clade b lives in epoch 2: its root B (N9, N10 inserted: 2),
  although the dead Y1 is nearer.
Ids: the roots first (A 0, B 1), then types.tsv's order: X1 2, Y1 3, X2 4,
T2 5, W3 6, V3 7.

Diversity (branch lengths in edit steps; tree a: A-1-X1, X1-1-X2, X1-1-T2,
X2-1-W3; tree b: B-1-Y1, B-2-V3):
- epoch 1, a: A, X1 alive: PD 1; the one pair 1 apart: MPD 1; MRCA A (alive), depth 0.
  b: B, Y1: PD 1, MPD 1, MRCA B, depth 0.
- epoch 2, a: X2, T2: branches X1, X2, T2: PD 3; X2-X1-T2: MPD 2; MRCA X1
  (dead), depth 1, appeared in epoch 1. b: nothing alive.
- epoch 3, a: X2, W3: branches X1, X2, W3: PD 3; X2-W3: MPD 1; MRCA X2
  (alive), depth 2, epoch 2. b: V3 alone: PD 2 (its branch), no MPD, MRCA
  V3, depth 2, epoch 3.

Format 1 (one tag shared by both ancestors: one clade holding A and B) differs
where a clade's other types are candidates: X1 and Y1 still take the nearest
root; V3 now has the types alive in epoch 2, X2 (M N2 N4 -> M N5 … N10: 2
changed, 4 inserted: 6) and T2 (M N1 N2 N3 N4 -> M N5 … N10: 4 changed, 2
inserted: 6), which tie with 2 organisms each: X2, seen first; V3 then
descends from a.red.
"""
from __future__ import annotations

import json
from pathlib import Path

import pytest
from analyze_helpers import analyze, read_csv, read_tsv

from sabreltools.files.tables import LINEAGES
from sabreltools.files import organisms

M = "MOV.I$0$1"


def n(k: int) -> str:
    return f"NOP.F${k}${k}"


TEXTS = {
    "A": [M, n(1), n(2), n(3)],
    "B": [M, n(5), n(6), n(7), n(8)],
    "X1": [M, n(1), n(2), n(4)],
    "Y1": [M, n(5), n(6), n(7), n(8), n(9)],
    "X2": [M, n(2), n(4)],
    "T2": [M, n(1), n(2), n(3), n(4)],
    "W3": [M, n(2), n(3), n(4)],
    "V3": [M, n(5), n(6), n(7), n(8), n(9), n(10)],
}
CLADE = {"A": "a.red", "X1": "a.red", "X2": "a.red", "T2": "a.red", "W3": "a.red",
         "B": "b.red", "Y1": "b.red", "V3": "b.red"}
FIRST = {"A": 1, "X1": 1, "B": 1, "Y1": 1, "X2": 2, "T2": 2, "W3": 3, "V3": 3}  # types.tsv order
ORGANISMS = {1: {"A": 3, "X1": 5, "B": 2, "Y1": 1}, 2: {"X2": 2, "T2": 2},
             3: {"X2": 1, "W3": 1, "V3": 3}}


def type_id(name: str) -> str:
    return organisms.type_id(organisms.type_key(" ".join(TEXTS[name]), 256))


def red(lines: list[str]) -> str:
    """The warrior whose code is a padding DAT and these genotype lines."""
    out = [";redcode", ";name hand", ";author tests", ";standard 2004", "        DAT.F #0, #0"]
    for line in lines:
        op, rest = line[:5], line[5:]  # "MOV.I" / "NOP.F", then "$a$b"
        a, b = rest[1:].split("$")
        out.append(f"        {op} ${a}, ${b}")
    return "\n".join(out) + "\n"


def make_folder(root: Path, form: int) -> Path:
    (root / "ancestors").mkdir(parents=True)
    (root / "ancestors" / "a.red").write_text(red(TEXTS["A"]))
    (root / "ancestors" / "b.red").write_text(red(TEXTS["B"]))
    settings = {"format": form, "ancestors": [
        {"file": "a.red", "sha256": "0" * 64, "source": "a.red", "tag": "a" * 32},
        {"file": "b.red", "sha256": "1" * 64, "source": "b.red", "tag": "b" * 32}],
        "epochs": 3, "free": 200000, "seed": 1, "replicates": 1, "grid": [2, 2, 2],
        "reintroduce": 0}
    if form == 2:
        settings |= {"keep": 1, "alternate": False}
    else:
        settings["lineage_tag"] = "c" * 32
        for a in settings["ancestors"]:
            del a["tag"]
    (root / "experiment.json").write_text(json.dumps(settings))
    world = root / "world-0"
    world.mkdir()
    clade = (lambda name: CLADE[name]) if form == 2 else (lambda name: "a.red+b.red")
    types = ["type\tancestor\tlength\tfirst_epoch\tgenotype\ttext"]
    types += [f"{type_id(t)}\t{clade(t)}\t{len(TEXTS[t])}\t{e}\t{'d' * 32}\t{' '.join(TEXTS[t])}"
              for t, e in FIRST.items()]
    (world / "types.tsv").write_text("\n".join(types) + "\n")
    abundance = ["epoch\ttype\torganisms"] + [f"{e}\t{type_id(t)}\t{k}" for e, row in ORGANISMS.items()
                                              for t, k in row.items()]
    (world / "abundance.tsv").write_text("\n".join(abundance) + "\n")
    names = ("a.red", "b.red") if form == 2 else ("a.red+b.red",)
    lineages = [LINEAGES.header.rstrip("\n")]
    lineages += [f"{e}\t{name}\t{'a' * 32}\t0\t0\t0\t0\t0\t0\t0\t0" + "\t0" * 6 for e in range(4) for name in names]
    (world / "lineages.tsv").write_text("\n".join(lineages) + "\n")
    return root


# id, parent, origin, destruction, type, length, peak, ancestor file, distance
FORMAT_2 = [
    (0, None, 1, "2", "A", 4, 3, "a.red", 0),
    (1, None, 1, "2", "B", 5, 2, "b.red", 0),
    (2, 0, 1, "2", "X1", 4, 5, "a.red", 1),
    (3, 1, 1, "2", "Y1", 6, 1, "b.red", 1),
    (4, 2, 2, "inf", "X2", 3, 2, "a.red", 1),
    (5, 2, 2, "3", "T2", 5, 2, "a.red", 1),
    (6, 4, 3, "inf", "W3", 4, 1, "a.red", 1),
    (7, 1, 3, "inf", "V3", 7, 3, "b.red", 2),
]
FORMAT_1 = FORMAT_2[:7] + [(7, 4, 3, "inf", "V3", 7, 3, "a.red", 6)]

# epoch, ancestor, types, organisms, pd, mpd, mrca id, mrca type, depth, mrca origin
DIVERSITY_2 = [
    (1, "a.red", 2, 8, 1, "1.000", 0, "A", 0, 1),
    (1, "b.red", 2, 3, 1, "1.000", 1, "B", 0, 1),
    (2, "a.red", 2, 4, 3, "2.000", 2, "X1", 1, 1),
    (2, "b.red", 0, 0, 0, None, None, None, None, None),
    (3, "a.red", 2, 2, 3, "1.000", 4, "X2", 2, 2),
    (3, "b.red", 1, 3, 2, None, 7, "V3", 2, 3),
]
# Format 1, epoch 3: V3 hangs under X2 (6 steps) in a.red's tree; b.red has none alive.
DIVERSITY_1 = DIVERSITY_2[:4] + [
    (3, "a.red", 3, 5, 9, f"{(1 + 7 + 6) / 3:.3f}", 4, "X2", 2, 2),  # X2-W3 1, W3-V3 7, X2-V3 6
    (3, "b.red", 0, 0, 0, None, None, None, None, None),
]


def expected_csv(rows) -> list[dict[str, str]]:
    return [{"id": str(i), "ancestor_list": "[]" if p is None else f"[{p}]", "origin_time": str(o),
             "destruction_time": d, "type": type_id(t), "length": str(k), "peak_organisms": str(peak),
             "ancestor_file": f, "distance": str(dist)} for i, p, o, d, t, k, peak, f, dist in rows]


def expected_diversity(rows) -> list[dict[str, str]]:
    def text(v):
        return "-" if v is None else str(v)
    return [{"replicate": "0", "epoch": str(e), "ancestor": a, "types": str(k), "organisms": str(o),
             "pd": str(pd), "mpd": text(mpd), "mrca_id": text(mid),
             "mrca_type": type_id(mt) if mt else "-", "mrca_depth": text(depth),
             "mrca_origin": text(origin)} for e, a, k, o, pd, mpd, mid, mt, depth, origin in rows]


@pytest.mark.parametrize("form, tree, figures", [(2, FORMAT_2, DIVERSITY_2), (1, FORMAT_1, DIVERSITY_1)])
def test_the_tree_and_its_figures_as_worked_by_hand(tmp_path: Path, bin_dir: Path, capsys, form,
                                                    tree, figures):
    folder = make_folder(tmp_path / "exp", form)
    assert analyze("phylogeny", folder, "--bin", bin_dir) == 0
    out = folder / "analysis"
    assert read_csv(out / "phylogeny-r0.csv") == expected_csv(tree)
    assert read_tsv(out / "phylodiversity.tsv") == expected_diversity(figures)
    assert (out / "phylogeny-r0.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "replicate 0: 8 types from 2 roots" in capsys.readouterr().out


def test_the_line_of_descent_of_the_dominant_type(tmp_path: Path, bin_dir: Path, capsys):
    # V3 has the most organisms in epoch 3 (3): B, then V3 with N9 and N10
    # inserted as its instructions 6 and 7.
    folder = make_folder(tmp_path / "exp", 2)
    assert analyze("lineage", folder, "--bin", bin_dir) == 0
    rows = read_tsv(folder / "analysis/lineage-r0.tsv")
    assert [(r["step"], r["epoch"], r["type"], r["parent"], r["organisms"], r["final_organisms"],
             r["distance"], r["inserted"], r["deleted"], r["changed"], r["changes"]) for r in rows] == [
        ("0", "1", type_id("B"), "-", "2", "0", "0", "0", "0", "0", "-"),
        ("1", "3", type_id("V3"), type_id("B"), "3", "3", "2", "2", "0", "0",
         "+6 NOP.F$9$9; +7 NOP.F$10$10"),
    ]
    text = capsys.readouterr().out
    assert f"the dominant type of epoch 3 is {type_id('V3')} (3 organisms, clade of b.red)" in text
    assert "inserted instructions 6-7:\n        6  NOP.F $9, $9\n        7  NOP.F $10, $10" in text
    assert (folder / "analysis/lineage-r0.png").is_file()


def _drop_type(folder: Path) -> None:
    lines = (folder / "world-0/types.tsv").read_text().splitlines()
    (folder / "world-0/types.tsv").write_text("\n".join(lines[:-1]) + "\n")  # V3's row


def _old_folder(folder: Path) -> None:
    for name in ("lineages.tsv", "types.tsv", "abundance.tsv"):
        (folder / "world-0" / name).unlink()
    (folder / "world-0/stats.tsv").write_text(
        "epoch\ttagged_cells\tslices\tcell_privilege\tfree_pool\tcores\tlineage_cells\t"
        "lineage_slices\tgenotypes\ttop_genotype_count\ttop_genotype\tcpu_seconds\n"
        "0\t0\t0\t0\t5000\t0\t0\t0\t0\t0\t-\t0.001\n")


@pytest.mark.parametrize("spoil, argv, status, message", [
    (None, ["phylogeny", "{dir}/x"], 1, "exp/x: no such folder"),
    (lambda f: (f / "experiment.json").unlink(), ["phylogeny", "{dir}"], 1, "is not an experiment"),
    (lambda f: (f / "ancestors/b.red").unlink(), ["lineage", "{dir}"], 1,
     "ancestors/b.red: the experiment's copy of the ancestor is missing"),
    (lambda f: (f / "ancestors/b.red").write_text(";redcode\n FOO $1\n"), ["phylogeny", "{dir}"], 1,
     "ancestors/b.red cannot be assembled: sabrel failed with status 3:\nError in line 2"),
    (lambda f: (f / "ancestors/b.red").write_text(";redcode\n"), ["phylogeny", "{dir}"], 1,
     "b.red: it holds no instructions"),
    (_drop_type, ["phylogeny", "{dir}"], 1,
     "world-0: abundance.tsv counts type " + type_id("V3") + " in epoch 3, but types.tsv does not name it"),
    (_old_folder, ["phylogeny", "{dir}"], 1, "world-0 has no lineages.tsv: it was made before"),
    (None, ["phylogeny", "{dir}", "--show", "1"], 2, "--show: replicate 1 has no epoch"),
    (None, ["lineage", "{dir}", "--replicate", "4"], 2, "--replicate 4: "),
    (None, ["lineage", "{dir}", "--bin", "{dir}"], 1, "no runnable sabrel"),
])
def test_what_cannot_be_used_is_named(tmp_path: Path, bin_dir: Path, capsys, spoil, argv, status, message):
    folder = make_folder(tmp_path / "exp", 2)
    if spoil:
        spoil(folder)
    args = [a.replace("{dir}", str(folder)) for a in argv]
    if "--bin" not in args:
        args += ["--bin", str(bin_dir)]
    assert analyze(*args) == status
    err = capsys.readouterr().err
    assert err.startswith(f"sabrel-analyze {argv[0]}: ") and message in err
    assert not (folder / "analysis").exists()


@pytest.mark.parametrize("argv", [["lineage", "x", "--replicate", "-1"], ["phylogeny", "x", "--show", "0,a"]])
def test_wrong_numbers_are_refused_by_the_parser(argv, capsys):
    with pytest.raises(SystemExit) as stop:
        analyze(*argv)
    assert stop.value.code == 2 and "is not a" in capsys.readouterr().err
