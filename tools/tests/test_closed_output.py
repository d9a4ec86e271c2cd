"""Every program whose standard output is closed before it has written
everything (`sabrel-analyze lineage DIR | head`) ends quietly: no traceback,
no word of the broken pipe, status 141 (128 + SIGPIPE); sabrel-evolve drops
its progress lines and runs its experiment to the end.

The reader is gone before the program starts (the pipe's reading end is
closed), so that every write fails: what `| head` does to a program with
more to write than head reads, without the race."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest
from conftest import ROOT, TOOLS

SHIPPED = ["--ancestor", str(ROOT / "examples/settler.red"),
           "--ancestor", str(ROOT / "examples/voyager.red")]


def closed_output(argv: list[str]) -> subprocess.CompletedProcess:
    read, write = os.pipe()
    os.close(read)
    try:
        return subprocess.run(["/usr/bin/python3", *argv], stdout=write, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True, timeout=300)
    finally:
        os.close(write)


@pytest.fixture(scope="module")
def experiment(bin_dir: Path, tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("closed") / "exp"
    subprocess.run(["/usr/bin/python3", str(TOOLS / "sabrel-evolve"), str(folder), *SHIPPED,
                    "--epochs", "2", "--replicates", "1", "--seed", "1", "--free", "200000",
                    "--bin", str(bin_dir)], check=True, capture_output=True)
    return folder


# (program and its arguments, status, what must be there afterwards);
# {dir}: the experiment, {bin}: the programs, {tmp}: a fresh folder.
CASES = [
    # it stops at once, its text cut short, as a program the system stops would
    (["tools/sabrel-analyze", "lineage", "{dir}", "--bin", "{bin}"], 141, None),
    # the page is written whole before the line that says where it is
    (["tools/sabrel-view", "{dir}", "-o", "{tmp}/view", "--bin", "{bin}"], 141, "{tmp}/view/index.html"),
    # the picture is drawn before its path is printed
    (["tools/sabrel-plot", "--world", "{dir}/world-0/epoch-0002.state", "-o", "{tmp}/w.png"], 141,
     "{tmp}/w.png"),
    (["tools/sabrel-compare", "--help"], 141, None),
    (["scripts/ancestor-trial", "--help"], 141, None),
    # the experiment goes on to its end, its progress lines dropped
    (["tools/sabrel-evolve", "{tmp}/exp", *SHIPPED, "--epochs", "2", "--replicates", "1",
      "--free", "20000", "--bin", "{bin}"], 0, "{tmp}/exp/final.meta"),
    (["tools/sabrel-evolve", "--help"], 141, None),
]


@pytest.mark.parametrize("argv, status, made", CASES,
                         ids=lambda v: " ".join(v[:2]) if isinstance(v, list) else None)
def test_a_closed_output_ends_a_program_quietly(argv, status, made, experiment: Path, bin_dir: Path,
                                                tmp_path: Path):
    def fill(text: str) -> str:
        return text.format(dir=experiment, bin=bin_dir, tmp=tmp_path)

    done = closed_output([str(ROOT / fill(argv[0])), *map(fill, argv[1:])])
    assert done.returncode == status, done.stderr
    for words in ("Traceback", "Exception ignored", "Broken pipe", "BrokenPipe", "Errno 32"):
        assert words not in done.stderr
    if made:
        assert Path(fill(made)).is_file()
