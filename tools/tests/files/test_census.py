from __future__ import annotations

import subprocess
from pathlib import Path

import pytest
from conftest import ROOT

from sabreltools.files.census import CensusError, parse_census, take_census, write_meta

D1 = "11111111111111111111111111111111"
D2 = "22222222222222222222222222222222"


def report(histogram_lines: int = 2048) -> str:
    lines = [
        "$", ";META",
        ";MD5 " + "a" * 32 + " C(0)",
        f"G MD5 {D1}", "G MOV.ID$0$1", "G SPL.PD$0$0",
        f";G MD5 {D1} POS 00000041 0 0 0 65",
        f"G MD5 {D2}", "G DAT.F$0$0",
        f";G MD5 {D2} POS 00000100 0 0 1 0",
        f";G MD5 {D1} POS 00001234 1 0 2 52",
        f"G MD5 {D1} FREQ 2 R 1 C 0 Q 0 N 0",
        f"G MD5 {D2} FREQ 1 R 0 C 0 Q 0 N 1",
        "G SUMMARY T 3 R 2 C 0 Q 0 N 1 I 5 B 40 F 1000",
    ]
    lines += [f"G B{b} {1 if b == 2 else 0} {40 if b == 2 else 0}" for b in range(histogram_lines)]
    return "\n".join(lines) + "\n"


def test_report_parts():
    c = parse_census(report())
    assert list(c.genotypes) == [D1, D2]
    g1, g2 = c.genotypes[D1], c.genotypes[D2]
    assert g1.program == ["MOV.ID$0$1", "SPL.PD$0$0"] and g2.program == ["DAT.F$0$0"]
    assert g1.positions == [0x41, 0x1234] and g2.positions == [0x100]
    assert (g1.frequency, g1.classes) == (2, {"R": 1, "C": 0, "Q": 0, "N": 0})
    assert g2.classes["N"] == 1
    assert c.summary == {"T": 3, "R": 2, "C": 0, "Q": 0, "N": 1, "I": 5, "B": 40, "F": 1000}
    assert len(c.histogram) == 2048 and c.histogram[2] == (1, 40) and c.histogram[3] == (0, 0)
    assert [g.digest for g in c.top()] == [D1, D2]


@pytest.mark.parametrize(
    "text",
    [
        report(histogram_lines=2047),
        report().replace("G SUMMARY", "X SUMMARY"),
        report().replace(f"G MD5 {D2} FREQ 1", f"G MD5 {'3' * 32} FREQ 1"),
        report().replace("G B7 0 0", "G B8 0 0"),
        report().replace("G DAT.F$0$0", "G DAT.F $0 $0"),
    ],
)
def test_broken_reports_are_refused(text):
    with pytest.raises(CensusError):
        parse_census(text)


def test_census_of_real_worlds(sabrel, tmp_path: Path):
    """Two runs grown from the fertile world: the report's totals agree with
    the cells of the saved worlds."""
    fertile = ROOT / "tests/fixtures/cli/fertile.state"
    marker = ROOT / "tests/fixtures/cli/marker.red"
    worlds = []
    previous = fertile
    for i in range(2):
        out = tmp_path / f"run{i}.state"
        out.write_bytes(subprocess.run([sabrel, "-@", previous, marker], check=True,
                                       capture_output=True).stdout)
        worlds.append(out)
        previous = out
    meta = tmp_path / "worlds.meta"
    write_meta(worlds, meta)
    assert meta.read_bytes() == b"$\n;META\n" + b"".join(w.read_bytes() for w in worlds)
    c = parse_census(take_census(sabrel, meta))
    cells = sum(1 for w in worlds for l in w.read_text().splitlines() if l.startswith("M "))
    assert c.summary["I"] == cells
    assert sum(g.frequency for g in c.genotypes.values()) == c.summary["T"]
    assert sum(len(g.positions) for g in c.genotypes.values()) == c.summary["T"]
    assert sum(n for n, _ in c.histogram) == cells


def test_failed_census_names_the_status(sabrel, tmp_path: Path):
    meta = tmp_path / "bad.meta"
    meta.write_text("$\n;META\n$\n;ZAV\nC W 14\n")
    with pytest.raises(CensusError, match="status 5"):
        take_census(sabrel, meta)
