"""The report led by organisms, on the hand-made format-2 folder of
tests/fixtures/plot/tables.py brought up to the living columns: the living
organisms of each clade at the end, the dominant type of each replicate,
a replicate that ended early with its cause in words, the genotype figures
in the appendix, and the map of one saved world inside the experiment.

Living organisms, one fewer than the organisms where there are some (of a
type: where there are more than one), so that they differ:
    r0 epoch 3: a.red 3 (of 4), b.red 0; types ta9 1 (of 1), ta1 2 (of 3), tx1 1 (of 1)
    r1 epoch 2: a.red 0, b.red 1 (of 2); types tb1 1 (of 1), tb2 1 (of 1)
"""
from __future__ import annotations

import html
import re
import sys
from pathlib import Path

import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from tables import A, B, write_format2  # noqa: E402
from worlds import MOV_I, molecule, sealed_state_text  # noqa: E402

from sabreltools.commands.plot import main  # noqa: E402
from sabreltools.files.folder import Layout, load_settings  # noqa: E402
from sabreltools.plot.colours import OTHER, PALETTE  # noqa: E402
from sabreltools.plot.data import read_experiment  # noqa: E402
from sabreltools.plot.failures import parse_failure, self_targeting  # noqa: E402
from sabreltools.plot.pictures import experiment_of, world_colours  # noqa: E402
from sabreltools.plot.series import Band, fewer_from  # noqa: E402
from sabreltools.plot.worlds import load_world  # noqa: E402

LIVING = ("living", "bodies", "living_own", "living_chimeras", "living_types", "living_cores")
FAILED = ("epoch 3: sabrel exited with status 254:\nOut of memory\n"
          "command: /bin/sabrel -@ world-1/.epoch-0002.state.99.input.tmp\n")
IJN_P = 0x101C  # IJN.P


def with_living(folder: Path) -> Path:
    """The fixture's tables with the living columns (see above)."""
    for w in folder.glob("world-*"):
        lines = (w / "lineages.tsv").read_text().splitlines()
        rows = ["\t".join([lines[0]] + list(LIVING))]
        for line in lines[1:]:
            v = line.split("\t")
            organisms, types, cores = int(v[6]), int(v[9]), int(v[5])
            living = max(0, organisms - 1)
            rows.append("\t".join(v + [str(x) for x in (living, organisms - living, living,
                                                         0, min(types, living), min(cores, living))]))
        (w / "lineages.tsv").write_text("\n".join(rows) + "\n")
        lines = (w / "abundance.tsv").read_text().splitlines()
        counts = [int(line.split("\t")[2]) for line in lines[1:]]
        rows = [lines[0] + "\tliving"] + [f"{line}\t{n - 1 if n > 1 else n}"
                                          for line, n in zip(lines[1:], counts)]
        (w / "abundance.tsv").write_text("\n".join(rows) + "\n")
    return folder


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    return with_living(write_format2(tmp_path / "exp"))


def ended_early(folder: Path) -> None:
    """Replicate 1's run of epoch 3 overflowed the slice list; its last world
    (epoch 2) holds a b.red cell with IJN.P $1, $0 (B: the cell itself), an
    a.red cell with IJN.P $1, $46 (another cell) and an untagged-clade cell
    with IJN.P $1, #5 (immediate: itself too)."""
    (folder / "world-1" / "failed.txt").write_text(FAILED)
    path = folder / "world-1" / "epoch-0002.state"
    cells = {10: molecule(IJN_P, 1, 0, B), 80: molecule(IJN_P, 1, 46, A),
             200: f"M {IJN_P:04x}0100{'c' * 32} 1 5 0 0", 300: molecule(MOV_I, 0, 1, B)}
    path.write_text(sealed_state_text(cells))


