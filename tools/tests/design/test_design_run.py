"""sabrel-evolve PARENT --design FILE with the real programs: each treatment an
ordinary experiment (the same bytes as the experiment run alone), the seeds
apart, the comparison made, and a design resumed, verified, extended and
refused as an experiment is."""
from __future__ import annotations

from pathlib import Path

from compare_helpers import read_tsv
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


def test_design_command_lines_refused(bin_dir, tmp_path):
    parent = tmp_path / "design"
    good = design_file(tmp_path, "d.toml")
    (tmp_path / "busy").mkdir()
    (tmp_path / "busy" / "notes.txt").write_text("mine")
    for argv, words in (
            ([parent, "--design", good, "--epochs", "5"], "--epochs: a design's settings"),
            ([parent, "--design", good, "--verify"], "leave out --design"),
            ([tmp_path / "busy", "--design", good], "is not empty (it holds notes.txt)"),
            ([parent, "--design", tmp_path / "none.toml"], "none.toml: no such file"),
            ([parent, "--design", good, "--wait"], "--wait: only with --executor slurm")):
        result = evolve(bin_dir, *argv)
        assert result.returncode == 2, (argv, result.stderr)
        assert words in result.stderr and "Traceback" not in result.stderr
    assert not parent.exists()
