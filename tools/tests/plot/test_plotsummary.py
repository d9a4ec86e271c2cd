"""The report's figures and sentences: the summary of each replicate, what
became of the ancestors, the facts of the run; worked by hand from the
two-replicate experiment of tests/fixtures/plot/worlds.py."""
from __future__ import annotations

import dataclasses
import shlex
import sys
from pathlib import Path

import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import P, R, S, write_two_replicates  # noqa: E402

from sabreltools.files.folder import Layout  # noqa: E402
from sabreltools.files.statsfile import read_stats  # noqa: E402
from sabreltools.files.folder import load_settings  # noqa: E402
from sabreltools.files.fates import stays_zero_from as died_out_at  # noqa: E402
from sabreltools.plot.summary import (fate_sentences, reproduce_command, run_facts,  # noqa: E402
                                      software_version, summarize)


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    return write_two_replicates(tmp_path / "exp", epochs=5, reintroduce=2)


def stats(folder: Path, r: int):
    return read_stats(folder / f"world-{r}" / "stats.tsv")


def test_summary_of_each_replicate(folder: Path):
    programs = {R: ["MOV.I$0$2"]}
    s0 = summarize(0, stats(folder, 0), programs, 5)
    assert (s0.epochs, s0.planned, s0.tagged_first, s0.tagged_last) == (3, 5, 5, 5)
    assert (s0.genotypes_last, s0.genotypes_most) == (3, 3)
    assert (s0.top_digest, s0.top_count, s0.top_program) == (R, 2, ["MOV.I$0$2"])
    s1 = summarize(1, stats(folder, 1), {}, 5, "it failed")
    assert (s1.epochs, s1.tagged_first, s1.tagged_last, s1.genotypes_most) == (2, 3, 9, 3)
    assert (s1.top_digest, s1.top_count, s1.top_program, s1.failure) == (R, 4, [], "it failed")


def test_the_top_genotype_at_the_end_is_the_one_its_stats_row_names(folder: Path):
    """Among equals the census lists first the genotype seen first; the stats
    row keeps that choice and the summary follows it, not the digests' order."""
    rows = stats(folder, 0)
    # Say P had 2 copies at the end too: the row names R, the later digest.
    assert R > P and summarize(0, rows, {P: ["MOV.I$0$1"]}, 5).top_digest == R
    # The end, not the epoch with the most copies (R 3 at epoch 2).
    last = dataclasses.replace(rows[-1], top_genotype=S, top_genotype_count=1)
    s = summarize(0, rows[:-1] + [last], {S: ["DAT.F$0$1", "MOV.I$0$1"]}, 5)
    assert (s.top_digest, s.top_count, s.top_program) == (S, 1, ["DAT.F$0$1", "MOV.I$0$1"])
    assert summarize(0, [], {}, 5).epochs == -1 and summarize(0, rows[:1], {}, 5).top_digest is None


@pytest.mark.parametrize("cells, died", [
    ({0: 0, 1: 5, 2: 0, 3: 4, 4: 0, 5: 0}, 4),  # back once (a reintroduction), then gone for good
    ({0: 0, 1: 0, 2: 0}, 1),  # never took hold
    ({0: 0, 1: 3}, None),
    ({0: 0}, None),  # only the genesis world
    ({}, None),
    ({1: 2, 2: 0, 3: 0, 4: 7}, None),  # placed again and alive at the end
])
def test_died_out_is_the_first_epoch_from_which_the_cells_stay_0(cells, died):
    assert died_out_at(cells) == died


def test_fate_sentences_of_a_format_1_folder(folder: Path):
    """The ancestors' one lineage: replicate 0 has 4 lineage cells at epoch 3;
    replicate 1's go from 2 to 0 at epoch 2."""
    (folder / "world-1" / "failed.txt").write_text("boom\n")
    assert fate_sentences(folder) == [
        "Replicate 0: the ancestors' lineage (a.red): 4 cells at epoch 3.",
        "Replicate 1: the ancestors' lineage (a.red): no cell left since epoch 2 (its last run "
        "failed).",
    ]


def test_facts_of_the_run(folder: Path):
    layout = Layout(folder)
    settings = load_settings(layout)
    facts = run_facts(layout, settings, {0: stats(folder, 0), 1: stats(folder, 1)}, version="v")
    # 0.010 + 1.5 + 2.0 (one row unknown) + 0.020 + 0.25 + 0.5
    assert facts.cpu_seconds == pytest.approx(4.28) and facts.cpu_unknown == 1
    assert facts.started and facts.last_written and facts.duration
    words = shlex.split(facts.command)
    assert words == ["sabrel-evolve", str(folder.absolute()), "--ancestor", str(folder.absolute() / "ancestors/a.red"),
                     "--epochs", "5", "--free", "20000", "--seed", "1", "--replicates", "2",
                     "--grid", "2,2,2", "--reintroduce", "2"]
    assert reproduce_command(layout, settings) == facts.command


def test_software_version(tmp_path: Path):
    """The commit of a checkout; "unknown" for a copy of the tools outside one."""
    version = software_version()
    assert version == "unknown" or version.startswith("git ")
    if (TOOLS.parent / ".git").exists():
        assert version.startswith("git ") and len(version.split()[1]) == 40
    copy = tmp_path / "lib" / "tools"
    copy.mkdir(parents=True)
    assert software_version(copy) == "unknown"


def test_many_replicates_are_summed_up_after_the_first_hundred():
    from sabreltools.plot.report import MAX_ROWS, ReplicateText, fates_list, replicates_table
    from sabreltools.files.fates import Fate

    texts = []
    for k in range(MAX_ROWS + 3):
        alive = Fate("a.red", 9, 5, 2, 1, None, living=2)
        gone = Fate("b.red", 9, 0, 0, 0, 4 if k % 2 else None, living=0 if k % 2 else 1)
        texts.append(ReplicateText(summarize(k, [], {}, 9), [alive, gone], []))
    html = fates_list(texts)
    assert html.count("<li>") == MAX_ROWS + 1
    # Replicates 100, 101, 102: a.red alive in all three, b.red in 100 and 102.
    assert "… and 3 more replicates: a.red alive at the end in 3; b.red alive at the end in 2." in html
    assert ("Alive at the end (a living organism): a.red in 103 of 103 replicates; b.red in 52 "
            "of 103 replicates.") in html
    table = replicates_table(texts, 500)
    assert table.count("<tr>") == MAX_ROWS + 1 and "… and 3 more replicates" in table
    assert "397 of the 500 replicates the settings ask for have no folder yet" in table


@pytest.mark.parametrize("fates, cell", [
    # Two clades: one living, the other dead with bodies left.
    ([dict(living=68, bodies=54), dict(died_at=40, living=0, bodies=3)],
     "yes (68 living, 57 bodies)"),
    # Bodies only: the cells are there, nothing runs.
    ([dict(died_at=1, living=0, bodies=1)], "no (1 body)"),
    ([dict(died_at=1, living=0)], "no"),
    # An older table: living organisms not recorded, cells left.
    ([dict()], "not recorded"),
    ([dict(living=5), dict(cells=0, died_at=3)], "yes"),
])
def test_the_alive_cell_counts_living_organisms(fates, cell):
    from sabreltools.files.fates import Fate
    from sabreltools.plot.report import alive_cell

    made = [Fate(**{"name": f"a{k}.red", "last_epoch": 50, "cells": 500, "organisms": 60,
                    "cores": 4, "died_at": None, **f}) for k, f in enumerate(fates)]
    assert alive_cell(made) == cell
