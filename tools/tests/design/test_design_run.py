"""sabrel-evolve PARENT --design FILE with the real programs: each treatment an
ordinary experiment (the same bytes as the experiment run alone), the seeds
apart, the comparison made, and a design resumed, verified, extended and
refused as an experiment is."""
from __future__ import annotations

from pathlib import Path

import shutil

import pytest

from badinput import Bad, refused
from compare_helpers import read_tsv
from evolve_helpers import EVOLVE as EVOLVE_SCRIPT
from evolve_helpers import MARKER, SPENDER, evolve, experiment_files

# Treatment "a" has the settings of evolve_helpers.SMALL (the reference
# experiment): seed 11, free 5000, 2 replicates x 3 epochs, the ancestors
# again in epoch 3. Treatment "b" differs in its free pool; its seeds start
# 1000 higher.
DESIGN = f"""ancestors = ["{SPENDER}", "{MARKER}"]
epochs = {{epochs}}
replicates = 2
seed = 11
reintroduce = 2

[[treatment]]
name = "a"
free = 5000

[[treatment]]
name = "b"
free = {{free_b}}
"""


def design_file(folder: Path, name: str, epochs: int = 3, free_b: int = 6000) -> Path:
    path = folder / name
    path.write_text(DESIGN.format(epochs=epochs, free_b=free_b))
    return path


def test_a_design_runs_resumes_and_is_verified(bin_dir, tmp_path, reference):
    parent = tmp_path / "design"
    result = evolve(bin_dir, parent, "--design", design_file(tmp_path, "d.toml"), "--jobs", "2")
    assert result.returncode == 0, result.stderr
    # Each treatment is an ordinary experiment: "a" is, byte for byte, the
    # reference experiment run on its own.
    ref_root, _ = reference
    assert experiment_files(parent / "a") == experiment_files(ref_root)
    assert '"seed": 1011' in (parent / "b" / "experiment.json").read_text()
    assert (parent / "design.toml").read_text() == (tmp_path / "d.toml").read_text()
    # Then the comparison, said at the end.
    rows = read_tsv(parent / "comparison" / "comparison.tsv")
    assert {(r["treatment_a"], r["treatment_b"], r["epoch"]) for r in rows} == {("a", "b", "3")}
    assert "Differ in free: a: 5000; b: 6000" in result.stdout
    assert f"Report: {parent}/comparison/report.html" in result.stdout
    # Verifiable as a whole and treatment by treatment.
    for folder in (parent, parent / "b"):
        checked = evolve(bin_dir, folder, "--verify")
        assert checked.returncode == 0, checked.stdout + checked.stderr
    # Run again without the file: nothing left to run, nothing changed.
    before = experiment_files(parent)
    again = evolve(bin_dir, parent)
    assert again.returncode == 0, again.stderr
    assert experiment_files(parent) == before


def test_a_design_is_extended_and_changes_are_refused(bin_dir, tmp_path):
    parent = tmp_path / "design"
    assert evolve(bin_dir, parent, "--design", design_file(tmp_path, "d.toml")).returncode == 0
    longer = design_file(tmp_path, "longer.toml", epochs=4)
    refused = evolve(bin_dir, parent, "--design", longer)
    assert refused.returncode == 2
    assert "a: epochs 3, not 4 (add --extend to raise it)" in refused.stderr
    other = evolve(bin_dir, parent, "--design", design_file(tmp_path, "o.toml", free_b=7000))
    assert other.returncode == 2 and "b: free 6000, not 7000" in other.stderr
    grown = evolve(bin_dir, parent, "--design", longer, "--extend")
    assert grown.returncode == 0, grown.stderr
    for name in ("a", "b"):
        assert '"epochs": 4' in (parent / name / "experiment.json").read_text()
        assert (parent / name / "world-1" / "epoch-0004.state").exists()
    assert {r["epoch"] for r in read_tsv(parent / "comparison" / "comparison.tsv")} == {"4"}


EVOLVE = ["/usr/bin/python3", "{evolve}"]
REFUSALS = [
    Bad("a setting beside --design", EVOLVE + ["{dir}/design", "--design", "{good}", "--epochs",
                                               "5", "--bin", "{bin}"], 2,
        ["--epochs: a design's settings come from its design file"]),
    Bad("--verify with --design", EVOLVE + ["{dir}/design", "--design", "{good}", "--verify"], 2,
        ["leave out --design"]),
    Bad("a folder holding other things", EVOLVE + ["{dir}/busy", "--design", "{good}", "--bin",
                                                   "{bin}"], 2,
        ["is not empty (it holds notes.txt)"]),
    Bad("an experiment folder", EVOLVE + ["{exp}", "--design", "{good}", "--bin", "{bin}"], 2,
        ["is an experiment folder: a design needs a folder of its own"]),
    Bad("no design file", EVOLVE + ["{dir}/design", "--design", "{dir}/none.toml"], 2,
        ["none.toml: no such file"]),
    Bad("a bad design file", EVOLVE + ["{dir}/design", "--design", "{bad}"], 2,
        ["bad.toml: line 2: epochs must be a whole number"]),
    Bad("a Slurm option here", EVOLVE + ["{dir}/design", "--design", "{good}", "--wait"], 2,
        ["--wait: only with --executor slurm"]),
    Bad("--extend of nothing", EVOLVE + ["{dir}/design", "--design", "{good}", "--extend"], 2,
        ["holds no design yet"]),
]


@pytest.mark.parametrize("case", REFUSALS, ids=str)
def test_design_command_lines_refused(bin_dir, tmp_path, reference, case):
    (tmp_path / "busy").mkdir()
    (tmp_path / "busy" / "notes.txt").write_text("mine")
    (tmp_path / "bad.toml").write_text(f'ancestors = ["{SPENDER}"]\nepochs = "x"\n')
    refused(case, {"evolve": EVOLVE_SCRIPT, "dir": tmp_path, "bin": bin_dir, "exp": reference[0],
                   "good": design_file(tmp_path, "d.toml"), "bad": tmp_path / "bad.toml"},
            watched=[tmp_path, reference[0]])
    assert not (tmp_path / "design").exists()


def test_an_experiment_started_alone_is_taken_in_only_with_the_same_ancestors(
        bin_dir, tmp_path, reference):
    parent = tmp_path / "design"
    parent.mkdir()
    shutil.copytree(reference[0], parent / "a")
    swapped = tmp_path / "swapped.toml"
    swapped.write_text(design_file(tmp_path, "d.toml").read_text().replace(
        f'["{SPENDER}", "{MARKER}"]', f'["{MARKER}", "{SPENDER}"]'))
    result = evolve(bin_dir, parent, "--design", swapped)
    assert result.returncode == 2
    assert "holds an experiment of other ancestors" in result.stderr
    assert not (parent / "b").exists()
    taken = evolve(bin_dir, parent, "--design", tmp_path / "d.toml")
    assert taken.returncode == 0, taken.stderr
    assert experiment_files(parent / "a") == experiment_files(reference[0])
