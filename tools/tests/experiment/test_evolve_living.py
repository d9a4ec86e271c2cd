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


def test_an_epoch_not_kept_keeps_its_living_counts_unrecorded(bin_dir, tmp_path):
    # Epoch 1 of 3 is not kept with --keep 2: its rows cannot be computed again.
    reference = tmp_path / "ref"
    result = evolve(bin_dir, reference, "--ancestor", SPENDER, "--ancestor", MARKER, "--epochs",
                    "3", "--free", "5000", "--replicates", "1", "--seed", "11", "--keep", "2")
    assert result.returncode == 0, result.stderr
    root = copy_experiment(reference, tmp_path / "copy")
    world = root / "world-0"
    make_older(world)
    result = evolve(bin_dir, root)
    assert result.returncode == 0, result.stderr
    for table in OLDER_WIDTH:
        want = table.read(reference / "world-0" / table.name)
        got = table.read(world / table.name)
        assert [row for row in got if table.epoch_of(row) != 1] == \
            [row for row in want if table.epoch_of(row) != 1]
        assert [table.format(row) for row in got if table.epoch_of(row) == 1] == [
            "\t".join(table.format(row).split("\t")[:OLDER_WIDTH[table]]
                      + ["-"] * (len(table.fields) - OLDER_WIDTH[table])) + "\n"
            for row in want if table.epoch_of(row) == 1]
