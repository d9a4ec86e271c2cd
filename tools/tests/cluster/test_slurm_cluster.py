"""The experiment's Slurm jobs on a real cluster, with stand-ins for
sabrel-evolve and sabrel-plot: submission, task states, scancel of a running
task, resubmission of what is incomplete, and a requeue.

Runs only inside the throwaway cluster of scripts/slurm-cluster, which
scripts/test-slurm starts (it sets SABREL_SLURM_TEST=1): never against a real
cluster that SLURM_CONF may name."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest
from slurm_helpers import needs_cluster, wait_for

from sabreltools.cluster import slurm as slurmrun
from sabreltools.cluster.jobscripts import (
    FINISH_SCRIPT,
    LOG_FOLDER,
    REPLICATE_SCRIPT,
    JobPrograms,
    array_args,
    finish_args,
    finish_script,
    replicate_script,
)

pytestmark = needs_cluster

# Replicate R holds while DIR/hold-R exists, then marks itself done; SIGTERM
# ends it at once. The finish step fails naming the replicates not done.
FAKE_EVOLVE = r'''#!/usr/bin/python3
import signal, sys, time
from pathlib import Path
d = Path(sys.argv[1])
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
if sys.argv[2] == "--task-replicate":
    r = sys.argv[3]
    print("replicate", r, "starts", flush=True)
    while (d / f"hold-{r}").exists():
        time.sleep(0.05)
    (d / f"done-{r}").write_text("")
    print("replicate", r, "complete")
else:
    missing = [r for r in range(3) if not (d / f"done-{r}").exists()]
    if missing:
        sys.exit("incomplete replicates: " + " ".join(map(str, missing)))
    (d / "final.meta").write_text("")
'''
FAKE_PLOT = '#!/bin/sh\necho plotted > "$1/report.txt"\n'




def read(path: Path) -> str:
    return path.read_text() if path.exists() else ""


def tasks(*job_ids):
    return {(t.array_job, t.task): t for t in slurmrun.query(list(job_ids))}


def running(n: int, array: str, finish: str):
    """All tasks, once n of them run."""
    t = tasks(array, finish)
    return t if sum(x.kind == "running" for x in t.values()) == n else None


def ended(array: str, finish: str):
    """All tasks, once the finish job has ended."""
    t = tasks(array, finish)
    return t if t[(finish, None)].kind in ("done", "failed") else None


def submit(experiment: Path, programs: JobPrograms, replicates, limit=None):
    (experiment / LOG_FOLDER).mkdir(exist_ok=True)
    rep, fin = experiment / LOG_FOLDER / REPLICATE_SCRIPT, experiment / LOG_FOLDER / FINISH_SCRIPT
    rep.write_text(replicate_script(experiment, programs))
    fin.write_text(finish_script(experiment, programs))
    array = slurmrun.submit(array_args(experiment, replicates, limit, ["--time=5"]), rep)
    finish = slurmrun.submit(finish_args(experiment, array, ["--time=5"]), fin)
    return array, finish


@pytest.fixture
def setup(tmp_path: Path):
    experiment = tmp_path / "exp 'one' $x 100%a"
    experiment.mkdir()
    tools = tmp_path / "tools; dir"
    tools.mkdir()
    (tools / "sabrel-evolve").write_text(FAKE_EVOLVE)
    (tools / "sabrel-plot").write_text(FAKE_PLOT)
    for p in tools.iterdir():
        p.chmod(0o755)
    return experiment, JobPrograms(tools / "sabrel-evolve", tools, tools / "sabrel-plot")


def test_cancel_and_resubmit(setup):
    experiment, programs = setup
    for r in range(3):
        (experiment / f"hold-{r}").write_text("")
    array, finish = submit(experiment, programs, [0, 1, 2], limit=2)
    now = wait_for("two running tasks", lambda: running(2, array, finish))
    assert now[(array, 2)].kind == "pending"  # %2: the third waits
    assert now[(finish, None)].reason == "Dependency"
    logs = experiment / LOG_FOLDER
    wait_for("replicate 1 to start", lambda: "starts" in read(logs / "replicate-1.log"))
    subprocess.run(["scancel", f"{array}_1"], check=True)
    (experiment / "hold-0").unlink()
    (experiment / "hold-2").unlink()
    end = wait_for("the finish job to end", lambda: ended(array, finish))
    assert {r: end[(array, r)].kind for r in range(3)} == {0: "done", 1: "failed", 2: "done"}
    assert end[(array, 1)].slurm_state == "CANCELLED"
    # The follow-up job ran after the cancelled array and named what is missing.
    assert end[(finish, None)].kind == "failed"
    assert "incomplete replicates: 1" in (logs / "finish.log").read_text()
    assert "replicate 0 complete" in (logs / "replicate-0.log").read_text()
    assert not (experiment / "final.meta").exists()

    (experiment / "hold-1").unlink()
    array2, finish2 = submit(experiment, programs, [1])
    end2 = wait_for("the second finish job to end", lambda: ended(array2, finish2))
    assert [k for k in end2 if k[0] == array2] == [(array2, 1)]
    assert end2[(finish2, None)].kind == "done"
    assert (experiment / "final.meta").exists()
    assert (experiment / "report.txt").read_text() == "plotted\n"
    # Logs are appended: replicate 1's first, cancelled attempt is still there.
    log1 = (logs / "replicate-1.log").read_text()
    assert log1.count("== replicate 1,") == 2 and "CANCELLED" in log1


def test_requeued_task_runs_again(setup):
    experiment, programs = setup
    (experiment / "hold-0").write_text("")
    array, finish = submit(experiment, programs, [0])
    log = experiment / LOG_FOLDER / "replicate-0.log"
    wait_for("the task to run", lambda: "starts" in read(log))
    subprocess.run(["scontrol", "requeue", f"{array}_0"], check=True)
    again = wait_for("the task to wait again", lambda: [
        t for t in tasks(array).values() if t.kind == "pending"])[0]
    assert again.restarts == 1
    # Slurm holds a requeued job back for a while (the credential lifetime,
    # 5 s on the throwaway cluster), then starts it by itself.
    wait_for("the second start", lambda: read(log).count("starts") == 2)
    (experiment / "hold-0").unlink()
    wait_for("the task to complete", lambda: tasks(array)[(array, 0)].kind == "done")
    text = log.read_text()
    assert "restart 0," in text and "restart 1," in text and "DUE TO JOB REQUEUE" in text
    subprocess.run(["scancel", finish], check=True)
