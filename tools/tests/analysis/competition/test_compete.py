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
from sabreltools.analysis.competition.counts import Counted
from sabreltools.analysis.competition.outputs import write_tables
from sabreltools.analysis.competition.selection import Series, estimate
from sabreltools.files.epochs import read_epoch
from sabreltools.files.organisms import organism_type
from sabreltools.files.survey import survey_data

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
    assert "clade view, living organisms of each competitor's tag:" in done.stdout
    assert "  first run,  epochs 0-1:" in done.stdout
    return root


def test_it_is_an_experiment_with_alternating_placement(competition):
    settings = json.loads((competition / "experiment.json").read_text())
    assert [a["file"] for a in settings["ancestors"]] == ["settler.red", "marked.red"]
    assert settings["alternate"] is True and settings["replicates"] == 3
    firsts = [r["first_placed"] for r in rows(competition / "analysis" / "competition-replicates.tsv")
              if (r["view"], r["count"]) == ("clade", "living")]
    assert firsts == ["settler.red", "marked.red", "settler.red"]
    assert (competition / "analysis" / "competition.png").stat().st_size > 20000


def ln_ratio(a: int, b: int) -> float:
    return math.log((a + 0.5) / (b + 0.5))


def own_type_living(bin_dir: Path, world: Path, tags: dict[str, int], own: set[str]) -> list[list[int]]:
    """Per epoch, A's and B's living organisms (a cell holding privilege) whose
    type is one of the two placed types: in this pair the only types that differ
    from a competitor's own only in the marker."""
    found = []
    for t in range(4):
        path = world / f"epoch-{t:04d}.state"
        data = read_epoch(path if path.exists() else path.with_name(path.name + ".zst"))
        survey = survey_data(bin_dir / "sabrel-stats", data, str(path))
        counts = [0, 0]
        for run in survey.runs:
            if run.tag in tags and run.slices > 0 and organism_type(survey.genotypes[run.digest], 256) in own:
                counts[tags[run.tag]] += 1
        found.append(counts)
    return found


def test_the_tables_are_the_experiments_own_counts_and_an_independent_estimate(bin_dir, competition):
    settings = json.loads((competition / "experiment.json").read_text())
    tags = {a["tag"]: k for k, a in enumerate(settings["ancestors"])}
    own = {a["type"] for a in settings["ancestors"]}
    epochs = rows(competition / "analysis" / "competition-epochs.tsv")
    counts = {("clade", "living"): [], ("clade", "cells"): [], ("type", "living"): []}
    for r in range(3):
        lineage = rows(competition / f"world-{r}" / "lineages.tsv")
        typed = own_type_living(bin_dir, competition / f"world-{r}", tags, own)
        mine = [e for e in epochs if e["replicate"] == str(r)]
        for (view, count), found in counts.items():
            if view == "clade":
                a = [int(x[count]) for x in lineage if x["ancestor"] == "settler.red"]
                b = [int(x[count]) for x in lineage if x["ancestor"] == "marked.red"]
            else:
                a, b = [x[0] for x in typed], [x[1] for x in typed]
            assert [int(e[f"a_{view}_{count}"]) for e in mine] == a
            assert [int(e[f"b_{view}_{count}"]) for e in mine] == b
            found.append((a, b))
    assert all(a[1] > 0 and b[1] > 0 for a, b in counts["type", "living"])
    summary = {(r["view"], r["count"], r["figure"]): r for r in rows(competition / "analysis" / "competition.tsv")}
    assert len(summary) == 9
    for (view, count), found in counts.items():
        per = {"first_run": [ln_ratio(a[1], b[1]) for a, b in found],
               "whole": [ln_ratio(a[3], b[3]) for a, b in found],
               "later_rate": [(ln_ratio(a[3], b[3]) - ln_ratio(a[1], b[1])) / 2 for a, b in found]}
        for figure, values in per.items():
            mean = numpy.mean(values)
            half = stats.t.ppf(0.975, 2) * numpy.std(values, ddof=1) / math.sqrt(3)
            row = summary[view, count, figure]
            assert float(row["estimate"]) == pytest.approx(mean, abs=1e-6)
            assert float(row["ci_low"]) == pytest.approx(mean - half, abs=1e-6)
            assert float(row["ci_high"]) == pytest.approx(mean + half, abs=1e-6)
            assert float(row["p_value"]) == pytest.approx(stats.ttest_1samp(values, 0).pvalue, rel=1e-3)
            assert row["epochs"] == {"first_run": "0-1", "whole": "0-3", "later_rate": "1-3"}[figure]
            assert int(row["a_ahead"]) + int(row["b_ahead"]) + int(row["tied"]) == 3


def test_ties_are_written_apart_from_either_side_ahead(tmp_path):
    # At the last epoch: A ahead, B ahead, equal, both died out.
    lasts = [(4, 1), (1, 4), (3, 3), (0, 0)]
    replicates = tuple(Series(k, "a.red", (0, 1, 2), (0, 5, a), (0, 5, b)) for k, (a, b) in enumerate(lasts))
    counted = [Counted("clade", "living", replicates)]
    write_tables(tmp_path, "a.red", "b.red", counted, [estimate("clade", "living", list(replicates))])
    for row in rows(tmp_path / "competition.tsv"):
        assert (row["a_ahead"], row["b_ahead"], row["tied"]) == ("1", "1", "2")
        assert (row["both_alive"], row["both_died_out"]) == ("3", "1")
        assert float(row["ahead_p"]) == pytest.approx(1.0)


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
