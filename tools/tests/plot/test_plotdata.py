"""What sabrel-plot reads from an experiment folder, checked on the
two-replicate experiment worked by hand in tests/fixtures/plot/worlds.py
(the census is taken by sabrel)."""
from __future__ import annotations

import json
import os
import shutil
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import P, Q, R, S, sealed_state_text, two_replicate_worlds, write_experiment, write_two_replicates  # noqa: E402

from sabreltools.files.folder import ExperimentError, Layout  # noqa: E402
from sabreltools.plot.abundance import abundance_table, leading_genotypes  # noqa: E402
from sabreltools.plot.data import ExperimentReader, choose_shown, read_experiment, sample_epochs  # noqa: E402
from sabreltools.files.epochs import epoch_files  # noqa: E402
from sabreltools.plot.worlds import count_programs  # noqa: E402


@pytest.fixture
def experiment_dir(tmp_path: Path) -> Path:
    return write_two_replicates(tmp_path / "exp")


def test_epoch_figures_of_a_hand_worked_experiment(experiment_dir: Path, sabrel: Path):
    e = read_experiment(experiment_dir, sabrel)
    r0, r1 = e.replicates
    assert [r0.programs, r1.programs] == [{1: 3, 2: 4, 3: 4}, {1: 2, 2: 7}]
    assert r0.genotypes == {1: {P: 2, Q: 1}, 2: {P: 1, R: 3}, 3: {R: 2, Q: 1, S: 1}}
    assert r1.genotypes == {1: {P: 1, Q: 1}, 2: {R: 4, Q: 1, S: 2}}
    assert [r0.last_epoch, r1.last_epoch, e.last_epoch] == [3, 2, 3]
    assert e.shown == [0, 1] and e.warnings == []


def test_abundance_table_of_a_hand_worked_experiment(experiment_dir: Path, sabrel: Path):
    e = read_experiment(experiment_dir, sabrel)
    r0, r1 = e.replicates
    leading = leading_genotypes([*r0.genotypes.values(), *r1.genotypes.values()], n=2)
    assert leading == [R, S]  # peaks R 4, then P and S 2: S's digest is smaller
    assert sorted([P, S])[0] == S
    table = abundance_table(r1.genotypes, leading)
    assert table.epochs == [1, 2]
    assert table.counts.tolist() == [[0, 4], [0, 2], [2, 1]]  # R, S, all others


def test_leading_genotypes_break_ties_by_digest():
    worlds = [{"b": 2, "c": 5}, {"a": 2, "d": 1}, {"e": 6}]
    assert leading_genotypes(worlds, n=3) == ["e", "c", "a"]
    epochs = dict(enumerate(worlds, 1))
    assert abundance_table(epochs, ["e", "c", "a"]).counts.tolist() == [
        [0, 0, 6], [5, 0, 0], [0, 2, 0], [2, 1, 0]]
    assert np.array_equal(abundance_table(epochs, []).other, [7, 3, 6])


@pytest.mark.parametrize("epochs, most, sample", [
    ([1, 2, 3], 5, [1, 2, 3]),
    (list(range(1, 11)), 4, [1, 4, 7, 10]),
    (list(range(1, 501)), 120, None),
])
def test_sampled_epochs_spread_evenly_first_and_last(epochs, most, sample):
    got = sample_epochs(epochs, most)
    if sample is not None:
        assert got == sample
    assert got[0] == epochs[0] and got[-1] == epochs[-1] and len(got) == min(most, len(epochs))
    gaps = [b - a for a, b in zip(got, got[1:])]
    assert max(gaps) - min(gaps) <= 1


