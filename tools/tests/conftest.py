"""Shared fixtures: where the built programs are, and small saved worlds."""
from __future__ import annotations

import os
import shutil
import sys
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parents[1]
ROOT = TOOLS.parent
sys.path.insert(0, str(TOOLS))


def _bin_dir() -> Path:
    """The programs under test: $SABREL_BIN_DIR (set by ctest), else build/."""
    return Path(os.environ.get("SABREL_BIN_DIR", ROOT / "build"))


@pytest.fixture(scope="session")
def bin_dir() -> Path:
    d = _bin_dir()
    for program in ("sabrel", "sabrel-genesis"):
        if not (d / program).is_file():
            pytest.fail(f"{d / program} is missing: build the project or set SABREL_BIN_DIR")
    return d


@pytest.fixture(scope="session")
def sabrel(bin_dir: Path) -> Path:
    return bin_dir / "sabrel"


@pytest.fixture(scope="session")
def genesis(bin_dir: Path) -> Path:
    return bin_dir / "sabrel-genesis"


def build_state_text(
    cells: dict[int, str],
    climate: tuple[int, int, int, int, int, int] = (14, 2, 2, 2, 1, 0),
    header: str = "$\n;ZAV\n;SEED 1\n",
) -> str:
    """A saved world with these Molecules lines at these indexes and blank
    cells elsewhere. The seal lines hold zeros: sabrel would refuse the file,
    the tools only parse it."""
    zero = ";MD5 " + "0" * 32
    out = [header.rstrip("\n")]
    out += [f"C {k} {v}" for k, v in zip("WXYZMF", climate)]
    out.append(zero + " C(1)")
    out += ["R " + "0" * 16] * 258
    out.append(zero + " R(1)")
    out += [cells.get(i, "M") for i in range(16384)]
    out.append(zero + " M(1)")
    return "\n".join(out) + "\n"


@pytest.fixture
def make_state(tmp_path: Path):
    def make(cells: dict[int, str], name: str = "world.state", **kwargs) -> Path:
        path = tmp_path / name
        path.write_text(build_state_text(cells, **kwargs))
        return path

    return make


@pytest.fixture(scope="session")
def python() -> str:
    return shutil.which("python3", path="/usr/bin") or sys.executable


@pytest.fixture(scope="session")
def reference(bin_dir: Path, tmp_path_factory):
    """The small experiment of evolve_helpers.SMALL, run once without
    interruption, for every test that compares with it: (folder, the run)."""
    from evolve_helpers import SMALL, evolve

    root = tmp_path_factory.mktemp("reference") / "exp"
    result = evolve(bin_dir, root, *SMALL, "--jobs", "2")
    assert result.returncode == 0, result.stderr
    return root, result
