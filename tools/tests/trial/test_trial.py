"""The ancestor trial: its figures and floors on hand-worked worlds, its
command line, and a smoke run of each shipped ancestor."""
from __future__ import annotations

import io
import subprocess
from pathlib import Path

import pytest


from sabreltools.files.statefile import read_world
from sabreltools.trial.runner import (FLOORS, EpochFigures, Runner, SeedResult, TrialError, parse_grid,
                               parse_seeds, series_of, verdict)
from sabreltools.commands.trial import main
from sabreltools.trial.protocols import shipped_protocols
from sabreltools.files.worldstats import WorldFigures

A = "a" * 32
B = "b" * 32
ROOT = Path(__file__).resolve().parents[3]
TRIAL = ROOT / "scripts" / "ancestor-trial"


def cell(tag: str, privilege: int = 0) -> str:
    return f"M 00180101{tag} 0 1 {privilege:x} 0"


def listing_header(tag: str) -> str:
    return f"$\n;ZAV\n;MD5 {'0' * 32} C(0)\nI MOV.I $ 0, $ 1 B START\n;MD5 {tag} I\n"


def test_series_takes_the_tag_of_epoch_one_and_counts_births(make_state):
    # Epoch 0 is empty; epoch 1 holds A cells 1, 2 (2 a slice) and a B cell;
    # epoch 2 keeps 1, loses 2, takes 5 (blank before), turns B's 300 into A
    # (not a birth: it was not blank) and adds B cell 301 (another lineage).
    e0 = make_state({}, name="e0.state")
    e1 = make_state({1: cell(A), 2: cell(A, 9), 300: cell(B)}, name="e1.state", header=listing_header(A))
    e2 = make_state({1: cell(A, 3), 5: cell(A), 300: cell(A), 301: cell(B, 4)}, name="e2.state")
    series = series_of([read_world(p) for p in (e0, e1, e2)])
    assert [e.births for e in series] == [0, 0, 1]
    assert series[1].figures.lineage_cells == 2 and series[1].figures.lineage_slices == 1
    last = series[2].figures
    assert (last.tagged_cells, last.lineage_cells, last.lineage_slices, last.lineage_cores) == (4, 3, 1, 2)


def test_series_needs_a_listing_at_epoch_one(make_state):
    worlds = [read_world(make_state({}, name=f"e{i}.state")) for i in range(2)]
    with pytest.raises(TrialError, match="no lineage tag"):
        series_of(worlds)
    with pytest.raises(TrialError):
        series_of(worlds[:1])


def figures(tagged: int = 0, slices: int = 0, cores: int = 0) -> WorldFigures:
    return WorldFigures(tagged_cells=tagged, slices=slices, cell_privilege=0, free_pool=0, cores=cores,
                        lineage_cells=tagged, lineage_slices=slices, lineage_cores=cores)


def result(first: WorldFigures, last: WorldFigures, births: dict[int, int] | None = None,
           epochs: int = 50) -> SeedResult:
    series = [EpochFigures(0, figures(), 0), EpochFigures(1, first, 0)]
    for e in range(2, epochs + 1):
        series.append(EpochFigures(e, last if e == epochs else first, (births or {}).get(e, 0)))
    return SeedResult(1, tuple(series))


def test_late_births_are_those_of_the_last_ten_epochs():
    r = result(figures(), figures(), {40: 7, 41: 2, 50: 3})
    assert r.late_births == 5
    assert result(figures(), figures(), {3: 1, 4: 1}, epochs=5).late_births == 2


@pytest.mark.parametrize("floor, first, last, births, passes", [
    ("turnover", figures(), figures(slices=50), {41: 1}, True),
    ("turnover", figures(), figures(slices=49), {41: 1}, False),
    ("turnover", figures(), figures(slices=80), {40: 9}, False),
    ("growth", figures(tagged=100), figures(tagged=101, slices=50), {}, True),
    ("growth", figures(tagged=100), figures(tagged=100, slices=50), {}, False),
    ("growth", figures(tagged=100), figures(tagged=900, slices=49), {}, False),
    ("reach", figures(cores=24), figures(cores=25), {}, True),
    ("reach", figures(cores=24), figures(cores=24, slices=99), {}, False),
])
def test_floor_tests_at_their_edges(floor, first, last, births, passes):
    assert FLOORS[floor].test(result(first, last, births)) is passes


@pytest.mark.parametrize("floor, passed, worlds, holds", [
    ("turnover", 4, 5, True), ("turnover", 3, 5, False), ("growth", 4, 5, True),
    ("reach", 3, 5, True), ("reach", 2, 5, False),
    ("turnover", 1, 1, True), ("turnover", 7, 10, False), ("reach", 6, 10, True), ("reach", 0, 0, False),
])
def test_verdicts_need_the_share_of_worlds(floor, passed, worlds, holds):
    good = result(figures(tagged=1), figures(tagged=2, slices=60, cores=9), {45: 1})
    bad = result(figures(tagged=1, cores=9), figures(tagged=1))
    v = verdict(FLOORS[floor], [good] * passed + [bad] * (worlds - passed))
    assert (v.passed, v.worlds, v.holds) == (passed, worlds, holds)


@pytest.mark.parametrize("text, seeds", [
    ("1-5", [1, 2, 3, 4, 5]), ("7", [7]), ("1,4,9", [1, 4, 9]), ("1-3, 7", [1, 2, 3, 7]),
])
def test_seed_lists(text, seeds):
    assert parse_seeds(text) == seeds


