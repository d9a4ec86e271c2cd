"""The Slurm jobs of a design: one job array over the replicates of every
treatment that are not complete, and a follow-up job that finishes each
treatment and compares them. Only text is built here; nothing is run.

Array task i runs one (treatment, replicate) pair: the pairs are numbered
0, 1, ... in the order they are run locally (replicate 0 of every treatment,
then replicate 1, ...), and the job script maps each number to its pair, so
that the indices stay below Slurm's MaxArraySize whatever the replicate
numbers are.
"""
from __future__ import annotations

import shlex
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from ..cluster.jobscripts import (
    JobPrograms,
    SlurmScriptError,
    array_ranges,
    check_sbatch_args,
    checked_path,
    finish_args,
    job_name,
    log_pattern,
)

TASKS_SCRIPT = "tasks.sh"
FINISH_SCRIPT = "finish.sh"


@dataclass(frozen=True)
class Task:
    treatment: str  # its folder's name under the design's folder
    replicate: int


def order_tasks(incomplete: dict[str, Sequence[int]]) -> list[Task]:
    """Treatment -> its incomplete replicates, as array tasks: replicate 0 of
    every treatment (in the design's order), then replicate 1, ..."""
    most = max((max(rs, default=-1) for rs in incomplete.values()), default=-1)
    return [Task(name, r) for r in range(most + 1) for name, rs in incomplete.items()
            if r in rs]


def task_log(parent: Path, task: Task) -> Path:
    return parent / "slurm" / f"{task.treatment}-replicate-{task.replicate}.log"


def _header(what: str) -> str:
    return ("#!/bin/sh\n"
            f"# {what}\n"
            "# Written by sabrel-evolve --design --executor slurm, which submits it with "
            "sbatch.\n")


def tasks_script(parent: Path, tasks: Sequence[Task], programs: JobPrograms) -> str:
    """Array task i runs tasks[i]: that treatment's replicate, from its last
    complete epoch to the end, its output appended to its own log."""
    if not tasks:
        raise SlurmScriptError("no replicate to submit")
    q = shlex.quote
    evolve = q(str(checked_path(programs.evolve, "sabrel-evolve")))
    bin_dir = q(str(checked_path(programs.bin_dir, "the programs folder")))
    cases = []
    for i, task in enumerate(tasks):
        folder = checked_path(parent / task.treatment, "a treatment's folder")
        cases.append(f"    {i}) folder={q(str(folder))}; replicate={task.replicate}; "
                     f"log={q(str(task_log(parent, task)))} ;;\n")
    return (
        _header("One replicate of one treatment of a Sabrel design per array task.")
        + ': "${SLURM_ARRAY_TASK_ID:?not an array task of Slurm}"\n'
        + 'case "$SLURM_ARRAY_TASK_ID" in\n'
        + "".join(cases)
        + '    *) echo "array task $SLURM_ARRAY_TASK_ID is not one of this design\'s" >&2; '
          "exit 2 ;;\nesac\n"
        + 'exec >>"$log" 2>&1\n'
        + 'echo "== $folder replicate $replicate, job $SLURM_JOB_ID task '
          '$SLURM_ARRAY_TASK_ID, restart ${SLURM_RESTART_COUNT:-0}, on $(hostname) at '
          '$(date -u +%Y-%m-%dT%H:%M:%SZ)"\n'
        + f'exec {evolve} "$folder" --task-replicate "$replicate" --bin {bin_dir}\n'
    )


def finish_script(parent: Path, treatments: Sequence[str], programs: JobPrograms,
                  compare: Path, measures: str | None, family: str) -> str:
    """Each treatment's final files (and pictures, where sabrel-plot is
    installed), then the comparison, which is made even when a treatment has
    replicates that ended early; status 1 when any step failed."""
    q = shlex.quote
    evolve = q(str(checked_path(programs.evolve, "sabrel-evolve")))
    bin_dir = q(str(checked_path(programs.bin_dir, "the programs folder")))
    plot = q(str(checked_path(programs.plot, "sabrel-plot")))
    lines = [_header("Finishes every treatment of a Sabrel design, then compares them."),
             'echo "== finish, job $SLURM_JOB_ID, on $(hostname) at '
             '$(date -u +%Y-%m-%dT%H:%M:%SZ)"\n', "status=0\n"]
    pairs = []
    for name in treatments:
        folder = q(str(checked_path(parent / name, "a treatment's folder")))
        lines.append(f"if {evolve} {folder} --task-finish --bin {bin_dir}; then\n"
                     f"    if [ -x {plot} ]; then {plot} {folder} --bin {bin_dir} || status=1; "
                     "fi\nelse\n    status=1\nfi\n")
        pairs.append(q(f"{name}={parent / name}"))
    chosen = f" --measures {q(measures)}" if measures else ""
    out = q(str(checked_path(parent / "comparison", "the comparison's folder")))
    lines.append(f"{q(str(checked_path(compare, 'sabrel-compare')))} {' '.join(pairs)} -o {out}"
                 f"{chosen} --family {q(family)} || status=1\n")
    lines.append("exit $status\n")
    return "".join(lines)


def tasks_args(parent: Path, count: int, limit: int | None, extra: Sequence[str]) -> list[str]:
    """sbatch's arguments for the array of `count` tasks, less the script."""
    return [
        "--parsable",
        f"--job-name={job_name(parent)}",
        f"--array={array_ranges(range(count), limit)}",
        "--requeue",
        "--open-mode=append",
        f"--output={log_pattern(parent, 'array-%A_%a.log')}",
        f"--chdir={checked_path(parent, 'the design folder')}",
        *check_sbatch_args(extra),
    ]


def design_finish_args(parent: Path, after: str | None, extra: Sequence[str]) -> list[str]:
    return finish_args(parent, after, extra)
