"""sabrel-evolve's refusals: every bad argument, file or folder is refused up
front with a message and status 2, and nothing is started."""
from __future__ import annotations

import fcntl
import os
import shutil

import pytest
from evolve_helpers import FIXTURES, MARKER, evolve

from sabreltools.files.folder import Ancestor, Layout, Settings, save_settings
from sabreltools.experiment.start import sha256_of

GOOD = ["--ancestor", str(MARKER), "--epochs", "1", "--free", "5000", "--replicates", "1"]


@pytest.mark.parametrize("args, message", [
    (["--grid", "2,2"], "three whole numbers X,Y,Z"),
    (["--grid", "4,4,4"], "X+Y+Z must be at most 11"),
    (["--epochs", "0"], "--epochs: must be a whole number from 1"),
    (["--epochs", "-3"], "--epochs: must be a whole number from 1"),
    (["--free", "-1"], "--free: must be a whole number from 0"),
    (["--seed", "0"], "--seed: must be a whole number from 1 to 2147483647"),
    (["--replicates", "two"], "--replicates: must be a whole number"),
    (["--jobs", "0"], "--jobs: must be a whole number from 1"),
    (["--reintroduce", "1.5"], "--reintroduce: must be a whole number"),
    (["--free", "1024"], "not above the reserve of 1024"),
    (["--free", "4000", "--grid", "1,1,3"], "not above the reserve of 4096"),
    (["--seed", "2147483647", "--replicates", "2"], "S to S+R-1 must be at most"),
    (["--ancestor", "no-such.red"], "--ancestor no-such.red: no such file"),
    (["--ancestor", str(FIXTURES)], "not a file"),
    # The broken one of several is named by the user's own path.
    (["--ancestor", str(FIXTURES / "broken.red")],
     f"--ancestor {FIXTURES / 'broken.red'} cannot be used: sabrel exited with status 3:\n"
     "Error in line 6"),
    (["--ancestor", str(MARKER), "--ancestor", str(FIXTURES / "marker-again.red")],
     "have the same instructions"),
    (["--ancestor", str(FIXTURES / "notes.red")], "notes.red: holds no instructions"),
    (["--ancestor", str(MARKER)] * 37, "a run takes at most 36"),
    (["--replicates", "100000"], "must be at most 1000, not 100000 (each replicate is a world"),
    (["--keep", "0"], "--keep: must be a whole number from 1"),
    (["--epoch", "3"], "unrecognized arguments: --epoch 3"),
])
def test_bad_arguments_are_refused_before_anything_starts(bin_dir, tmp_path, args, message):
    result = evolve(bin_dir, tmp_path / "exp", *GOOD, *args)
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "exp").exists()


def test_folders_that_cannot_hold_an_experiment(bin_dir, tmp_path):
    a_file = tmp_path / "file"
    a_file.write_text("x")
    busy = tmp_path / "busy"
    busy.mkdir()
    (busy / "notes.txt").write_text("mine")
    for folder, args, message in [
        (a_file, GOOD, "exists and is not a folder"),
        (busy, GOOD, "is not an experiment (no experiment.json) and is not empty"),
        (tmp_path / "new", [], "to start one, name its ancestors with --ancestor FILE"),
        (tmp_path / "new", ["--task-replicate", "0"], "is not an experiment"),
        (tmp_path / "new", ["--task-finish"], "is not an experiment"),
        (tmp_path / "typo" / "exp", GOOD, f"{tmp_path / 'typo'} does not exist"),
    ]:
        result = evolve(bin_dir, folder, *args)
        assert (result.returncode, message in result.stderr) == (2, True), result.stderr
    assert (busy / "notes.txt").read_text() == "mine"
    assert not (tmp_path / "new").exists() and not (tmp_path / "typo").exists()


def test_missing_programs_are_named(tmp_path):
    result = evolve(tmp_path / "nothing-here", tmp_path / "exp", *GOOD)
    assert result.returncode == 2
    assert "no runnable sabrel, sabrel-genesis, sabrel-introduce, sabrel-stats" in result.stderr


@pytest.fixture
def stored(tmp_path) -> Layout:
    """An experiment as a start leaves it, before any epoch has run."""
    layout = Layout(tmp_path / "exp")
    layout.ancestors.mkdir(parents=True)
    shutil.copy(MARKER, layout.ancestors / "marker.red")
    save_settings(layout, Settings(
        ancestors=(Ancestor("marker.red", sha256_of(MARKER), str(MARKER),
                            "98f163f9199b945f3c5d87b3cdce1744"),), epochs=3,
        free=5000, seed=11, replicates=2, grid=(2, 2, 2), reintroduce=0))
    return layout


