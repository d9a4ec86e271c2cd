"""compete: an experiment with alternating placement, its tables checked
against the experiment's own lineages and an independent fit, resuming, and
its refusals."""
from __future__ import annotations

import csv
import json
import math
from pathlib import Path

import numpy
import pytest
from scipy import stats

from analysis_helpers import SETTLER, analyze

END_OF_COPY = "JMP   wait                       ; the census wakes the child"
SMALL = ["--replicates", "3", "--epochs", "3", "--free", "20000", "--seed", "5", "--jobs", "2"]


def rows(path: Path) -> list[dict[str, str]]:
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


@pytest.fixture(scope="module")
def marked(tmp_path_factory) -> Path:
    """Settler with the B-field of its last JMP, which nothing reads, set to 1."""
    text = SETTLER.read_text()
    assert text.count(END_OF_COPY) == 1
    path = tmp_path_factory.mktemp("warriors") / "marked.red"
    path.write_text(text.replace(END_OF_COPY, "JMP   wait, $1"))
    return path


@pytest.fixture(scope="module")
def competition(bin_dir, marked, tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("compete") / "c"
    done = analyze(bin_dir, "compete", SETTLER, marked, root, *SMALL)
    assert done.returncode == 0, done.stderr
    assert "s of A against B from organisms:" in done.stdout
    return root


def test_it_is_an_experiment_with_alternating_placement(competition):
    settings = json.loads((competition / "experiment.json").read_text())
    assert [a["file"] for a in settings["ancestors"]] == ["settler.red", "marked.red"]
    assert settings["alternate"] is True and settings["replicates"] == 3
    firsts = [r["first_placed"] for r in rows(competition / "analysis" / "competition-replicates.tsv")
              if r["measure"] == "organisms"]
    assert firsts == ["settler.red", "marked.red", "settler.red"]
    assert (competition / "analysis" / "competition.png").stat().st_size > 20000


def test_the_tables_are_the_lineages_and_an_independent_fit(competition):
    epochs = rows(competition / "analysis" / "competition-epochs.tsv")
    slopes = {"organisms": [], "cells": []}
    for r in range(3):
        lineage = rows(competition / f"world-{r}" / "lineages.tsv")
        mine = [e for e in epochs if e["replicate"] == str(r)]
        for measure in slopes:
            a = [int(x[measure]) for x in lineage if x["ancestor"] == "settler.red"]
            b = [int(x[measure]) for x in lineage if x["ancestor"] == "marked.red"]
            assert [int(e[f"a_{measure}"]) for e in mine] == a
            assert [int(e[f"b_{measure}"]) for e in mine] == b
            both = [(t, math.log(x / y)) for t, (x, y) in enumerate(zip(a, b)) if t >= 1 and x and y]
            slopes[measure].append(numpy.polyfit(*zip(*both), 1)[0])
    summary = {r["measure"]: r for r in rows(competition / "analysis" / "competition.tsv")}
    for measure, found in slopes.items():
        s = numpy.mean(found)
        half = stats.t.ppf(0.975, 2) * numpy.std(found, ddof=1) / math.sqrt(3)
        row = summary[measure]
        assert float(row["s"]) == pytest.approx(s, abs=1e-6)
        assert float(row["ci_low"]) == pytest.approx(s - half, abs=1e-6)
        assert float(row["ci_high"]) == pytest.approx(s + half, abs=1e-6)
        assert row["fitted"] == "3" and row["both_alive"] == "3"


def test_running_it_again_resumes_and_gives_the_same_tables(bin_dir, marked, competition):
    before = {p.name: p.read_bytes() for p in (competition / "analysis").glob("*.tsv")}
    done = analyze(bin_dir, "compete", SETTLER, marked, competition)
    assert done.returncode == 0, done.stderr
    # Checked and found complete: no epoch runs again.
    assert "Resuming" in done.stdout and " epoch 1/" not in done.stdout
    assert {p.name: p.read_bytes() for p in (competition / "analysis").glob("*.tsv")} == before


@pytest.mark.parametrize("args, message", [
    (["{settler}", "{settler}", "{new}"], "place the same instructions"),
    (["{settler}", "{missing}", "{new}"], "no such file"),
    (["{settler}", "{marked}", "{new}", "--replicates", "1"], "must be a whole number from 2"),
    (["{settler}", "{marked}", "{new}", "--grid", "1,2"], "must be three whole numbers"),
    (["{settler}", "{marked}", "{competition}", "--epochs", "4"], "was started with --epochs 3, not 4"),
    (["{marked}", "{settler}", "{competition}"], "not --ancestor"),
    (["{settler}", "{marked}", "{other}"], "is not an experiment"),
    (["{settler}", "{marked}", "{new}", "--array-limit", "2"], "only with --executor slurm"),
    (["{settler}", "{marked}", "{new}", "--executor", "slurm", "--jobs", "2"], "--jobs is for the local"),
])
def test_refusals(bin_dir, marked, competition, tmp_path, args, message):
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "notes.txt").write_text("x")
    names = {"settler": SETTLER, "marked": marked, "missing": tmp_path / "none.red",
             "new": tmp_path / "new", "competition": competition, "other": tmp_path / "other"}
    done = analyze(bin_dir, "compete", *[a.format(**names) for a in args])
    assert done.returncode == 2, done.stdout + done.stderr
    assert message in done.stderr
    assert not (tmp_path / "new").exists()
