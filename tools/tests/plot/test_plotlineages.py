"""The biological view of a format-2 experiment (a tag per ancestor and the
tables beside stats.tsv), from the hand-made folder of
tests/fixtures/plot/tables.py: what the Muller plot, the per-ancestor series,
the maps' colours and the report's sentences hold."""
from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from tables import A, B, X, write_format2  # noqa: E402

from sabreltools.commands.plot import main  # noqa: E402
from sabreltools.plot.ancestors import ancestor_series  # noqa: E402
from sabreltools.plot.colours import OTHER, PALETTE, clade_colour_map  # noqa: E402
from sabreltools.plot.data import read_experiment  # noqa: E402
from sabreltools.plot.muller import muller_table  # noqa: E402
from sabreltools.plot.pictures import lineage_names, map_colours  # noqa: E402
from sabreltools.plot.series import mean_band, time_series  # noqa: E402
from sabreltools.plot.summary import fate_sentences  # noqa: E402
from sabreltools.files.tables import LINEAGES, TableError  # noqa: E402
from sabreltools.files.statefile import parse_world  # noqa: E402


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    return write_format2(tmp_path / "exp")


@pytest.fixture
def experiment(folder: Path, sabrel: Path):
    return read_experiment(folder, sabrel)


def test_muller_table_of_tables_that_cannot_be_nested(experiment):
    """The fixture's type ids are not its texts' types: no phylogeny, so each
    clade's types are stacked by first appearance, none nested in another."""
    r0 = experiment.replicate(0)
    table = muller_table(["a.red", "b.red"], r0.types, r0.abundance, [1, 2, 3])
    assert not table.nested and table.parents == [None] * 4 and table.line == []
    # a.red's types by first appearance, then b.red's, then the type of another tag.
    assert table.clades == ["a.red", "b.red", "-"]
    assert table.types == [("a.red", "ta9"), ("a.red", "ta1"), ("b.red", "tb1"), ("-", "tx1")]
    assert table.counts.tolist() == [[2, 2, 1], [0, 1, 3], [1, 0, 0], [0, 0, 1]]
    # Shares of the 3, 3 and 5 organisms of each epoch.
    assert np.allclose(table.shares(), [[2 / 3, 2 / 3, 0.2], [0, 1 / 3, 0.6], [1 / 3, 0, 0], [0, 0, 0.2]])
    r1 = experiment.replicate(1)
    table = muller_table(["a.red", "b.red"], r1.types, r1.abundance, [1, 2])
    assert table.clades == ["a.red", "b.red"] and table.types == [("b.red", "tb1"), ("b.red", "tb2")]
    assert table.counts.tolist() == [[1, 1], [0, 1]]


def test_muller_epochs_without_organisms_and_unknown_types():
    """An epoch with no row is all zeros (no share); a counted type missing
    from types.tsv, or of an ancestor the settings do not name, goes with the
    other tags."""
    from sabreltools.files.tables import AbundanceRow, TypeRow

    types = [TypeRow("t8", "old.red", 9, 1, "g", "text")]
    table = muller_table(["a.red"], types, [AbundanceRow(2, "t9", 4), AbundanceRow(2, "t8", 1)], [1, 2])
    assert table.clades == ["a.red", "-"] and table.types == [("-", "t8"), ("-", "t9")]
    assert table.counts.tolist() == [[0, 1], [0, 4]] and table.shares().tolist() == [[0.0, 0.2], [0.0, 0.8]]


def test_clade_colours():
    assert clade_colour_map(["a.red", "b.red", "-"]) == {"a.red": PALETTE[0], "b.red": PALETTE[1], "-": OTHER}


def test_each_ancestor_over_the_epochs(experiment):
    series = {s.title: s for s in ancestor_series(experiment)}
    cells = series["Cells of the clade"].lines
    assert [dict(zip(line.epochs, line.values)) for line in cells["a.red"]] == [
        {1: 20, 2: 30, 3: 40}, {1: 5, 2: 0}]
    band = mean_band(cells["b.red"])
    assert band.epochs == [1, 2, 3] and band.mean == [11.0, 12.0, 0.0] and band.count == [2, 2, 1]
    organisms = series["Organisms of the clade (living or not)"].lines
    assert [line.values for line in organisms["a.red"]] == [[2, 3, 4], [0, 0]]


