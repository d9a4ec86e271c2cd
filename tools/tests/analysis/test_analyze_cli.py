"""sabrel-analyze's command line: one program, a subcommand per question."""
from __future__ import annotations

import subprocess

import pytest

from analysis_helpers import ANALYZE


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(ANALYZE), *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("command, words", [
    ("extract", ["--top N", "--genotypes", "--replicate R", "--epoch E"]),
    ("assay", ["--seeds LIST", "--experiment DIR", "--keep DIR"]),
    ("compete", ["--replicates N", "--seed S", "--executor NAME", "--array-limit K", "--sbatch-arg"]),
])
def test_each_subcommand_has_its_help(command, words):
    done = run(command, "--help")
    assert done.returncode == 0 and done.stdout.startswith(f"usage: sabrel-analyze {command}")
    for word in words:
        assert word in done.stdout


@pytest.mark.parametrize("args, message", [
    ([], "the following arguments are required: COMMAND"),
    (["lineages"], "invalid choice: 'lineages'"),
    (["extract", "--ep", "3", "x"], "unrecognized arguments: --ep"),
])
def test_bad_command_lines_are_refused(args, message):
    done = run(*args)
    assert done.returncode == 2 and message in done.stderr


def test_the_program_lists_its_subcommands():
    done = run("--help")
    assert done.returncode == 0
    listed = [line.split()[0] for line in done.stdout.splitlines() if line.startswith("    ")
              and not line.startswith("     ")]
    assert listed == ["extract", "assay", "compete", "phylogeny", "lineage"]
