"""Running sabrel-evolve from the tests."""
from __future__ import annotations

import subprocess
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
ROOT = TOOLS.parent
EVOLVE = TOOLS / "sabrel-evolve"
FIXTURES = TOOLS / "tests" / "fixtures" / "evolve"
MARKER = ROOT / "tests" / "fixtures" / "cli" / "marker.red"
SPENDER = ROOT / "tests" / "fixtures" / "soak" / "spender.red"

# A small experiment: two worlds of three epochs whose ancestors come back in
# epoch 3, small enough for the sanitizer build.
SMALL = ["--ancestor", str(SPENDER), "--ancestor", str(MARKER), "--epochs", "3",
         "--free", "5000", "--replicates", "2", "--seed", "11", "--reintroduce", "2"]


def evolve_command(bin_dir: Path, *args: str | Path) -> list[str]:
    return ["/usr/bin/python3", str(EVOLVE), *map(str, args), "--bin", str(bin_dir)]


def evolve(bin_dir: Path, *args: str | Path, timeout: float = 300) -> subprocess.CompletedProcess:
    return subprocess.run(evolve_command(bin_dir, *args), capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def experiment_files(root: Path) -> dict[str, bytes]:
    """Every result file of an experiment by its relative name, except the
    stats files (their CPU times differ from run to run) and the locks."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*"))
            if p.is_file() and p.name not in ("stats.tsv", ".lock")}


def stats_without_cpu(path: Path) -> list[list[str]]:
    return [line.split("\t")[:-1] for line in path.read_text().splitlines()]
