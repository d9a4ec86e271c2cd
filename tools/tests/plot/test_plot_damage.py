"""sabrel-plot on a folder with a damaged or missing epoch file: the file is
named with what to do, the pictures and the report show the rest, and the
status says that something was left out."""
from __future__ import annotations

import sys
from pathlib import Path

import pytest
from conftest import TOOLS

sys.path.insert(0, str(TOOLS / "tests/fixtures/plot"))
from worlds import write_two_replicates  # noqa: E402

from sabreltools.commands.plot import main  # noqa: E402


def flip_a_digit(path: Path) -> None:
    """One digit of a Molecules line changed; the seal line left as it was."""
    text = path.read_text()
    i = text.index("\nM ") + 5
    path.write_text(text[:i] + ("1" if text[i] == "0" else "0") + text[i + 1:])


@pytest.mark.parametrize("harm, says", [
    (flip_a_digit, "epoch-0002.state: no census (census of"),
    (Path.unlink, "epoch-0002.state is missing, though later epochs are there; its world is "
                  "left out."),
    (lambda p: p.write_text(p.read_text()[:-300]),
     "epoch-0002.state is damaged (not a whole saved world: it does not end with the seal line "
     "of its cells (cut short?)); it was left out."),
])
def test_the_damaged_file_is_named_and_the_rest_drawn(tmp_path, bin_dir, capsys, harm, says):
    folder = write_two_replicates(tmp_path / "exp")
    bad = folder / "world-0" / "epoch-0002.state"
    harm(bad)
    assert main([str(folder), "--bin", str(bin_dir)]) == 1
    out, err = capsys.readouterr()
    assert f"sabrel-plot: warning: {bad}" in err and says in err
    assert "report:" in out
    assert (folder / "report.html").is_file() and (folder / "plots" / "timeseries.png").is_file()
    assert "Files left out" in (folder / "report.html").read_text()
