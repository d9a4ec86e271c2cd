"""The small experiment of evolve_helpers.SMALL, run once without interruption
for every test that compares with it."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest
from evolve_helpers import SMALL, evolve


@pytest.fixture(scope="session")
def reference(bin_dir: Path, tmp_path_factory) -> tuple[Path, subprocess.CompletedProcess]:
    """The small experiment run once without interruption."""
    root = tmp_path_factory.mktemp("reference") / "exp"
    result = evolve(bin_dir, root, *SMALL, "--jobs", "2")
    assert result.returncode == 0, result.stderr
    return root, result