@pytest.mark.parametrize("text", ["", "0", "5-1", "1,1", "a", "1-", "2147483648", "-3"])
def test_bad_seed_lists(text):
    with pytest.raises(ValueError):
        parse_seeds(text)


@pytest.mark.parametrize("text, ok", [("3,3,0", True), ("2,2,2", True), ("4,4,3", True),
                                      ("4,4,4", False), ("1,2", False), ("1,x,2", False), ("-1,2,2", False)])
def test_grids(text, ok):
    if ok:
        assert parse_grid(text) == text
    else:
        with pytest.raises(ValueError):
            parse_grid(text)


SITTER = ";redcode\n;name Sitter\n;author the Sabrel authors\n;standard 2004\n;assert 1\nJMP 0\n"


@pytest.fixture
def sitter(tmp_path: Path) -> Path:
    path = tmp_path / "sitter.red"
    path.write_text(SITTER)
    return path


@pytest.mark.parametrize("args, message", [
    ([], "name at least one ancestor"),
    (["{sitter}"], "--free is needed"),
    (["{sitter}", "--free", "-1"], "--free: must be a whole number from 1"),
    (["{sitter}", "--free", "9223372036854775808"], "--free: must be at most 9223372036854775807"),
    (["{sitter}", "--free", "100", "--seeds", "3-1"], "bad seed list"),
    (["{sitter}", "--free", "100", "--grid", "9,9,9"], "bad grid"),
    (["{sitter}", "--free", "100", "--seeds", "1-20000"], "more than 10000 seeds"),
    (["{sitter}", "--free", "100", "--epochs", "1"], "--epochs: must be a whole number from 2"),
    (["{sitter}", "--free", "100", "--epochs", "1000001"], "--epochs: must be at most 1000000"),
    (["{sitter}", "--free", "100", "--jobs", "0"], "--jobs: must be a whole number from 1"),
    (["{tmp}/none.red", "--free", "100"], "no such file"),
    (["{sitter}", "--free", "100", "--build", "{tmp}"], "sabrel is missing"),
    (["{sitter}", "--free", "100", "--keep", "{tmp}"], "not an empty folder"),
    (["--shipped", "{sitter}"], "takes no ancestors"),
    (["{sitter}", "--free", "100", "--floor", "bliss"], "invalid choice"),
    (["{sitter}", "--free", "100", "--tsv", "{tmp}/no/f.tsv"], "its folder does not exist"),
])
def test_bad_arguments_say_why(args, message, sitter, tmp_path, bin_dir, capsys):
    args = [a.format(sitter=sitter, tmp=tmp_path) for a in args]
    if "--build" not in args:
        args += ["--build", str(bin_dir)]
    with pytest.raises(SystemExit) as stop:
        main(args)
    assert stop.value.code == 2
    assert message in capsys.readouterr().err


def test_a_lineage_that_sits_still_fails_its_floors(sitter, bin_dir, tmp_path):
    # JMP 0 spends nothing and never copies: the copies placed at epoch 1 are
    # all the lineage will ever be.
    keep, tsv = tmp_path / "kept", tmp_path / "series.tsv"
    run = subprocess.run([str(TRIAL), str(sitter), "--free", "3000", "--seeds", "2", "--epochs", "3",
                          "--floor", "growth", "--floor", "reach", "--build", str(bin_dir),
                          "--keep", str(keep), "--tsv", str(tsv), "--plot", str(tmp_path / "p.png")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 1, run.stderr
    assert "floor growth" in run.stdout and "floor reach" in run.stdout and "FAILS" in run.stdout
    assert len(list(keep.glob("sitter-free3000/seed-2/epoch-*.state"))) == 4
    assert not list(keep.rglob("*.part"))
    rows = tsv.read_text().splitlines()
    assert rows[0].split("\t")[:5] == ["ancestor", "free", "grid", "seed", "epoch"]
    assert [r.split("\t")[4] for r in rows[1:]] == ["0", "1", "2", "3"]
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_program_that_fails_stops_the_trial_and_leaves_no_partial_file(tmp_path, bin_dir):
    broken = tmp_path / "broken.red"
    broken.write_text(";redcode\n;standard 2004\n;assert 1\nMOV 1\n")
    runner = Runner(bin_dir)
    (tmp_path / "w").mkdir()
    with pytest.raises(TrialError, match="status 3"):
        runner.world(broken, 3000, 1, 2, None, tmp_path / "w")
    assert sorted(p.name for p in (tmp_path / "w").iterdir()) == ["epoch-0000.state"]
    err = io.StringIO()
    assert main([str(broken), "--free", "3000", "--epochs", "2", "--build", str(bin_dir)], io.StringIO(), err) == 3
    assert "sabrel ended with status 3" in err.getvalue()


@pytest.mark.parametrize("protocol", [p for p in shipped_protocols() if p.free == 20000], ids=lambda p: p.ancestor.stem)
def test_shipped_ancestor_lives_and_grows(protocol, bin_dir, tmp_path):
    # A few epochs of one world: the lineage still has slices, holds more
    # cells than at epoch 1, and the traveller has reached more cores.
    runner = Runner(bin_dir)
    paths = runner.world(protocol.ancestor, protocol.free, 2, 4, None, tmp_path)
    series = series_of([read_world(p) for p in paths])
    first, last = series[1].figures, series[-1].figures
    assert last.lineage_slices >= 20
    assert last.lineage_cells > first.lineage_cells
    assert sum(e.births for e in series) > 0
    if "reach" in protocol.floors:
        assert last.lineage_cores > first.lineage_cores
