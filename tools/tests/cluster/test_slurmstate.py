"""Reading task states from squeue and scontrol. The inputs under
data/slurm/ were captured from Slurm 22.05 on a one-node cluster: an array
0-4%2 whose task 0 was cancelled with scancel while running, whose task 1
exits 3 and whose task 2 was requeued once, and a follow-up job (id 2) with
--dependency=afterany on it; and an array 0-1 whose task 0 was requeued."""
from __future__ import annotations

from pathlib import Path

import pytest

from sabreltools.cluster.jobstate import (
    SlurmStateError,
    expand_task_ids,
    kind_of,
    merge,
    parse_scontrol,
    parse_squeue,
)

DATA = Path(__file__).resolve().parents[1] / "data" / "slurm"


def states(snapshot: str) -> dict[tuple[str, int | None], tuple]:
    queued = parse_squeue((DATA / f"{snapshot}.squeue.txt").read_text())
    shown = parse_scontrol((DATA / f"{snapshot}.scontrol.txt").read_text())
    return {(t.array_job, t.task): (t.job_id, t.slurm_state, t.kind, t.reason, t.exit_code,
                                    t.restarts)
            for t in merge(queued, shown)}


def test_array_while_running():
    assert states("running") == {
        ("1", 0): ("3", "CANCELLED", "failed", "", "143:0", 0),
        ("1", 1): ("4", "RUNNING", "running", "", "0:0", 0),
        ("1", 2): ("5", "RUNNING", "running", "", "0:0", 0),
        ("1", 3): ("1", "PENDING", "pending", "JobArrayTaskLimit", "0:0", 0),
        ("1", 4): ("1", "PENDING", "pending", "JobArrayTaskLimit", "0:0", 0),
        ("2", None): ("2", "PENDING", "pending", "Dependency", "0:0", 0),
    }


def test_array_after_it_ended():
    assert states("ended") == {
        ("1", 0): ("3", "CANCELLED", "failed", "", "143:0", 0),
        ("1", 1): ("4", "FAILED", "failed", "NonZeroExitCode", "3:0", 0),
        ("1", 2): ("5", "COMPLETED", "done", "", "0:0", 1),
        ("1", 3): ("6", "COMPLETED", "done", "", "0:0", 0),
        ("1", 4): ("1", "COMPLETED", "done", "", "0:0", 0),
        ("2", None): ("2", "COMPLETED", "done", "", "0:0", 0),
    }


def test_requeued_task_waits_again():
    assert states("requeued") == {
        ("1", 0): ("2", "PENDING", "pending", "BeginTime", "0:0", 1),
        ("1", 1): ("1", "RUNNING", "running", "", "0:0", 0),
    }


def test_each_command_alone():
    """squeue alone knows no exit codes; scontrol alone has pending tasks as
    one record with a range."""
    queued = parse_squeue((DATA / "running.squeue.txt").read_text())
    assert {(t.task, t.kind) for t in queued if t.array_job == "1"} == {
        (0, "failed"), (1, "running"), (2, "running"), (3, "pending"), (4, "pending")}
    assert all(t.exit_code == "" for t in queued)
    shown = parse_scontrol((DATA / "running.scontrol.txt").read_text())
    assert sorted((t.task, t.job_id) for t in shown if t.task is not None) == [
        (0, "3"), (1, "4"), (2, "5"), (3, "1"), (4, "1")]
    assert merge(queued, []) == queued and parse_squeue("") == []


def test_paths_in_scontrol_records_cannot_pose_as_fields():
    line = (DATA / "requeued.scontrol.txt").read_text().splitlines()[1]
    assert " WorkDir=" in line
    forged = line.replace(" WorkDir=", " WorkDir=/tmp/a JobState=COMPLETED Restarts=9 x=")
    (task,) = parse_scontrol(forged)
    assert (task.slurm_state, task.restarts) == ("PENDING", 1)


@pytest.mark.parametrize("text, ids", [
    ("7", [7]), ("3-5%2", [3, 4, 5]), ("0,2,5-7", [0, 2, 5, 6, 7]), ("1-9:4%1", [1, 5, 9])])
def test_expand_task_ids(text, ids):
    assert expand_task_ids(text) == ids


@pytest.mark.parametrize("state, kind", [
    ("PENDING", "pending"), ("REQUEUED", "pending"), ("SUSPENDED", "pending"),
    ("RUNNING", "running"), ("COMPLETING", "running"), ("COMPLETED", "done"),
    ("FAILED", "failed"), ("CANCELLED", "failed"), ("CANCELLED by 0", "failed"),
    ("TIMEOUT", "failed"), ("PREEMPTED", "failed"), ("NODE_FAIL", "failed"),
    ("OUT_OF_MEMORY", "failed"), ("SOMETHING_NEW", "unknown")])
def test_kind_of(state, kind):
    assert kind_of(state) == kind


@pytest.mark.parametrize("parse, text", [
    (parse_squeue, "1|0|3|RUNNING\n"),
    (parse_squeue, "1|x|3|RUNNING|None\n"),
    (parse_scontrol, "JobId=1 ArrayTaskId=1-x JobState=PENDING\n"),
    (parse_scontrol, "slurm_load_jobs error: Invalid job id specified\n"),
])
def test_unreadable_output_is_an_error(parse, text):
    with pytest.raises(SlurmStateError):
        parse(text)