def test_a_resume_with_other_settings_is_refused(bin_dir, stored, tmp_path):
    other = tmp_path / "other.red"
    other.write_text(MARKER.read_text() + "; changed\n")
    for args, message in [
        (["--epochs", "4"], "was started with --epochs 3, not 4"),
        (["--seed", "12", "--grid", "2,2,1"],
         "was started with --seed 11, not 12; and with --grid 2,2,2, not 2,2,1"),
        (["--ancestor", str(other)], "--ancestor marker.red (sha256 565751d87203...), not "
                                     "--ancestor other.red"),
        (["--task-replicate", "2"], "--task-replicate 2: the experiment has replicates 0 to 1"),
    ]:
        result = evolve(bin_dir, stored.root, *args)
        assert (result.returncode, message in result.stderr) == (2, True), result.stderr
    assert not stored.world(0).exists()


def test_changed_ancestor_copy_and_damaged_settings_are_refused(bin_dir, stored):
    copy = stored.ancestors / "marker.red"
    copy.write_text(copy.read_text() + "; edited\n")
    result = evolve(bin_dir, stored.root)
    assert result.returncode == 2
    assert "marker.red: was changed since the experiment started. Copy the original back" \
        in result.stderr
    stored.settings.write_text("{")
    result = evolve(bin_dir, stored.root)
    assert result.returncode == 2
    assert "experiment.json cannot be read" in result.stderr


def test_a_second_driver_on_the_same_folder_is_refused(bin_dir, stored):
    fd = os.open(stored.lock, os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(fd, fcntl.LOCK_SH)  # as a cluster task holds it
        for args in ([], ["--task-finish"]):
            result = evolve(bin_dir, stored.root, *args)
            assert result.returncode == 2
            assert "is in use by another sabrel-evolve" in result.stderr
    finally:
        os.close(fd)
    assert not stored.world(0).exists()
    # A cluster task of the same replicate: the other replicates may run, not this one.
    stored.world(0).mkdir()
    fd = os.open(stored.replicate_lock(0), os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        result = evolve(bin_dir, stored.root, "--task-replicate", "0")
        assert result.returncode == 1
        assert "world-0 failed: world-0 is in use by another sabrel-evolve" in result.stderr
    finally:
        os.close(fd)
    assert os.listdir(stored.world(0)) == [".lock"]


def test_finish_names_the_incomplete_replicates(bin_dir, stored):
    result = evolve(bin_dir, stored.root, "--task-finish")
    assert result.returncode == 1
    assert "not complete: world-0, world-1" in result.stderr
    assert not stored.final_meta.exists() and not stored.census.exists()


@pytest.mark.parametrize("args, message", [
    (["--epochs", "3"], "--verify checks the folder as it is: leave out --epochs"),
    (["--ancestor", str(MARKER), "--seed", "11"], "leave out --seed, --ancestor"),
    (["--wait"], "leave out --wait"),
    (["--task-finish"], "not allowed with argument --verify"),
])
def test_verify_takes_the_folder_as_it_is(bin_dir, stored, args, message):
    result = evolve(bin_dir, stored.root, "--verify", *args)
    assert result.returncode == 2
    assert message in result.stderr


def test_verify_needs_an_experiment_and_its_lock(bin_dir, stored, tmp_path):
    result = evolve(bin_dir, tmp_path / "nothing", "--verify")
    assert (result.returncode, "is not an experiment" in result.stderr) == (2, True)
    fd = os.open(stored.lock, os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(fd, fcntl.LOCK_SH)  # as a running cluster task holds it
        result = evolve(bin_dir, stored.root, "--verify")
        assert (result.returncode, "is in use by another sabrel-evolve" in result.stderr) == (
            2, True)
    finally:
        os.close(fd)
    result = evolve(bin_dir, stored.root, "--verify")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "world-0: no epoch yet: sound" in result.stdout
    assert "is sound (not complete yet)" in result.stdout


def test_help_shows_the_defaults(bin_dir, tmp_path):
    result = evolve(bin_dir, "--help")
    assert result.returncode == 0
    for text in ("[100]", "[200000]", "[4]", "[2,2,2]", "[0: never]", "the time of day"):
        assert text in result.stdout

