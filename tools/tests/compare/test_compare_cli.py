"""sabrel-compare from its command line, on experiment folders made of tables
whose values are known: the figures it writes, and what it refuses."""
from __future__ import annotations

import math

import pytest
from scipy import stats

from badinput import Bad, refused
from compare_helpers import COMPARE, SETTLER, VOYAGER, compare, make_experiment, read_tsv

COLUMNS = ("measure clade epoch treatment_a treatment_b n_a n_b mean_a mean_b difference "
           "ci_low ci_high test p p_adjusted").split()


@pytest.fixture
def pair(tmp_path):
    """Two treatments of three replicates, two epochs: voyager.red's organisms
    of its own type at epoch 2 are 1, 2, 3 in "low" and 4, 6, 8 in "high"
    (settler.red's twice as many); the tables carry the living columns."""
    low = make_experiment(tmp_path / "low", [[5, 1], [5, 2], [5, 3]], free=50000, living=True)
    high = make_experiment(tmp_path / "high", [[5, 4], [5, 6], [5, 8]], seed=1001, living=True)
    return low, high


def rows_by_key(path):
    return {(r["measure"], r["clade"], r["treatment_a"], r["treatment_b"]): r
            for r in read_tsv(path)}


def test_the_hand_worked_pair(pair, tmp_path):
    low, high = pair
    out = tmp_path / "out"
    result = compare(f"free=50000={low}", f"free=200000={high}", "-o", out)
    assert result.returncode == 0, result.stderr
    assert (out / "comparison.tsv").read_text().splitlines()[0].split("\t") == COLUMNS
    rows = rows_by_key(out / "comparison.tsv")
    # Voyager's own type: 1, 2, 3 against 4, 6, 8 (worked in test_statistics):
    # difference -4, se^2 = 5/3, df = 50/17.
    own = rows[("own_type", "voyager.red", "free=50000", "free=200000")]
    se, df = math.sqrt(5 / 3), 50 / 17
    p = 2 * stats.t.sf(4 / se, df)
    assert (own["epoch"], own["n_a"], own["n_b"], own["test"]) == ("2", "3", "3", "welch")
    assert (float(own["mean_a"]), float(own["mean_b"]), float(own["difference"])) == (2, 6, -4)
    assert float(own["ci_low"]) == pytest.approx(-4 - stats.t.ppf(0.975, df) * se, rel=1e-5)
    assert float(own["p"]) == pytest.approx(p, rel=1e-3)
    # Settler's are twice as many: the same t, the same p. The measure's
    # family holds these two tests of equal p: Holm makes both 2p.
    settler = rows[("own_type", "settler.red", "free=50000", "free=200000")]
    assert float(settler["difference"]) == -8
    assert float(settler["p"]) == pytest.approx(p, rel=1e-3)
    assert float(own["p_adjusted"]) == pytest.approx(min(1, 2 * p), rel=1e-3)
    # Living organisms of its own type (one fewer each): same spread, same p.
    living = rows[("living_own", "voyager.red", "free=50000", "free=200000")]
    assert (float(living["mean_a"]), float(living["mean_b"])) == (1, 5)
    # The whole world's living organisms: 3v, so 3, 6, 9 against 12, 18, 24.
    world = rows[("living", "all", "free=50000", "free=200000")]
    assert float(world["difference"]) == -12
    # Nothing ended early: Fisher's test of 0 of 3 against 0 of 3.
    ended = rows[("ended_early", "all", "free=50000", "free=200000")]
    assert (ended["test"], float(ended["p"]), ended["n_a"]) == ("fisher", 1.0, "3")
    # What differs between the two is said, and the settings the same are not.
    assert "Differ in free: free=50000: 50000; free=200000: 200000" in result.stdout
    assert "Differ in grid" not in result.stdout


def test_with_the_whole_comparison_as_one_family(pair, tmp_path):
    low, high = pair
    out = tmp_path / "out"
    assert compare(low, high, "-o", out, "--family", "all").returncode == 0
    tested = [r for r in read_tsv(out / "comparison.tsv") if r["p"] != "-"]
    # Holm's first step: the smallest p of the family times the family's size.
    smallest = min(tested, key=lambda r: float(r["p"]))
    assert float(smallest["p_adjusted"]) == \
        pytest.approx(min(1, len(tested) * float(smallest["p"])), rel=1e-3)
    # living, organisms, types, cells: 3 clades each; own_type, living_own: 2;
    # ended_early: 1 (no phylodiversity.tsv here).
    assert len(tested) == 4 * 3 + 2 * 2 + 1


