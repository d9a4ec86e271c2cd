"""sabrel-evolve --executor slurm without a cluster: stand-ins for sbatch,
squeue, scontrol and scancel record how they are called and answer as told.
What is checked: the options refused, what is submitted (only the
incomplete replicates), the arguments sbatch gets, and what the driver says."""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest
from evolve_helpers import EVOLVE, MARKER

GOOD = ["--ancestor", str(MARKER), "--epochs", "1", "--free", "5000", "--replicates", "3",
        "--seed", "5"]

# One program for the four commands, by the name it is called with. It
# appends [name, args...] to calls.jsonl; sbatch prints the next job id (or
# fails when sbatch-fails-at holds that call's number); squeue prints
# squeue.txt when it exists.
FAKE = r'''#!/usr/bin/python3
import json, os, sys
from pathlib import Path
d = Path(os.environ["FAKE_SLURM"])
name = Path(sys.argv[0]).name
with open(d / "calls.jsonl", "a") as f:
    f.write(json.dumps([name] + sys.argv[1:]) + "\n")
if name == "sbatch":
    n = sum(1 for line in open(d / "calls.jsonl") if line.startswith('["sbatch"'))
    fail = d / "sbatch-fails-at"
    if fail.exists() and int(fail.read_text()) == n:
        sys.exit("sbatch: error: invalid partition specified: nowhere")
    print(100 + n)
elif name == "squeue" and (d / "squeue.txt").exists():
    print((d / "squeue.txt").read_text(), end="")
'''


@pytest.fixture
def slurm(tmp_path: Path):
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
                          stdin=subprocess.DEVNULL, timeout=120)


def calls(slurm: Path, name: str) -> list[list[str]]:
    log = slurm / "calls.jsonl"
    lines = log.read_text().splitlines() if log.exists() else []
    return [c[1:] for c in map(json.loads, lines) if c[0] == name]


def test_submission(bin_dir, slurm, tmp_path):
    root = tmp_path / "exp 1"
    done = run(bin_dir, slurm, root, *GOOD, "--executor", "slurm", "--array-limit", "2",
               "--sbatch-arg=--partition=long queue", "--sbatch-arg=-t", "--sbatch-arg=90")
    assert done.returncode == 0, done.stderr
    array_call, finish_call = calls(slurm, "sbatch")
    logs = root / "slurm"
    assert array_call == [
        "--parsable", "--job-name=sabrel-exp_1", "--array=0-2%2", "--requeue",
        "--open-mode=append", f"--output={logs}/replicate-%a.log", f"--chdir={root}",
        "--mem=2600M", "--partition=long queue", "-t", "90", str(logs / "replicates.sh")]
    assert finish_call == [
        "--parsable", "--job-name=sabrel-exp_1-finish", "--dependency=afterany:101",
        "--kill-on-invalid-dep=yes", "--requeue", "--open-mode=append",
        f"--output={logs}/finish.log", f"--chdir={root}",
        "--mem=2600M", "--partition=long queue", "-t", "90", str(logs / "finish.sh")]
    for script in ("replicates.sh", "finish.sh"):
        assert os.access(logs / script, os.X_OK)
        assert str(EVOLVE) in (logs / script).read_text()
    assert json.loads((logs / "jobs.json").read_text()) == {
        "array": "101", "finish": "102", "replicates": [0, 1, 2]}
    out = done.stdout
    assert "Submitted 3 replicates as job array 101 (--array=0-2%2" in out
    assert "Follow: squeue --jobs=101,102" in out and "Cancel: scancel 101 102" in out
    assert f"--executor slurm '--sbatch-arg=--partition=long queue' --sbatch-arg=-t " \
           f"--sbatch-arg=90 --array-limit 2 --bin {bin_dir}" in out
    assert not (root / "world-0").exists()  # nothing ran here

    # While the jobs still run, the same command submits nothing.
    (slurm / "squeue.txt").write_text("101|1|104|RUNNING|None\n102|N/A|102|PENDING|Dependency\n")
    again = run(bin_dir, slurm, root, "--executor", "slurm")
    assert again.returncode == 0, again.stderr
    assert "jobs 101, 102 of this experiment are still queued or running" in again.stdout
    assert len(calls(slurm, "sbatch")) == 2


