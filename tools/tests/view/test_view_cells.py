"""The view's own reading of a world's cells: the quick path over a world
that matches its seals, and files/statefile.py for a line in another form
that sabrel also reads; both must give the cells worked out by hand."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

from sabreltools.files.sealed import read_sealed
from sabreltools.view.cells import read_cells

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "plot"))
from worlds import DAT_F, MOV_I, T1, T2, molecule, sealed_state_text  # noqa: E402

# Cells worked by hand: tags in the order T2, T1 as the cells come; a
# privilege of 5, 0xfe, and the largest sabrel holds (2**63 - 1); a qubit 1
# with no privilege.
LINES = {
    10: molecule(MOV_I, 0, 1, T2),
    11: molecule(MOV_I, 0, 1, T1, privilege=5),
    12: molecule(DAT_F, 0, 1, T2, privilege=2**63 - 1),
    600: molecule(DAT_F, 3, 0, T1, privilege=0xfe),
    601: molecule(MOV_I, 0, 2, T1).removesuffix(" 0") + " 1",
    4094: molecule(MOV_I, 1, 1, T1, privilege=2**63 - 1),
}
INDICES = [10, 11, 12, 600, 601, 4094]
TAGS = [T2, T1, T2, T1, T1, T1]
PRIVILEGE = {11: 5, 12: 2**63 - 1, 600: 0xfe, 4094: 2**63 - 1}
QUBITS = {601: 1}
FREE = 1234


def world(lines: dict[int, str], shown: dict[int, str] | None = None) -> bytes:
    """A world sealed over `lines`, holding `shown` (sabrel's reader digests
    the text it would write, not the text it read)."""
    text = sealed_state_text(lines, climate=(14, 2, 2, 2, 1, FREE))
    for index, line in (shown or {}).items():
        text = text.replace(f"\n{lines[index]}\n", f"\n{line}\n")
    return text.encode("ascii")


@pytest.mark.parametrize("shown, sound", [
    (None, True),
    # leading zeros and capitals in a value, and in the privilege
    ({600: molecule(DAT_F, 3, 0, T1).replace(" 3 0 0 0", " 03 0 00FE 0"),
      11: LINES[11].replace(" 5 0", " 05 0")}, False),
])
def test_the_cells_of_a_world_in_either_form(shown, sound, bin_dir: Path, tmp_path: Path):
    data = world(LINES, shown)
    path = tmp_path / "world.state"
    path.write_bytes(data)
    stats = subprocess.run([str(bin_dir / "sabrel-stats"), str(path)], capture_output=True)
    assert stats.returncode == 0, stats.stderr  # a world sabrel reads, in both forms
    sealed = read_sealed(data)
    assert sealed.sound is sound
    cells = read_cells(data, sealed, str(path))
    assert list(cells.indices) == INDICES
    assert [cells.tag_names[k] for k in cells.tags] == TAGS
    assert cells.tag_names == [T2, T1]
    assert cells.privilege == PRIVILEGE
    assert cells.qubits == QUBITS
    assert cells.free_pool == FREE


def test_an_empty_world():
    data = world({})
    cells = read_cells(data, read_sealed(data), "empty")
    assert (list(cells.indices), cells.tag_names, list(cells.tags), cells.privilege, cells.qubits,
            cells.free_pool) == ([], [], [], {}, {}, FREE)
