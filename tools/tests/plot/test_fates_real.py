"""What became of each ancestor, on a small real experiment (the shipped
ancestors, the main job's settings, a few epochs): the driver's sentences,
the report's headline and sentences, and the replicate table's alive cell
say what lineages.tsv holds, read here column by column on its own."""
from __future__ import annotations

import csv
import subprocess
from pathlib import Path

import pytest
from conftest import ROOT, TOOLS

from sabreltools.plot.data import read_experiment
from sabreltools.plot.report import alive_cell, fates_list, replicate_texts
from sabreltools.plot.summary import fate_sentences

EPOCHS, REPLICATES = 4, 3


@pytest.fixture(scope="module")
def experiment(tmp_path_factory, bin_dir: Path) -> tuple[Path, str]:
    folder = tmp_path_factory.mktemp("fates") / "exp"
    done = subprocess.run(
        ["/usr/bin/python3", str(TOOLS / "sabrel-evolve"), str(folder),
         "--ancestor", str(ROOT / "examples/settler.red"),
         "--ancestor", str(ROOT / "examples/voyager.red"), "--epochs", str(EPOCHS),
         "--replicates", str(REPLICATES), "--seed", "1", "--free", "200000", "--jobs", "2",
         "--bin", str(bin_dir)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return folder, done.stdout


def last_rows(folder: Path, r: int) -> dict[str, dict[str, int]]:
    """Each ancestor's row of the last epoch, its counts as numbers, and the
    epochs in which its clade had a living organism."""
    with open(folder / f"world-{r}/lineages.tsv", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    found: dict[str, dict[str, int]] = {}
    for row in rows:
        name = row["ancestor"]
        counts = {k: int(v) for k, v in row.items() if k not in ("ancestor", "tag")}
        lived = found.get(name, {}).get("lived", 0)
        if counts["living"] > 0:
            lived = counts["epoch"]
        found[name] = counts | {"lived": lived}
    return found


def plural(n: int, one: str, many: str) -> str:
    return f"{n:,} {one if n == 1 else many}"


def test_the_sentences_say_what_lineages_tsv_holds(experiment):
    folder, printed = experiment
    sentences = fate_sentences(folder)
    assert len(sentences) == REPLICATES
    for r, sentence in enumerate(sentences):
        assert sentence in printed  # the driver said the same
        for name, row in last_rows(folder, r).items():
            assert row["epoch"] == EPOCHS and row["living"] + row["bodies"] == row["organisms"]
            if row["living"]:
                said = (f"{name}: {plural(row['living'], 'living organism', 'living organisms')} "
                        f"in {plural(row['living_cores'], 'core', 'cores')} at epoch {EPOCHS} (")
                assert said in sentence
                part = sentence[sentence.index(said) + len(said):]
                if row["living_own"]:
                    assert part.startswith(f"{row['living_own']:,} of its own type")
                if 0 < row["living_chimeras"] < row["living"]:
                    assert f", and {plural(row['living_chimeras'], 'chimera', 'chimeras')} of any type)" in part
                if row["bodies"]:
                    assert f") and {plural(row['bodies'], 'body', 'bodies')}" in part
            else:
                assert f"{name}: died out at epoch {row['lived'] + 1}" in sentence


def test_the_report_counts_the_replicates_with_a_living_organism(experiment, sabrel: Path):
    folder, _ = experiment
    texts = replicate_texts(read_experiment(folder, sabrel))
    alive = {"settler.red": 0, "voyager.red": 0}
    for r, text in enumerate(texts):
        rows = last_rows(folder, r)
        for name, row in rows.items():
            alive[name] += row["living"] > 0
        living = sum(row["living"] for row in rows.values())
        bodies = sum(row["bodies"] for row in rows.values())
        cell = alive_cell(text.fates)
        assert cell.startswith("yes" if living else "no")
        assert (f"{living:,} living" in cell) == bool(living)
        assert (plural(bodies, "body", "bodies") in cell) == bool(bodies)
    html = fates_list(texts)
    assert html.startswith("<p>Alive at the end (a living organism): ")
    for name, n in alive.items():
        assert f"{name} in {n} of {REPLICATES} replicates" in html
    for sentence in fate_sentences(folder):
        assert sentence in html
