"""sabrel-plot on a folder with a damaged or missing epoch file: the file is
named, and the pictures show the epochs before it."""
from __future__ import annotations

import sys
from pathlib import Path

import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import MOV_I, molecule, sealed_state_text, write_experiment  # noqa: E402

from sabreltools.commands.plot import main  # noqa: E402
from sabreltools.plot.data import read_experiment  # noqa: E402

TAG = "5" * 32


def epochs(count: int) -> list[str]:
    """Epoch 0 empty, then a program of two cells that moves along."""
    return [sealed_state_text({})] + [sealed_state_text({
        10 + e: molecule(MOV_I, 0, 1, TAG), 11 + e: molecule(MOV_I, 0, 1, TAG)})
        for e in range(1, count)]


def damage(path: Path) -> None:
    """One digit of a Molecules line changed; the seal line left as it was."""
    text = path.read_text()
    i = text.index(f"{TAG} 0 1") - 3
    path.write_text(text[:i] + ("1" if text[i] == "0" else "0") + text[i + 1:])


@pytest.mark.parametrize("harm, says, shown", [
    (damage, "epoch-0002.state: is damaged (its Molecules section does not match its seal "
             "line (M(1))); the pictures show epochs 0-1 of world-0", 2),
    (Path.unlink, "epoch-0002.state: is missing; the pictures show epochs 0-1 of world-0", 2),
    (lambda p: p.write_text(p.read_text()[:-300]),
     "epoch-0002.state: is cut short (no final seal line); the pictures show epochs 0-1", 2),
])
def test_the_damaged_file_is_named_and_the_rest_drawn(tmp_path, sabrel, bin_dir, capsys,
                                                      harm, says, shown):
    folder = write_experiment(tmp_path / "exp", [epochs(4), epochs(4)], epochs=3)
    harm(folder / "world-0" / "epoch-0002.state")
    experiment = read_experiment(folder, sabrel)
    assert [len(r.epochs) for r in experiment.replicates] == [shown, 4]
    (problem,) = experiment.problems
    assert problem.startswith(f"{folder}/world-0/") and says in problem
    assert f"sabrel-evolve {folder} --verify tells what to do" in problem

    assert main([str(folder), "--bin", str(bin_dir)]) == 1
    out, err = capsys.readouterr()
    assert says in err and "report:" in out
    assert (folder / "report.html").is_file() and (folder / "plots" / "timeseries.png").is_file()
