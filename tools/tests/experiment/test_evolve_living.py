"""Tables written before the living columns existed: a resume brings them up
to date from the saved epochs, and says nothing it cannot know."""
from __future__ import annotations

from pathlib import Path

from evolve_helpers import MARKER, SPENDER, copy_experiment, evolve, experiment_files

from sabreltools.files.tables import ABUNDANCE, LINEAGES, ORGANISMS

OLDER_WIDTH = {LINEAGES: 11, ORGANISMS: 6, ABUNDANCE: 3}  # columns before the living ones


def make_older(world: Path) -> None:
    """Rewrites a replicate's tables as the driver wrote them before the
    living columns: the header and every row cut to the older columns."""
    for table, width in OLDER_WIDTH.items():
        path = world / table.name
        lines = path.read_text().splitlines()
        path.write_text("".join("\t".join(line.split("\t")[:width]) + "\n" for line in lines))


def test_a_resume_writes_an_older_folders_tables_again_with_the_living_columns(
        bin_dir, tmp_path, reference):
    root = copy_experiment(reference[0], tmp_path)
    for r in (0, 1):
        make_older(root / f"world-{r}")
    # Read as they are, the older tables have no living counts, and none is guessed.
    older = LINEAGES.read(root / "world-0" / LINEAGES.name)
    assert older and all(row.living is None and row.bodies is None for row in older)
    result = evolve(bin_dir, root)
    assert result.returncode == 0, result.stderr
    assert experiment_files(root) == experiment_files(reference[0])


def test_an_epoch_not_kept_gets_its_living_counts_from_its_world_run_again(bin_dir, tmp_path):
    """Epoch 1 of 3 is not kept with --keep 2: the resume runs it again from
    epoch 0 (runs are exactly reproducible), so its rows get their living
    counts too, the same as the uninterrupted run's."""
    reference = tmp_path / "ref"
    result = evolve(bin_dir, reference, "--ancestor", SPENDER, "--ancestor", MARKER, "--epochs",
                    "3", "--free", "5000", "--replicates", "1", "--seed", "11", "--keep", "2")
    assert result.returncode == 0, result.stderr
    root = copy_experiment(reference, tmp_path / "copy")
    world = root / "world-0"
    make_older(world)
    result = evolve(bin_dir, root)
    assert result.returncode == 0, result.stderr
    assert "written again with the living columns" in result.stderr
    for table in OLDER_WIDTH:
        assert (world / table.name).read_text() == (reference / "world-0" / table.name).read_text()


def test_verify_finds_an_older_folder_sound(bin_dir, tmp_path, reference):
    """Columns a table was written without are not recorded, not wrong; a
    value that is there is still checked."""
    root = copy_experiment(reference[0], tmp_path)
    make_older(root / "world-0")
    checked = evolve(bin_dir, root, "--verify")
    assert checked.returncode == 0 and "is sound" in checked.stdout, checked.stdout
    path = root / "world-0" / ORGANISMS.name
    lines = path.read_text().split("\n")
    fields = lines[2].split("\t")
    fields[2] = str(int(fields[2]) + 1)  # epoch 1's organisms
    lines[2] = "\t".join(fields)
    path.write_text("\n".join(lines))
    checked = evolve(bin_dir, root, "--verify")
    assert checked.returncode == 1
    assert "organisms.tsv: line 3, a row of epoch 1, does not match epoch-0001.state: organisms " \
           "is" in checked.stdout
