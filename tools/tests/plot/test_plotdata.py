"""What sabrel-plot reads from an experiment folder, checked on a
three-epoch experiment worked by hand (the census is taken by sabrel)."""
from __future__ import annotations

import os
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import DAT_F, MOV_I, genotype_digest, molecule, sealed_state_text, write_experiment  # noqa: E402

from sabreltools.files.census import CensusError  # noqa: E402
from sabreltools.plot.abundance import abundance_table, leading_genotypes  # noqa: E402
from sabreltools.files.folder import ExperimentError, Layout  # noqa: E402
from sabreltools.plot.data import EpochData, epoch_files, read_experiment  # noqa: E402

T1, T2 = "1" * 32, "2" * 32
P = genotype_digest("MOV.I$0$1", "MOV.I$0$1")
Q = genotype_digest("DAT.F$0$1")
R = genotype_digest("MOV.I$0$2")
S = genotype_digest("DAT.F$0$1", "MOV.I$0$1")


def three_epochs() -> list[str]:
    """Epoch 0 empty; then programs placed by hand, away from the cells at
    the ends of each quarter of a core (a saved world keeps those blank)."""
    p = lambda at, tag=T1: {at: molecule(MOV_I, 0, 1, tag), at + 1: molecule(MOV_I, 0, 1, tag)}  # noqa: E731
    q = lambda at, priv=0: {at: molecule(DAT_F, 0, 1, T2, priv)}  # noqa: E731
    r = lambda at: {at: molecule(MOV_I, 0, 2, T1)}  # noqa: E731
    s = {2000: molecule(DAT_F, 0, 1, T1), 2001: molecule(MOV_I, 0, 1, T1)}
    listing = f"$\n;ZAV\n;MD5 {T1} I\n"
    return [
        sealed_state_text({}, header="$\n;ZAV\n;SEED 7\n"),
        sealed_state_text({**p(10), **p(300), **q(600, 5)}, header=listing),  # P 2, Q 1
        sealed_state_text({**p(10), **r(1000), **r(1200), **r(1400)}),  # P 1, R 3
        sealed_state_text({**r(1000), **r(1200), **q(600), **s}),  # R 2, Q 1, S 1
    ]


@pytest.fixture
def experiment_dir(tmp_path: Path) -> Path:
    return write_experiment(tmp_path / "exp", [three_epochs()])


def test_epoch_data_of_a_hand_worked_experiment(experiment_dir: Path, sabrel: Path):
    e = read_experiment(experiment_dir, sabrel).replicates[0].epochs
    assert [x.epoch for x in e] == [0, 1, 2, 3]
    assert [x.genotypes for x in e] == [{}, {P: 2, Q: 1}, {P: 1, R: 3}, {R: 2, Q: 1, S: 1}]
    assert [x.tags for x in e] == [{}, {T1: 4, T2: 1}, {T1: 5}, {T1: 4, T2: 1}]
    assert [x.max_privilege for x in e] == [0, 5, 0, 0]
    assert [x.listing_tag for x in e] == [None, T1, None, None]


def test_abundance_table_of_a_hand_worked_experiment(experiment_dir: Path, sabrel: Path):
    experiment = read_experiment(experiment_dir, sabrel)
    epochs = experiment.replicates[0].epochs
    leading = leading_genotypes((x.genotypes for x in epochs), n=2)
    assert leading == [R, P]  # peaks R 3, P 2, Q 1, S 1
    table = abundance_table(epochs, leading)
    assert table.epochs == [0, 1, 2, 3]
    assert table.counts.tolist() == [[0, 0, 3, 2], [0, 2, 1, 0], [0, 1, 0, 2]]
    assert experiment.programs[S] == ["DAT.F$0$1", "MOV.I$0$1"]


def test_leading_genotypes_break_ties_by_digest():
    worlds = [{"b": 2, "c": 5}, {"a": 2, "d": 1}, {"e": 6}]
    assert leading_genotypes(worlds, n=3) == ["e", "c", "a"]
    epochs = [EpochData(k, {}, 0, w, None) for k, w in enumerate(worlds)]
    assert abundance_table(epochs, ["e", "c", "a"]).counts.tolist() == [
        [0, 0, 6], [5, 0, 0], [0, 2, 0], [2, 1, 0]]
    assert np.array_equal(abundance_table(epochs, []).other, [7, 3, 6])


def failing_sabrel(folder: Path) -> Path:
    folder.mkdir()
    fake = folder / "sabrel"
    fake.write_text("#!/bin/sh\necho census refused >&2\nexit 3\n")
    fake.chmod(0o755)
    return fake


def test_cache_spares_the_census_until_an_epoch_changes(experiment_dir: Path, sabrel: Path,
                                                       tmp_path: Path):
    cache = experiment_dir / "plots" / "cache.json"
    first = read_experiment(experiment_dir, sabrel, cache)
    assert cache.is_file()
    broken = failing_sabrel(tmp_path / "bin")
    again = read_experiment(experiment_dir, broken, cache)  # everything from the cache
    assert [x.genotypes for x in again.replicates[0].epochs] == [x.genotypes for x in first.replicates[0].epochs]
    assert again.programs == first.programs
    epoch2 = experiment_dir / "world-0" / "epoch-0002.state"
    st = epoch2.stat()
    os.utime(epoch2, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
    with pytest.raises(CensusError, match="census refused"):
        read_experiment(experiment_dir, broken, cache)


def test_epochs_end_at_a_hole_or_a_file_cut_short(tmp_path: Path):
    texts = three_epochs()
    folder = write_experiment(tmp_path / "exp", [texts])
    world = folder / "world-0"
    (world / "epoch-0003.state").write_text(texts[3][:-200])  # not a whole world
    (world / "epoch-0005.state").write_text(texts[3])
    assert [p.name for p in epoch_files(Layout(folder), 0)] == [
        "epoch-0000.state", "epoch-0001.state", "epoch-0002.state"]


@pytest.mark.parametrize("make, message", [
    (lambda d: None, "not an experiment"),
    (lambda d: (d / "experiment.json").write_text("{nope"), "cannot be read"),
    (lambda d: (d / "experiment.json").write_text('{"format": 1}'), "cannot be read"),
])
def test_folders_that_are_not_experiments(tmp_path: Path, sabrel: Path, make, message):
    folder = tmp_path / "exp"
    folder.mkdir()
    make(folder)
    with pytest.raises(ExperimentError, match=message):
        read_experiment(folder, sabrel)


def test_a_broken_stats_table_is_refused(tmp_path: Path, sabrel: Path):
    folder = write_experiment(tmp_path / "exp", [three_epochs()[:1]])
    (folder / "world-0" / "stats.tsv").write_text("epoch\ttagged\n0\t0\n")
    with pytest.raises(ExperimentError, match="stats.tsv"):
        read_experiment(folder, sabrel)