def test_outputs_a_person_reads(tmp_path):
    # Voyager's own type at epoch 2: 1, 2, 3 against 11, 12, 13: difference -10,
    # se = sqrt(1/3 + 1/3) = 0.8165 with 4 degrees of freedom, t(0.975, 4) = 2.776:
    # 95 % from -12.27 to -7.73; t = 12.2, p about 0.0003, held after Holm's x 2.
    low = make_experiment(tmp_path / "low", [[5, 1], [5, 2], [5, 3]], free=50000)
    high = make_experiment(tmp_path / "high", [[5, 11], [5, 12], [5, 8 + 5]], seed=9)
    out = tmp_path / "out"
    assert compare(f"free=50000={low}", f"free=200000={high}", "-o", out).returncode == 0
    # combined.tsv: tidy, one value a line; voyager's own type of replicate 2
    # of "free=200000" at epoch 2 is 13.
    combined = read_tsv(out / "combined.tsv")
    assert list(combined[0]) == ["treatment", "replicate", "epoch", "clade", "measure", "value"]
    found = [r["value"] for r in combined if (r["treatment"], r["replicate"], r["epoch"],
                                              r["clade"], r["measure"]) ==
             ("free=200000", "2", "2", "voyager.red", "own_type")]
    assert found == ["13"]
    page = (out / "report.html").read_text()
    assert "<script" not in page.lower()
    assert 'src="comparison.png"' in page and 'src="at-epoch.png"' in page
    # It leads with the differences that hold, in sentences.
    lead = page.split("<h2>")[1]
    assert "Differences that hold after adjustment, at epoch 2" in lead
    welch_p = stats.ttest_ind([1, 2, 3], [11, 12, 13], equal_var=False).pvalue
    assert ("organisms of its own type of voyager.red at epoch 2: 2 in free=50000 (n = 3) "
            "against 12 in free=200000 (n = 3), difference \u221210 (95 %: \u221212 to "
            f"\u22127.7), a difference (p = {welch_p:.2g}, {2 * welch_p:.2g} after Holm") in lead
    for picture in ("comparison.png", "at-epoch.png"):
        assert (out / picture).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_tables_without_the_living_columns(tmp_path):
    old = make_experiment(tmp_path / "old", [[1, 2], [2, 3], [3, 4]])
    new = make_experiment(tmp_path / "new", [[1, 2], [2, 3], [3, 5]], seed=9, living=True)
    out = tmp_path / "out"
    result = compare(old, new, "-o", out)
    assert result.returncode == 0, result.stderr
    assert "living absent: its tables (organisms.tsv, lineages.tsv) have no such column" \
        in result.stdout
    measures = {r["measure"] for r in read_tsv(out / "comparison.tsv")}
    assert "living" not in measures and "living_own" not in measures
    assert {"own_type", "organisms", "types", "cells"} <= measures
    # Never guessed: the new folder's living values are in combined.tsv, the old one's not.
    living = {r["treatment"] for r in read_tsv(out / "combined.tsv") if r["measure"] == "living"}
    assert living == {"new"}


def test_replicates_that_ended_early(tmp_path):
    """Replicate 1 of "a" ended at epoch 2 of 4 (the slice list ran out of
    memory): counted with its epoch, compared as an outcome, and the means at
    later epochs are over the replicates that reached them."""
    oom = "epoch 3: sabrel exited with status 254:\nOut of memory\ncommand: sabrel -@ x\n"
    a = make_experiment(tmp_path / "a", [[1, 1, 1, 1], [1, 1], [1, 1, 1, 3], [1, 1, 1, 5]],
                        epochs=4, failed={1: oom})
    b = make_experiment(tmp_path / "b", [[1, 1, 1, 2]] * 4, seed=50)
    out = tmp_path / "out"
    result = compare(a, b, "-o", out)
    assert result.returncode == 0, result.stderr
    assert "a: " in result.stdout and "3 reached epoch 4, 1 ended early" in result.stdout
    rows = rows_by_key(out / "comparison.tsv")
    ended = rows[("ended_early", "all", "a", "b")]
    assert (ended["epoch"], ended["n_a"], ended["mean_a"], ended["mean_b"]) == \
        ("4", "4", "0.25", "0")
    assert float(ended["p"]) == pytest.approx(1.0)  # 1 of 4 against 0 of 4: Fisher's p = 1
    own = rows[("own_type", "voyager.red", "a", "b")]
    assert (own["n_a"], float(own["mean_a"])) == ("3", 3.0)  # 1, 3, 5 at epoch 4
    page = (out / "report.html").read_text()
    assert "world-1 after epoch 2 (Out of memory)" in page


def test_the_default_epoch_is_the_last_every_treatment_reached(tmp_path):
    a = make_experiment(tmp_path / "a", [[1, 2, 3, 4, 5]] * 2 + [[1, 2, 3, 4, 6]])
    b = make_experiment(tmp_path / "b", [[1, 2, 3]] * 2 + [[1, 2, 4]], seed=20, epochs=5)
    out = tmp_path / "out"
    assert compare(a, b, "-o", out).returncode == 0
    assert {r["epoch"] for r in read_tsv(out / "comparison.tsv")} == {"3"}
    assert compare(a, b, "-o", out, "--epoch", "2").returncode == 0
    assert {r["epoch"] for r in read_tsv(out / "comparison.tsv")} == {"2"}