def test_time_series_of_format_2(experiment):
    series = {s.title: s for s in time_series(experiment)}
    # Tables without the living columns: organisms, their types, and fragments
    # (the share of the most frequent genotype, led by leftover cells, is format 1's).
    assert list(series) == ["Tagged cells", "Cells holding privilege", "Free pool", "Organisms",
                            "Organism types present", "Fragments (runs that are no organism)"]
    assert [line.values for line in series["Organisms"].lines] == [[3, 3, 5], [1, 2]]
    assert [line.values for line in series["Fragments (runs that are no organism)"].lines] == [
        [7, 9, 10], [7, 7]]


def test_maps_coloured_by_ancestor(experiment):
    worlds = [parse_world((experiment.replicate(0).epoch_files[3]).read_text())]
    from sabreltools.plot.map import MapPanel

    colours = map_colours(experiment, {0: [MapPanel("epoch 3", worlds[0])]})
    assert [colours.colour(t) for t in (A, B, X)] == [PALETTE[0], PALETTE[1], OTHER]
    assert colours.max_privilege == 2  # cells of A hold 0, 1 and 2
    assert lineage_names(experiment) == {A: "a.red", B: "b.red"}


def test_fate_sentences(folder: Path):
    assert fate_sentences(folder) == [
        "Replicate 0: a.red: 4 organisms in 4 cores at epoch 3 (4 of its own type); "
        "b.red: died out at epoch 2.",
        "Replicate 1: b.red: 2 organisms in 3 cores at epoch 2 (2 of its own type); "
        "a.red: died out at epoch 2.",
    ]
    rows = (folder / "world-1" / "lineages.tsv").read_text().splitlines()
    # Epoch 2's row of b.red not written yet: the sentence tells of epoch 1.
    (folder / "world-1" / "lineages.tsv").write_text("\n".join(rows[:6]) + "\n")
    assert fate_sentences(folder)[1] == (
        "Replicate 1: b.red: 1 organism in 2 cores at epoch 1 (1 of its own type); "
        "a.red: 5 cells but no whole organism in 1 core at epoch 1.")


def test_fate_when_cells_remain_but_no_organism(folder: Path):
    path = folder / "world-1" / "lineages.tsv"
    path.write_text(path.read_text().replace(f"2\ta.red\t{A}\t0\t0\t0\t0", f"2\ta.red\t{A}\t7\t0\t2\t0"))
    assert fate_sentences(folder)[1] == (
        "Replicate 1: b.red: 2 organisms in 3 cores at epoch 2 (2 of its own type); "
        "a.red: 7 cells but no whole organism in 2 cores at epoch 2.")


def test_a_damaged_table_names_its_file_and_line(folder: Path, sabrel: Path):
    path = folder / "world-0" / "lineages.tsv"
    path.write_text(path.read_text().replace("\t30\t", "\tthirty\t"))
    with pytest.raises(TableError, match=r"world-0/lineages.tsv line 6: cells: not a number"):
        LINEAGES.read(path)
    e = read_experiment(folder, sabrel)
    assert e.replicate(0).lineages == [] and "lineages are left out" in e.warnings[0]
    assert fate_sentences(folder)[0].startswith("Replicate 0: cannot tell (")


SIZES = {"maps-r0.png": (1400, 560), "maps-r1.png": (1400, 560), "timeseries.png": (1400, 1130),
         "ancestors.png": (1400, 800), "census-genotypes.png": (1200, 700),
         "census-classes.png": (800, 550), "census-histogram.png": (1200, 700)}


def test_the_pictures_and_report_of_format_2(folder: Path, bin_dir: Path, capsys):
    from PIL import Image

    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    found = {}
    for png in (folder / "plots").glob("*.png"):
        with Image.open(png) as image:
            found[png.name] = image.size
    muller = found.pop("muller.png")
    assert found == SIZES
    assert muller[0] == 1400 and muller[1] >= 160 + 290 * 2  # a row per replicate, or the legend's height
    text = (folder / "report.html").read_text()
    assert ("Replicate 0: a.red: 4 organisms in 4 cores at epoch 3 (4 of its own type); "
            "b.red: died out at epoch 2.") in text
    for name in ("stats.tsv", "lineages.tsv", "organisms.tsv", "types.tsv", "abundance.tsv"):
        assert f'href="world-1/{name}"' in text
    assert "predates" not in text and "abundance.png" not in text
    assert text.index("muller.png") > text.index("ancestors.png") > text.index("timeseries.png")
