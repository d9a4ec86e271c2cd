"""Pictures of a census report: what is drawn, from a report written by hand."""
from __future__ import annotations

from pathlib import Path

import pytest
from conftest import TOOLS

from sabreltools.files.census import parse_census
from sabreltools.plot.abundance import genotype_label
from sabreltools.plot.census import class_counts, first_class, histogram_worlds
from sabreltools.commands.plot import main

FIXTURE = TOOLS / "tests/fixtures/plot/census-small.txt"
D1, D2, D3 = "d1" * 16, "e2" * 16, "f3" * 16


@pytest.fixture(scope="module")
def census():
    return parse_census(FIXTURE.read_text())


def test_genotypes_classes_and_histogram_read(census):
    assert [(g.digest, g.frequency) for g in census.top()] == [(D1, 3), (D2, 3), (D3, 1)]
    assert census.genotypes[D1].program == ["MOV.ID$0$1", "SPL.PD$0$0", "QOP.A$1$2", "JMP.B$254$0"]
    assert [first_class(census.genotypes[d].classes) for d in (D1, D2, D3)] == ["R", "N", "C"]
    counts = class_counts(census)
    assert counts.programs == {"R": 3, "C": 1, "Q": 3, "N": 3}
    assert counts.genotypes == {"R": 1, "C": 1, "Q": 1, "N": 1}
    assert census.histogram[0] == (4, 2) and census.histogram[532] == (5, 7)
    assert sum(c for c, _ in census.histogram) == census.summary["I"] == 16
    assert histogram_worlds(census) == 2  # the last bucket in use, 600, is in the second world


def test_genotype_labels_show_digest_and_first_instructions(census):
    # "$" is escaped so that the picture shows it rather than starting a formula.
    assert genotype_label(D1, census.genotypes[D1].program) == (
        r"d1d1d1d1  MOV.ID\$0\$1 SPL.PD\$0\$0 QOP.A\$1\$2 … (4 instr.)")
    assert genotype_label(D2, ["DAT.F$0$0"]) == r"e2e2e2e2  DAT.F\$0\$0"


def test_census_pictures(tmp_path: Path, capsys):
    from PIL import Image

    assert main(["--census", str(FIXTURE), "-o", str(tmp_path / "c")]) == 0
    printed = capsys.readouterr().out.split()
    expected = {"c-genotypes.png": (1200, 700), "c-classes.png": (800, 550), "c-histogram.png": (1200, 700)}
    assert [Path(p).name for p in printed] == list(expected)
    for name, size in expected.items():
        with Image.open(tmp_path / name) as image:
            assert image.size == size


def test_census_of_worlds_without_programs(tmp_path: Path):
    empty = "$\n;META\nG SUMMARY T 0 R 0 C 0 Q 0 N 0 I 0 B 0 F 20000\n" + "".join(
        f"G B{b} 0 0\n" for b in range(2048))
    report = tmp_path / "empty.txt"
    report.write_text(empty)
    assert histogram_worlds(parse_census(empty)) == 1
    assert main(["--census", str(report), "-o", str(tmp_path / "e")]) == 0
    assert all((tmp_path / f"e-{k}.png").is_file() for k in ("genotypes", "classes", "histogram"))


def test_a_broken_report_is_refused(tmp_path: Path, capsys):
    cut = tmp_path / "cut.txt"
    cut.write_text(FIXTURE.read_text()[:2000])
    assert main(["--census", str(cut), "-o", str(tmp_path / "x")]) == 1
    assert "cut.txt" in capsys.readouterr().err
    assert main(["--census", str(tmp_path / "none.txt"), "-o", str(tmp_path / "x")]) == 1
    assert not list(tmp_path.glob("x*"))