def test_the_organisms_table_names_the_living_and_the_dominant_type(folder: Path, bin_dir: Path):
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    text = (folder / "report.html").read_text()
    table = text[text.index("Replicates: their organisms"):text.index("World maps")]
    assert "a.red: living organisms at the end" in table and "b.red: living organisms at the end" in table
    rows = re.findall(r"<tr><td>(\d+)</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td><td>(.*?)</td>",
                      table)
    # r0: a.red 3, b.red 0; ta1 has 2 living of the 3 organisms, 11 instructions.
    assert rows[0][:4] == ("0", "3 of 3", "3", "0") and "ta1" in rows[0][4] and "2 living organisms" in rows[0][4]
    assert "11 instructions" in rows[0][4]
    assert rows[1][:4] == ("1", "2 of 3", "0", "1") and "tb1" in rows[1][4]  # tb1 seen before tb2
    # The genotype figures are in the appendix, after the pictures.
    assert text.index("Appendix: genotypes and the census") > text.index("muller.png")
    assert text.index("genotypes at the end (most at once)") > text.index("Appendix")


def test_the_most_genotypes_at_once_is_the_peak_not_the_last(folder: Path, bin_dir: Path):
    # Replicate 0's distinct genotypes: 9, 30, 12 (the peak in epoch 2).
    path = folder / "world-0" / "stats.tsv"
    lines = path.read_text().splitlines()
    v = lines[3].split("\t")
    v[8] = "30"
    lines[3] = "\t".join(v)
    path.write_text("\n".join(lines) + "\n")
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    appendix = (folder / "report.html").read_text().split("Appendix")[1]
    assert "<td>12 (30)</td>" in appendix


def test_a_replicate_that_ended_early_is_named_with_its_cause(folder: Path, bin_dir: Path):
    ended_early(folder)
    e = read_experiment(folder, bin_dir / "sabrel")
    cause = e.replicate(1).ending.cause()
    assert cause.startswith("the run of epoch 3 ran out of memory (sabrel status 254)")
    assert cause.endswith("in the last saved world (epoch 2) 1 cell of b.red's clade, "
                          "1 cell of no ancestor's clade hold one.")
    main([str(folder), "--bin", str(bin_dir)])
    text = html.unescape((folder / "report.html").read_text())
    assert "Replicates that ended early (1 of 2)" in text and f"Replicate 1: {cause}" in text
    assert "2 of 3 <b>ended early</b>" in text


@pytest.mark.parametrize("message, parsed", [
    (FAILED, (3, 254, "Out of memory")),
    ("epoch 12: sabrel exited with status 1:\nbad state\n", (12, 1, "bad state")),
    ("something else went wrong\n", (None, None, "something else went wrong")),
    ("", (None, None, "")),
])
def test_failure_messages(message, parsed):
    assert parse_failure(message) == parsed


def test_self_targeting_ijn_through_a_pointer(make_state):
    # IJN.P $1, @5: the cell 5 ahead holds B = -5 (251 in a core of 256): the target is itself.
    cells = {20: f"M {IJN_P:04x}0102{A} 1 5 0 0", 25: molecule(MOV_I, 0, 251, A),
             40: f"M {IJN_P:04x}0102{A} 1 5 0 0", 45: molecule(MOV_I, 0, 7, A),
             # IJN.PD $1, $0 reaches a neighbouring core: not itself
             60: molecule(0x101D, 1, 0, A)}
    world = load_world(make_state(cells))
    assert self_targeting(world, {A: "a.red"}) == {"a.red": 1}


def test_a_world_of_an_experiment_in_its_colours(folder: Path):
    world_path = folder / "world-0" / "epoch-0003.state"
    settings = experiment_of(world_path)
    assert settings == load_settings(Layout(folder))
    colours, names, other = world_colours(load_world(world_path), settings)
    # By the ancestors' order, not by cells (b.red has more cells in no world here).
    assert [colours.colour(t) for t in (A, B, "c" * 32)] == [PALETTE[0], PALETTE[1], OTHER]
    assert names == {A: "a.red", B: "b.red"} and other == "other tags"
    assert experiment_of(folder / "elsewhere.state") is None


def test_where_the_mean_stands_on_fewer_replicates():
    band = Band([1, 2, 3, 4], [0.0] * 4, [0.0] * 4, [0.0] * 4, [3, 3, 2, 1])
    assert fewer_from(band) == [(3, 2), (4, 1)]
