"""A design's Slurm jobs: the array index of each (treatment, replicate), the
job scripts run by sh with stand-in programs, and sbatch's arguments."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

from sabreltools.cluster.jobscripts import JobPrograms
from sabreltools.design.slurmjobs import (
    Task,
    finish_script,
    order_tasks,
    tasks_args,
    tasks_script,
)

RECORDER = """#!/bin/sh
echo "$(basename "$0") $*" >> {calls}
echo "output of $(basename "$0")"
{tail}
"""


def test_tasks_interleave_treatments():
    tasks = order_tasks({"low": [0, 1, 3], "high": [1, 2], "none": []})
    assert tasks == [Task("low", 0), Task("low", 1), Task("high", 1), Task("high", 2),
                     Task("low", 3)]
    assert order_tasks({"a": [], "b": []}) == []


@pytest.fixture
def programs(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "calls.txt"
    made = {}
    # sabrel-evolve fails --task-finish of treatment "b" (a replicate ended early).
    tails = {"sabrel-evolve": 'case "$*" in *"/b --task-finish"*) exit 1 ;; esac',
             "sabrel-plot": "", "sabrel-compare": ""}
    for name, tail in tails.items():
        path = bin_dir / name
        path.write_text(RECORDER.format(calls=calls, tail=tail))
        path.chmod(0o755)
        made[name] = path
    return JobPrograms(made["sabrel-evolve"], bin_dir, made["sabrel-plot"]), \
        made["sabrel-compare"], calls


def run_sh(script: str, folder: Path, env: dict[str, str]) -> subprocess.CompletedProcess:
    path = folder / "job.sh"
    path.write_text(script)
    return subprocess.run(["sh", str(path)], capture_output=True, text=True, timeout=30,
                          env={**os.environ, **env})


def test_each_array_task_runs_its_replicate(tmp_path, programs):
    job, _, calls = programs
    parent = tmp_path / "design"
    (parent / "slurm").mkdir(parents=True)
    tasks = [Task("free=50000", 0), Task("free=200000", 0), Task("free=50000", 7)]
    script = tasks_script(parent, tasks, job)
    for index, task in enumerate(tasks):
        done = run_sh(script, tmp_path, {"SLURM_ARRAY_TASK_ID": str(index), "SLURM_JOB_ID": "9"})
        assert done.returncode == 0, done.stderr
        log = parent / "slurm" / f"{task.treatment}-replicate-{task.replicate}.log"
        assert "output of sabrel-evolve" in log.read_text()  # the task's output in its own log
    assert calls.read_text().splitlines() == [
        f"sabrel-evolve {parent}/free=50000 --task-replicate 0 --bin {job.bin_dir}",
        f"sabrel-evolve {parent}/free=200000 --task-replicate 0 --bin {job.bin_dir}",
        f"sabrel-evolve {parent}/free=50000 --task-replicate 7 --bin {job.bin_dir}"]
    for env, words in (({"SLURM_ARRAY_TASK_ID": "3"}, "not one of this design's"),
                       ({}, "not an array task of Slurm")):
        done = run_sh(script, tmp_path, env)
        assert done.returncode != 0 and words in done.stderr


def test_the_finish_job_compares_even_after_a_failed_finish(tmp_path, programs):
    job, compare, calls = programs
    parent = tmp_path / "design"
    script = finish_script(parent, ["a", "b"], job, compare, "living,own_type", "measure")
    done = run_sh(script, tmp_path, {"SLURM_JOB_ID": "10"})
    assert done.returncode == 1  # b's --task-finish failed
    assert calls.read_text().splitlines() == [
        f"sabrel-evolve {parent}/a --task-finish --bin {job.bin_dir}",
        f"sabrel-plot {parent}/a --bin {job.bin_dir}",
        f"sabrel-evolve {parent}/b --task-finish --bin {job.bin_dir}",
        f"sabrel-compare a={parent}/a b={parent}/b -o {parent}/comparison "
        "--measures living,own_type --family measure"]


def test_sbatch_arguments_of_the_array(tmp_path):
    args = tasks_args(tmp_path, 5, 2, ["--partition=long"])
    assert "--array=0-4%2" in args and "--requeue" in args
    assert f"--output={tmp_path}/slurm/array-%A_%a.log" in args
    assert args[-1] == "--partition=long"
