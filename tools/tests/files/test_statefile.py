from __future__ import annotations

import subprocess
from pathlib import Path

import pytest
from conftest import ROOT

from sabreltools.files.statefile import (
    CellPlace,
    Climate,
    StateFileError,
    cell_place,
    ends_with_final_seal,
    parse_molecule,
    read_world,
)

TAG_A = "0123456789abcdef0123456789abcdef"
TAG_B = "fedcba9876543210fedcba9876543210"


@pytest.mark.parametrize(
    "grid, index, place",
    [
        ((2, 2, 2), 0x1234, CellPlace(1, 0, 2, 0x34)),
        ((2, 2, 2), 16383, CellPlace(3, 3, 3, 255)),
        ((2, 2, 2), 0, CellPlace(0, 0, 0, 0)),
        # flat 8 x 8 world: core 0x12 = 18 is x 2, y 2
        ((3, 3, 0), 0x1234, CellPlace(2, 2, 0, 0x34)),
        # one core of all cells
        ((0, 0, 0), 0x1234, CellPlace(0, 0, 0, 0x1234)),
    ],
)
def test_cell_place(grid, index, place):
    climate = Climate(14, *grid, 1, 0)
    assert cell_place(index, climate) == place


def test_molecule_fields():
    # MOV.I (0x0018), modes $ and @, aValue 0xfe, bValue 5, privilege -1, qubit 1
    m = parse_molecule(7, f"M 00180102{TAG_A} fe 5 ffffffffffffffff 1")
    assert (m.index, m.instruction, m.a_mode, m.b_mode) == (7, 0x18, 1, 2)
    assert (m.tag, m.a_value, m.b_value, m.privilege, m.qubit) == (TAG_A, 254, 5, -1, 1)


@pytest.mark.parametrize(
    "line", ["M ", f"M 0018010{TAG_A} 0 0 0 0", f"M 00180102{TAG_A} 0 0 0", f"M 00180102{TAG_A} x 0 0 0"]
)
def test_bad_molecule_is_refused(line):
    with pytest.raises(StateFileError):
        parse_molecule(3, line)


def test_world_parts(make_state):
    path = make_state(
        {
            65: f"M 0c140101{TAG_A} 0 0 2a 0",
            66: f"M 00180101{TAG_B} 0 1 0 0",
            16000: f"M 0d000101{TAG_A} ff 0 0 0",
        },
        climate=(14, 3, 3, 0, 1, 1234),
        header=f"$\n;ZAV\n;MD5 {'1' * 32} C(0)\n;I \"x\"\nI MOV.I $0, $1 B\n;MD5 {TAG_B} I\n",
    )
    world = read_world(path)
    assert world.climate == Climate(14, 3, 3, 0, 1, 1234)
    assert world.climate.core_count == 64 and world.climate.core_size == 256
    assert [m.index for m in world.molecules] == [65, 66, 16000]
    assert world.molecules[0].privilege == 42
    assert world.listing_tag == TAG_B
    assert world.seed is None
    assert world.core_of(16000) == 62


def test_real_saved_worlds(genesis, tmp_path):
    fertile = ROOT / "tests/fixtures/cli/fertile.state"
    world = read_world(fertile)
    m_lines = [l for l in fertile.read_text().splitlines() if l.startswith("M ")]
    assert len(world.molecules) == len(m_lines)
    assert world.climate.F == 20000 and world.seed == 5

    new = tmp_path / "new.state"
    new.write_bytes(
        subprocess.run([genesis, "--free", "99", "--seed", "4", "--grid", "1,2,3"],
                       check=True, capture_output=True).stdout
    )
    world = read_world(new)
    assert world.climate == Climate(14, 1, 2, 3, 1, 99)
    assert world.molecules == () and world.seed == 4 and world.listing_tag is None
    assert ends_with_final_seal(new)


@pytest.mark.parametrize("cut", [0, 100, 16000, -1])
def test_cut_short_worlds(make_state, tmp_path, cut):
    text = make_state({}).read_text()
    lines = text.splitlines(keepends=True)
    path = tmp_path / "cut.state"
    path.write_text("".join(lines[:cut]) if cut >= 0 else text[:-3])
    if cut != -1:
        with pytest.raises(StateFileError):
            read_world(path)
    assert not ends_with_final_seal(path)


def test_missing_file(tmp_path: Path):
    with pytest.raises(StateFileError, match="nothing.state: no such file"):
        read_world(tmp_path / "nothing.state")
    assert not ends_with_final_seal(tmp_path / "nothing.state")