def test_only_incomplete_replicates_are_submitted(bin_dir, slurm, tmp_path):
    root = tmp_path / "exp"
    local = run(bin_dir, slurm, root, *GOOD, "--replicates", "4")
    assert local.returncode == 0, local.stderr
    done = run(bin_dir, slurm, root, "--executor", "slurm")
    assert "Complete" in done.stdout and "nothing to submit" in done.stdout
    assert calls(slurm, "sbatch") == []
    # Complete only when the files hold together, final ones included.
    census = (root / "census.txt").read_text()
    (root / "census.txt").write_text(census.replace(" FREQ ", " FREQ 9", 1))
    done = run(bin_dir, slurm, root, "--executor", "slurm")
    assert done.returncode == 1 and "Complete" not in done.stdout
    assert f"{root}/census.txt: is not the census of final.meta" in done.stderr
    (root / "census.txt").write_text(census)

    (root / "world-1" / "epoch-0001.state").unlink()
    (root / "world-2" / "epoch-0001.state").unlink()
    done = run(bin_dir, slurm, root, "--executor", "slurm")
    assert done.returncode == 0, done.stderr
    (array_call,) = [c for c in calls(slurm, "sbatch") if any("--array=" in a for a in c)]
    assert "--array=1,2" in array_call
    assert json.loads((root / "slurm" / "jobs.json").read_text())["replicates"] == [1, 2]

    # Every replicate complete, the census gone: the follow-up job alone.
    for r in (1, 2):
        assert run(bin_dir, slurm, root, "--task-replicate", str(r)).returncode == 0
    (root / "census.txt").unlink(missing_ok=True)
    done = run(bin_dir, slurm, root, "--executor", "slurm")
    assert done.returncode == 0, done.stderr
    finish = calls(slurm, "sbatch")[-1]
    assert not [a for a in finish if a.startswith(("--dependency", "--array"))]
    assert "Every replicate is complete; submitted job 103" in done.stdout


def test_a_failed_submission(bin_dir, slurm, tmp_path):
    root = tmp_path / "exp"
    (slurm / "sbatch-fails-at").write_text("1")
    done = run(bin_dir, slurm, root, *GOOD, "--executor", "slurm")
    assert done.returncode == 1
    assert "sbatch failed (status 1): sbatch: error: invalid partition" in done.stderr
    assert not (root / "slurm" / "jobs.json").exists()
    # The array went in but its follow-up job did not: the array is cancelled.
    (slurm / "sbatch-fails-at").write_text("3")
    done = run(bin_dir, slurm, root, "--executor", "slurm")
    assert done.returncode == 1 and "sbatch failed" in done.stderr
    assert calls(slurm, "scancel") == [["102"]]
    assert not (root / "slurm" / "jobs.json").exists()


@pytest.mark.parametrize("args, message", [
    (["--wait"], "--wait: only with --executor slurm"),
    (["--sbatch-arg=-p", "--array-limit", "2"], "--sbatch-arg, --array-limit: only with"),
    (["--executor", "slurm", "--jobs", "2"], "--jobs is for the local executor"),
    (["--executor", "slurm", "--task-finish"], "do not go with --executor slurm"),
    (["--executor", "slurm", "--array-limit", "0"], "--array-limit: must be a whole number"),
    (["--executor", "slurm", "--sbatch-arg=--array=0-9"], "sets --array itself"),
    (["--executor", "slurm", "--sbatch-arg=/tmp/job.sh"], "is not an option"),
])
def test_refused_options_start_nothing(bin_dir, slurm, tmp_path, args, message):
    done = run(bin_dir, slurm, tmp_path / "exp", *GOOD, *args)
    assert done.returncode == 2
    assert message in done.stderr
    assert not (tmp_path / "exp").exists() and calls(slurm, "sbatch") == []


def test_experiment_folder_slurm_cannot_take(bin_dir, slurm, tmp_path):
    done = run(bin_dir, slurm, tmp_path / "new\nline", *GOOD, "--executor", "slurm")
    assert done.returncode == 2 and "rename or move it" in done.stderr
    assert not (tmp_path / "new\nline").exists()
