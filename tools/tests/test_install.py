"""An installation: cmake --install puts every program in bin/, and the tools,
run through their links there, find the simulator beside them."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

from sabreltools.files.programs import find_programs

PROGRAMS = ("sabrel", "sabrel-genesis", "sabrel-introduce", "sabrel-stats", "sabrel-evolve",
            "sabrel-plot", "sabrel-analyze", "sabrel-view")


@pytest.fixture(scope="module")
def prefix(bin_dir: Path, tmp_path_factory) -> Path:
    if not (bin_dir / "cmake_install.cmake").is_file():
        pytest.skip(f"{bin_dir} is not a CMake build folder")
    prefix = tmp_path_factory.mktemp("prefix with space")
    subprocess.run(["cmake", "--install", str(bin_dir), "--prefix", str(prefix)],
                   check=True, capture_output=True)
    return prefix


def test_every_program_is_in_bin(prefix: Path):
    for name in PROGRAMS:
        path = prefix / "bin" / name
        assert path.is_file() and os.access(path, os.X_OK), name


def test_installed_tools_run_without_the_source_tree(prefix: Path, tmp_path: Path):
    bin_dir = prefix / "bin"
    # Not on PATH: the tools must find sabrel beside their links.
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)}
    for tool in ("sabrel-evolve", "sabrel-plot", "sabrel-analyze", "sabrel-view"):
        r = subprocess.run([bin_dir / tool, "--help"], capture_output=True, text=True, env=env)
        assert r.returncode == 0 and "usage:" in r.stdout, r.stderr
    # The installed ancestors are what an installed user starts from.
    warrior = prefix / "share" / "sabrel" / "examples" / "settler.red"
    exp = tmp_path / "exp"
    r = subprocess.run([bin_dir / "sabrel-evolve", exp, "--ancestor", warrior, "--epochs", "1",
                        "--replicates", "1", "--free", "3000", "--seed", "4"],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (exp / "census.txt").is_file()


def test_programs_beside_the_command(prefix: Path, tmp_path: Path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    found = find_programs(None, build_dir=tmp_path, beside=prefix / "bin")
    assert found.sabrel == prefix / "bin" / "sabrel"
    assert found.genesis == prefix / "bin" / "sabrel-genesis"