def test_different_ancestors_when_allowed(tmp_path):
    changed = dict(VOYAGER, sha256="ab" * 32)
    a = make_experiment(tmp_path / "a", [[1, 2]] * 3)
    b = make_experiment(tmp_path / "b", [[1, 3]] * 3, seed=30, ancestors=(SETTLER, changed))
    out = tmp_path / "out"
    result = compare(a, b, "-o", out, "--allow-different-ancestors")
    assert result.returncode == 0, result.stderr
    assert "Differ in ancestors" in result.stdout
    clades = {r["clade"] for r in read_tsv(out / "comparison.tsv")}
    assert clades == {"all", "settler.red", "voyager.red"}  # matched by file name


PY, CMP = "/usr/bin/python3", "{compare}"
REFUSALS = [
    Bad("not an experiment", [PY, CMP, "{a}", "{tmp}/plain", "-o", "{out}"], 2,
        ["is not an experiment (no experiment.json)"]),
    Bad("no such folder", [PY, CMP, "{a}", "{tmp}/missing", "-o", "{out}"], 2,
        ["missing: no such folder"]),
    Bad("a file", [PY, CMP, "{a}", "{a}/experiment.json", "-o", "{out}"], 2, ["not a folder"]),
    Bad("one treatment", [PY, CMP, "{a}", "-o", "{out}"], 2, ["at least two experiment folders"]),
    Bad("different ancestors", [PY, CMP, "{a}", "{other}", "-o", "{out}"], 2,
        ["the ancestors differ", "sha256", "--allow-different-ancestors"]),
    Bad("no common epoch", [PY, CMP, "{a}", "{empty}", "-o", "{out}"], 2,
        ["no common epoch", "empty has no epoch after its genesis world"]),
    Bad("an epoch not reached", [PY, CMP, "{a}", "{b}", "-o", "{out}", "--epoch", "9"], 2,
        ["no common epoch", "--epoch 9", "furthest reached epoch 2"]),
    Bad("a name twice", [PY, CMP, "x={a}", "x={b}", "-o", "{out}"], 2,
        ["two treatments are named 'x'"]),
    Bad("a folder twice", [PY, CMP, "{a}", "{a}", "-o", "{out}"], 2, ["given twice"]),
    Bad("a bad name", [PY, CMP, "a b={a}", "{b}", "-o", "{out}"], 2, ["a treatment's name"]),
    Bad("out is an experiment", [PY, CMP, "{a}", "{b}", "-o", "{a}"], 2,
        ["is the experiment folder of a"]),
    Bad("out is a file", [PY, CMP, "{a}", "{b}", "-o", "{a}/experiment.json"], 2,
        ["exists and is not a folder"]),
    Bad("out's folder missing", [PY, CMP, "{a}", "{b}", "-o", "{tmp}/no/out"], 2,
        ["does not exist"]),
    Bad("unknown measure", [PY, CMP, "{a}", "{b}", "-o", "{out}", "--measures", "living,height"],
        2, ["unknown measure height"]),
    Bad("unknown family", [PY, CMP, "{a}", "{b}", "-o", "{out}", "--family", "some"], 2,
        ["--family", "invalid choice"]),
    Bad("epoch 0", [PY, CMP, "{a}", "{b}", "-o", "{out}", "--epoch", "0"], 2,
        ["--epoch", "from 1"]),
    Bad("no -o", [PY, CMP, "{a}", "{b}"], 2, ["-o"]),
    Bad("a damaged table", [PY, CMP, "{a}", "{broken}", "-o", "{out}"], 1,
        ["lineages.tsv line 4: cells is not a number: 'ten'"]),
]


@pytest.mark.parametrize("case", REFUSALS, ids=str)
def test_refused_inputs(tmp_path, case):
    folders = {"a": make_experiment(tmp_path / "a", [[1, 2]] * 3),
               "b": make_experiment(tmp_path / "b", [[1, 3]] * 3, seed=9),
               "other": make_experiment(tmp_path / "other", [[1, 3]] * 3, seed=9,
                                        ancestors=(SETTLER,)),
               "empty": make_experiment(tmp_path / "empty", [[]] * 2, seed=9, epochs=3),
               "broken": make_experiment(tmp_path / "broken", [[1, 3]] * 3, seed=9)}
    lineages = folders["broken"] / "world-1" / "lineages.tsv"
    lines = lineages.read_text().splitlines()
    fields = lines[3].split("\t")
    fields[3] = "ten"  # the cells of a clade in epoch 1, on the file's fourth line
    lines[3] = "\t".join(fields)
    lineages.write_text("\n".join(lines) + "\n")
    (tmp_path / "plain").mkdir()
    refused(case, {**folders, "tmp": tmp_path, "out": tmp_path / "out", "compare": COMPARE},
            watched=[tmp_path])
