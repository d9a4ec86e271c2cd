"""The state of an experiment's Slurm jobs, read from squeue and scontrol.

`squeue --array --states=all --format=...` (SQUEUE_FORMAT) lists one line
per array task, pending ones included; `scontrol --oneliner show job` adds the
exit code and the number of restarts of every task that has started (pending
tasks appear there as one record whose ArrayTaskId is a range like `3-5%2`).
Slurm keeps a finished job's record for a few minutes only (MinJobAge); a
task missing from both is reported as unknown, and the caller decides from
the experiment's files whether that replicate is complete.
"""
from __future__ import annotations

import re
from dataclasses import dataclass, replace

SQUEUE_FORMAT = "%F|%K|%A|%T|%r"  # array job id | task id | job id | state | reason

PENDING, RUNNING, DONE, FAILED, UNKNOWN = "pending", "running", "done", "failed", "unknown"

# Slurm's job states (long names, as squeue %T and scontrol print them).
_KIND = {
    PENDING: ("PENDING", "CONFIGURING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED",
              "RESIZING", "SUSPENDED", "STOPPED"),
    RUNNING: ("RUNNING", "COMPLETING", "SIGNALING", "STAGE_OUT"),
    DONE: ("COMPLETED",),
    FAILED: ("FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED", "OUT_OF_MEMORY",
             "BOOT_FAIL", "DEADLINE", "SPECIAL_EXIT", "REVOKED"),
}
_KIND_OF = {state: kind for kind, states in _KIND.items() for state in states}


class SlurmStateError(ValueError):
    """Output of squeue or scontrol that does not read as expected."""


@dataclass(frozen=True)
class TaskState:
    """One array task (task = the replicate), or a plain job (task None)."""

    array_job: str  # the array's job id (a plain job's own id)
    task: int | None
    job_id: str  # the job id Slurm gave this task
    slurm_state: str  # as Slurm says it, e.g. CANCELLED
    reason: str = ""  # why it waits or why it failed, e.g. Dependency, NonZeroExitCode
    exit_code: str = ""  # "status:signal" from scontrol, e.g. 143:0 or 0:15
    restarts: int = 0  # requeues so far

    @property
    def kind(self) -> str:
        return kind_of(self.slurm_state)


# Why Slurm ended a task, when it was Slurm and not the task's own program.
_CAUSES = {
    "OUT_OF_MEMORY": "was killed by Slurm for memory: it used more than the job asked for "
                     "(ask for more with --sbatch-arg=--mem=..., then resume)",
    "TIMEOUT": "was killed by Slurm at its time limit (ask for more with "
               "--sbatch-arg=--time=..., then resume)",
    "NODE_FAIL": "ended with the failure of its node (resume to run it again)",
    "PREEMPTED": "was preempted by Slurm (resume to run it again)",
    "BOOT_FAIL": "could not start: its node failed to boot (resume to run it again)",
    "DEADLINE": "was ended by Slurm at its deadline (resume to run it again)",
}


def state_word(slurm_state: str) -> str:
    # squeue may add a flag: "CANCELLED by 0", "REQUEUED+".
    return re.split(r"[\s+]", slurm_state.strip(), maxsplit=1)[0].upper()


def failure_cause(slurm_state: str) -> str | None:
    """What Slurm did to a task that ended in this state, as the rest of a
    sentence "task 12_3 ..."; None when the task's own program ended it."""
    return _CAUSES.get(state_word(slurm_state))


def kind_of(slurm_state: str) -> str:
    """pending, running, done or failed; unknown for a state not listed."""
    return _KIND_OF.get(state_word(slurm_state), UNKNOWN)


def _task_number(text: str) -> int | None:
    text = text.strip()
    if text in ("", "N/A"):
        return None
    if not text.isdigit():
        raise SlurmStateError(f"array task id {text!r} is not a number")
    return int(text)


def parse_squeue(text: str) -> list[TaskState]:
    """The lines that `squeue --noheader --array --format=SQUEUE_FORMAT` wrote."""
    tasks = []
    for line in text.splitlines():
        if not line.strip():
            continue
        fields = line.split("|")
        if len(fields) != 5:
            raise SlurmStateError(f"squeue line {line!r} does not have 5 fields")
        array_job, task, job_id, state, reason = (f.strip() for f in fields)
        tasks.append(TaskState(array_job, _task_number(task), job_id, state,
                               "" if reason == "None" else reason))
    return tasks


def expand_task_ids(text: str) -> list[int]:
    """Task ids such as `0,2,5-7%2` (scontrol's ArrayTaskId) as numbers."""
    ranges = text.split("%", 1)[0]
    ids: list[int] = []
    for part in ranges.split(","):
        m = re.fullmatch(r"(\d+)(?:-(\d+)(?::(\d+))?)?", part.strip())
        if not m:
            raise SlurmStateError(f"array task ids {text!r} do not read as a list of ranges")
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else first
        step = int(m.group(3)) if m.group(3) else 1
        ids.extend(range(first, last + 1, step))
    return ids


_FIELD = re.compile(
    r"(?:^|\s)(JobId|ArrayJobId|ArrayTaskId|JobState|Reason|ExitCode|Restarts)=(\S*)")


def parse_scontrol(text: str) -> list[TaskState]:
    """The records that `scontrol --oneliner show job ID` wrote, one line each;
    a record of pending tasks becomes one TaskState per task. Only fields
    that come before any path are read (paths may hold spaces)."""
    tasks = []
    for line in text.splitlines():
        if not line.strip():
            continue
        fields: dict[str, str] = {}
        for m in _FIELD.finditer(line):
            fields.setdefault(m.group(1), m.group(2))
        if "JobId" not in fields or "JobState" not in fields:
            raise SlurmStateError(f"scontrol record {line[:80]!r}... has no JobId or JobState")
        restarts = fields.get("Restarts", "0")
        base = TaskState(
            array_job=fields.get("ArrayJobId", fields["JobId"]),
            task=None,
            job_id=fields["JobId"],
            slurm_state=fields["JobState"],
            reason="" if fields.get("Reason", "None") == "None" else fields["Reason"],
            exit_code=fields.get("ExitCode", ""),
            restarts=int(restarts) if restarts.isdigit() else 0,
        )
        if "ArrayTaskId" in fields:
            tasks.extend(replace(base, task=t) for t in expand_task_ids(fields["ArrayTaskId"]))
        else:
            tasks.append(base)
    return tasks


def merge(queued: list[TaskState], shown: list[TaskState]) -> list[TaskState]:
    """One TaskState per (array job, task): squeue's state and reason, with
    scontrol's exit code and restarts; a task only one of them knows is kept
    as that one says."""
    out: dict[tuple[str, int | None], TaskState] = {}
    for t in shown:
        out[(t.array_job, t.task)] = t
    for t in queued:
        key = (t.array_job, t.task)
        known = out.get(key)
        out[key] = t if known is None else replace(
            known, job_id=t.job_id, slurm_state=t.slurm_state, reason=t.reason or known.reason)
    return list(out.values())
