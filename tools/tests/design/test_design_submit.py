"""sabrel-evolve PARENT --design FILE --executor slurm without a cluster:
stand-ins for sbatch, squeue, scontrol and scancel record their calls; then
the job scripts written for Slurm are run here by sh, task by task, as Slurm
would run them, with the real programs."""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

from compare_helpers import read_tsv
from evolve_helpers import EVOLVE, MARKER, SPENDER

FAKE = r'''#!/usr/bin/python3
import json, os, sys
from pathlib import Path
d = Path(os.environ["FAKE_SLURM"])
name = Path(sys.argv[0]).name
with open(d / "calls.jsonl", "a") as f:
    f.write(json.dumps([name] + sys.argv[1:]) + "\n")
if name == "sbatch":
    print(100 + sum(1 for line in open(d / "calls.jsonl") if line.startswith('["sbatch"')))
elif name == "squeue" and (d / "squeue.txt").exists():
    print((d / "squeue.txt").read_text(), end="")
'''

DESIGN = f"""ancestors = ["{SPENDER}", "{MARKER}"]
epochs = 2
replicates = 2
seed = 3
free = 5000

[[treatment]]
name = "a"

[[treatment]]
name = "b"
free = 6000
"""


@pytest.fixture
def slurm(tmp_path: Path) -> Path:
    d = tmp_path / "fake-slurm"
    d.mkdir()
    for name in ("sbatch", "squeue", "scontrol", "scancel"):
        (d / name).write_text(FAKE)
        (d / name).chmod(0o755)
    return d


def run(bin_dir: Path, slurm: Path, *args) -> subprocess.CompletedProcess:
    env = {**os.environ, "PATH": f"{slurm}:{os.environ['PATH']}", "FAKE_SLURM": str(slurm)}
    return subprocess.run(["/usr/bin/python3", str(EVOLVE), *map(str, args), "--bin",
                           str(bin_dir)], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=300)


def sbatch_calls(slurm: Path) -> list[list[str]]:
    lines = (slurm / "calls.jsonl").read_text().splitlines()
    return [c[1:] for c in map(json.loads, lines) if c[0] == "sbatch"]


def test_a_design_as_one_job_array(bin_dir, slurm, tmp_path):
    parent = tmp_path / "design"
    (tmp_path / "d.toml").write_text(DESIGN)
    done = run(bin_dir, slurm, parent, "--design", tmp_path / "d.toml", "--executor", "slurm",
               "--array-limit", "3")
    assert done.returncode == 0, done.stderr
    array, finish = sbatch_calls(slurm)
    logs = parent / "slurm"
    assert "--array=0-3%3" in array and array[-1] == str(logs / "tasks.sh")
    assert "--dependency=afterany:101" in finish and finish[-1] == str(logs / "finish.sh")
    assert "Submitted 4 replicates of 2 treatments as job array 101" in done.stdout
    # Task i is the i-th (treatment, replicate): replicate 0 of each, then replicate 1.
    assert json.loads((logs / "jobs.json").read_text())["tasks"] == \
        [["a", 0], ["b", 0], ["a", 1], ["b", 1]]
    assert (parent / "design.json").exists() and not (parent / "a" / "world-0").exists()

    # While the jobs run, the same command submits nothing.
    (slurm / "squeue.txt").write_text("101|1|104|RUNNING|None\n102|N/A|102|PENDING|Dependency\n")
    again = run(bin_dir, slurm, parent, "--executor", "slurm")
    assert again.returncode == 0 and "still queued or running" in again.stdout
    assert len(sbatch_calls(slurm)) == 2

    # What Slurm would run: every array task, then the follow-up job.
    for index in range(4):
        task = subprocess.run(["sh", str(logs / "tasks.sh")], capture_output=True, text=True,
                              timeout=300, env={**os.environ, "SLURM_ARRAY_TASK_ID": str(index),
                                                "SLURM_JOB_ID": "104"})
        assert task.returncode == 0, task.stderr
    assert "== " in (logs / "b-replicate-1.log").read_text()
    finished = subprocess.run(["sh", str(logs / "finish.sh")], capture_output=True, text=True,
                              timeout=600, env={**os.environ, "SLURM_JOB_ID": "102"})
    assert finished.returncode == 0, finished.stdout + finished.stderr
    for name in ("a", "b"):
        assert (parent / name / "census.txt").exists()
    rows = read_tsv(parent / "comparison" / "comparison.tsv")
    assert {(r["treatment_a"], r["treatment_b"], r["epoch"]) for r in rows} == {("a", "b", "2")}
    verified = run(bin_dir, slurm, parent, "--verify")
    assert verified.returncode == 0, verified.stdout + verified.stderr