def test_shown_replicates(capsys):
    assert choose_shown([0, 1, 2, 3, 5], None) == [0, 1, 2]
    assert choose_shown([0, 1, 2, 3, 5], [5, 0, 5]) == [5, 0]
    with pytest.raises(ExperimentError, match=r"no replicate 4, 9 .*present: 0–3, 5"):
        choose_shown([0, 1, 2, 3, 5], [4, 1, 9])
    assert choose_shown(list(range(20)), None, [4, 7]) == [4, 7]  # those with an epoch first
    with pytest.raises(ExperimentError, match="names 13 replicates; at most 12"):
        choose_shown(list(range(20)), list(range(13)))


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
    assert [r.genotypes for r in again.replicates] == [r.genotypes for r in first.replicates]
    assert [r.programs for r in again.replicates] == [r.programs for r in first.replicates]
    epoch2 = experiment_dir / "world-0" / "epoch-0002.state"
    st = epoch2.stat()
    os.utime(epoch2, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
    changed = read_experiment(experiment_dir, broken, cache)  # that census fails: left out
    assert sorted(changed.replicates[0].genotypes) == [1, 3]
    assert "epoch-0002.state: no census" in changed.warnings[0] and "census refused" in changed.warnings[0]


def test_the_cache_keeps_figures_not_programs(tmp_path: Path, sabrel: Path):
    """Per epoch a count and, for sampled epochs, the genotype counts; program
    text only of the genotypes a picture names."""
    folder = write_two_replicates(tmp_path / "exp")
    cache = folder / "plots" / "cache.json"
    reader = ExperimentReader(folder, sabrel, cache)
    experiment = reader.read()
    assert reader.program_texts(experiment, [R]) == {R: ["MOV.I$0$2"]}
    reader.save()
    kept = json.loads(cache.read_text())
    assert kept["programs"]["world-1/epoch-0002.state"][2] == 7
    assert kept["genotypes"]["world-1/epoch-0002.state"]["counts"] == {R: 4, Q: 1, S: 2}
    assert kept["programs_text"] == {R: ["MOV.I$0$2"]}


def test_programs_counted_as_the_census_counts_them(tmp_path: Path, sabrel: Path):
    """Runs of non-blank cells: one starting at cell 0, one ending at the last
    cell, neighbours that touch."""
    from worlds import DAT_F, molecule

    cells = {0: molecule(DAT_F, 0, 1, "3" * 32), 1: molecule(DAT_F, 0, 1, "3" * 32),
             5: molecule(DAT_F, 0, 1, "3" * 32), 16383: molecule(DAT_F, 0, 1, "3" * 32)}
    path = tmp_path / "w.state"
    path.write_text(sealed_state_text(cells))
    assert count_programs(path) == 3


def test_epoch_files_with_holes_and_compressed_ones(tmp_path: Path):
    import zstandard

    texts = two_replicate_worlds()[0]
    folder = write_experiment(tmp_path / "exp", [texts])
    world = folder / "world-0"
    for e in (0, 1):
        path = world / f"epoch-{e:04d}.state"
        (world / f"epoch-{e:04d}.state.zst").write_bytes(zstandard.ZstdCompressor().compress(path.read_bytes()))
        if e == 0:
            path.unlink()
    (world / "epoch-0002.state").unlink()
    (world / "epoch-0007.state").write_text(texts[3])
    (world / "epoch-7.state").write_text(texts[3])  # not a name sabrel-evolve gives
    found = epoch_files(Layout(folder), 0)
    assert {e: p.name for e, p in found.items()} == {
        0: "epoch-0000.state.zst", 1: "epoch-0001.state", 3: "epoch-0003.state", 7: "epoch-0007.state"}
    assert count_programs(found[0]) == 0 and count_programs(world / "epoch-0001.state.zst") == 3


@pytest.mark.parametrize("damage, why, census", [
    (lambda t: t[:-200], "does not end with the seal line", [1, 3]),
    # sabrel's census takes this line for a blank cell; the count does not.
    (lambda t: t.replace("\nM\n", "\nL\n", 1), "cell 0: not a Molecules line: 'L'", [1, 2, 3]),
])
def test_a_damaged_epoch_is_left_out_with_a_warning(tmp_path: Path, sabrel: Path, damage, why, census):
    folder = write_two_replicates(tmp_path / "exp")
    bad = folder / "world-0" / "epoch-0002.state"
    bad.write_text(damage(bad.read_text()))
    e = read_experiment(folder, sabrel)
    assert e.replicates[0].programs == {1: 3, 3: 4} and sorted(e.replicates[0].genotypes) == census
    assert len(e.warnings) == 1 + (census == [1, 3])  # the count, and the census when it failed
    assert f"{bad} is damaged" in e.warnings[0] and why in e.warnings[0]
    assert "sabrel-evolve" in e.warnings[0]


@pytest.mark.parametrize("make, message", [
    (lambda d: None, "not an experiment"),
    (lambda d: (d / "experiment.json").write_text("{nope"), "cannot be read"),
    (lambda d: (d / "experiment.json").write_text('{"format": 1}'), "no \"ancestors\""),
    (lambda d: (d / "experiment.json").write_text('{"format": 3}'), "format 3 is not one"),
    (lambda d: (d / "experiment.json").mkdir(), "is a folder"),
])
def test_folders_that_are_not_experiments(tmp_path: Path, sabrel: Path, make, message):
    folder = tmp_path / "exp"
    folder.mkdir()
    make(folder)
    with pytest.raises(ExperimentError, match=message):
        read_experiment(folder, sabrel)


@pytest.mark.parametrize("key, value, message", [
    ("replicates", 100_000, "declares 100,000 replicates, more than the 1,000 any experiment may have"),
    ("epochs", 10**9, "declares 1,000,000,000 epochs"),
])
def test_an_absurd_size_is_refused_at_once(tmp_path: Path, sabrel: Path, key, value, message):
    folder = write_two_replicates(tmp_path / "exp")
    data = json.loads((folder / "experiment.json").read_text())
    data[key] = value
    (folder / "experiment.json").write_text(json.dumps(data))
    with pytest.raises(ExperimentError, match=message):
        read_experiment(folder, sabrel)


def test_only_the_replicates_on_disk_are_read(tmp_path: Path, sabrel: Path):
    folder = write_two_replicates(tmp_path / "exp")
    data = json.loads((folder / "experiment.json").read_text())
    data["replicates"] = 900
    (folder / "experiment.json").write_text(json.dumps(data))
    (folder / "world-0900").mkdir()  # beyond the declared count, and not a name given
    e = read_experiment(folder, sabrel)
    assert [r.number for r in e.replicates] == [0, 1] and e.settings.replicates == 900


def test_a_broken_stats_table_leaves_its_replicate_out(tmp_path: Path, sabrel: Path):
    folder = write_two_replicates(tmp_path / "exp")
    (folder / "world-1" / "stats.tsv").write_text("epoch\ttagged\n0\t0\n")
    e = read_experiment(folder, sabrel)
    assert e.replicates[1].stats == [] and len(e.replicates[0].stats) == 4
    assert "world-1/stats.tsv" in e.warnings[0] and "left out of the time series" in e.warnings[0]


def test_the_tags_of_the_warriors_a_run_loaded(tmp_path: Path):
    """One seal line per warrior when each has a tag of its own; a packed file too."""
    import zstandard

    a, b = "a" * 32, "b" * 32
    header = f'$\n;ZAV\n;I "A" (length 1)\nI DAT.F\n;MD5 {a} I\n;I "B" (length 1)\nI DAT.F\n;MD5 {b} I\n'
    plain = tmp_path / "epoch-0001.state"
    plain.write_text(sealed_state_text({}, header=header))
    packed = tmp_path / "epoch-0001.state.zst"
    packed.write_bytes(zstandard.ZstdCompressor().compress(plain.read_bytes()))
    from sabreltools.plot.worlds import load_world

    assert load_world(plain).listing_tags == load_world(packed).listing_tags == (a, b)
    plain.write_text(sealed_state_text({}))
    assert load_world(plain).listing_tags == ()


def test_a_program_count_is_taken_again_when_its_file_changed(tmp_path: Path, sabrel: Path):
    """The cache keys each count by the file's size and time: a file written
    again (here with another replicate's world) is counted again."""
    folder = write_two_replicates(tmp_path / "exp")
    cache = folder / "plots" / "cache.json"
    first = read_experiment(folder, sabrel, cache)
    mine, other = folder / "world-0" / "epoch-0002.state", folder / "world-1" / "epoch-0002.state"
    assert count_programs(mine) != count_programs(other)
    shutil.copy(other, mine)
    again = read_experiment(folder, sabrel, cache)
    assert again.replicates[0].programs != first.replicates[0].programs
    assert again.replicates[0].programs[2] == count_programs(other)
