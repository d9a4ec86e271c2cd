"""Running Slurm's client commands: sbatch to submit, squeue and scontrol
to follow. Arguments go as lists, never through a shell."""
from __future__ import annotations

import re
import shutil
import subprocess
from pathlib import Path
from typing import Sequence

from .jobstate import (
    SQUEUE_FORMAT,
    SlurmStateError,
    TaskState,
    merge,
    parse_scontrol,
    parse_squeue,
)


class SlurmError(RuntimeError):
    """A Slurm command that is missing or failed."""


def _run(argv: list[str], timeout: float = 120) -> subprocess.CompletedProcess:
    if shutil.which(argv[0]) is None:
        raise SlurmError(f"{argv[0]} not found: the Slurm executor needs Slurm's client "
                         "commands (sbatch, squeue, scontrol) on PATH")
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise SlurmError(f"{argv[0]} did not answer within {timeout:.0f} s") from e


def submit(args: Sequence[str], script: Path) -> str:
    """Submits `script` with these sbatch arguments (which include
    --parsable) and returns the job id."""
    argv = ["sbatch", *args, str(script)]
    done = _run(argv)
    if done.returncode != 0:
        raise SlurmError(f"sbatch failed (status {done.returncode}): "
                         f"{done.stderr.strip() or done.stdout.strip()}")
    # --parsable prints "jobid" or "jobid;cluster".
    m = re.fullmatch(r"\s*(\d+)(;\S+)?\s*", done.stdout)
    if not m:
        raise SlurmError(f"sbatch printed {done.stdout.strip()!r} instead of a job id")
    return m.group(1)


_GONE = "Invalid job id specified"  # both commands, when Slurm forgot every id asked for


def query(job_ids: Sequence[str]) -> list[TaskState]:
    """The state of every task of these jobs that Slurm still remembers."""
    ids = ",".join(job_ids)
    if not ids:
        return []
    queued = _run(["squeue", "--noheader", "--array", "--states=all", f"--jobs={ids}",
                   f"--format={SQUEUE_FORMAT}"])
    if queued.returncode != 0 and _GONE not in queued.stderr:
        raise SlurmError(f"squeue failed (status {queued.returncode}): {queued.stderr.strip()}")
    shown_text = []
    for job in job_ids:
        shown = _run(["scontrol", "--oneliner", "show", "job", job])
        if shown.returncode == 0:
            shown_text.append(shown.stdout)
        elif _GONE not in shown.stderr:
            raise SlurmError(f"scontrol failed (status {shown.returncode}): {shown.stderr.strip()}")
    try:
        return merge(parse_squeue(queued.stdout if queued.returncode == 0 else ""),
                     parse_scontrol("".join(shown_text)))
    except SlurmStateError as error:
        raise SlurmError(f"unexpected answer from squeue or scontrol: {error}") from None
