"""The Slurm jobs of an experiment: job-script texts and sbatch argument lists.

One job array runs the replicates that are still incomplete, one array task
per replicate (`sabrel-evolve DIR --task-replicate $SLURM_ARRAY_TASK_ID`); a
follow-up job, started when the array has ended whatever its outcome, runs
`sabrel-evolve DIR --task-finish` and then `sabrel-plot DIR` when that
program is installed. Everything here only builds text: nothing is run.

Paths reach the scripts through `shlex.quote` and reach sbatch as separate
arguments, never through a shell. Slurm reads `%` and `\\` in log file names
as patterns, so a `%` is doubled; a path with a backslash or a control
character (a newline, say) is refused.
"""
from __future__ import annotations

import re
import shlex
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

LOG_FOLDER = "slurm"  # inside the experiment folder
REPLICATE_SCRIPT = "replicates.sh"
FINISH_SCRIPT = "finish.sh"

# sbatch options that the driver sets itself; a user's value would break the
# jobs (long names, which sbatch also takes abbreviated, and short letters).
OWN_LONG = ("array", "chdir", "dependency", "error", "input", "kill-on-invalid-dep",
            "open-mode", "output", "parsable", "test-only", "wait", "wrap")
OWN_SHORT = "aDdeioW"
# The memory a task asks for. A run's own limit is its slice list: a world that
# overflows grows it to about 2.1 GB before sabrel says "Out of memory" (peak
# resident 2,099,992 kB, measured on world-42 of a 48 x 500 experiment of the
# main job's settings, epoch 112); the driver and sabrel-stats beside it take
# under 100 MB. Asked for so, a replicate that overflows fails with sabrel's
# own message on any cluster, as it does locally, instead of being killed by
# Slurm for memory first. A user's own --mem... argument replaces it.
MEMORY = "2600M"
MEMORY_OPTIONS = ("mem", "mem-per-cpu", "mem-per-gpu")
# sbatch's short options that take no value, so that more may follow in one word.
FLAG_SHORT = "HhkOQsuVv"


class SlurmScriptError(ValueError):
    """A path or an sbatch argument that cannot be handed to Slurm safely."""


@dataclass(frozen=True)
class JobPrograms:
    """Absolute paths that every node of the cluster sees."""

    evolve: Path  # the sabrel-evolve script
    bin_dir: Path  # the folder of sabrel and sabrel-genesis
    plot: Path  # sabrel-plot; the follow-up job runs it only when it is there


def checked_path(path: Path, what: str) -> Path:
    """An absolute path that Slurm and the job scripts take literally."""
    if not path.is_absolute():
        raise SlurmScriptError(f"{what} {str(path)!r} is not an absolute path")
    text = str(path)
    bad = re.search(r"[\x00-\x1f\x7f\\]", text)
    if bad:
        raise SlurmScriptError(
            f"{what} {text!r} contains {bad.group()!r}: Slurm cannot take it in a file name; "
            "rename or move it")
    return path


def array_ranges(replicates: Sequence[int], limit: int | None = None) -> str:
    """The --array value: replicate numbers (runs of three or more as a
    range) and `%limit`, the most tasks running at once."""
    ids = sorted(set(replicates))
    if not ids:
        raise SlurmScriptError("no replicate to submit")
    if ids[0] < 0:
        raise SlurmScriptError(f"replicate {ids[0]} is negative")
    if limit is not None and limit < 1:
        raise SlurmScriptError(f"the array limit must be at least 1, not {limit}")
    parts: list[str] = []
    start = prev = ids[0]
    for r in ids[1:] + [None]:
        if r is not None and r == prev + 1:
            prev = r
            continue
        if prev - start >= 2:
            parts.append(f"{start}-{prev}")
        else:
            parts.extend(str(x) for x in range(start, prev + 1))
        if r is not None:
            start = prev = r
    return ",".join(parts) + (f"%{limit}" if limit is not None else "")


def _option_name(arg: str) -> str:
    return arg[2:].split("=", 1)[0]


def check_sbatch_args(args: Sequence[str]) -> list[str]:
    """The user's extra sbatch arguments, each one word as given. Refused: an
    option the driver sets, and a bare word that is not the value of the
    option before it (sbatch would take it for the job script)."""
    wants_value = False
    for arg in args:
        if wants_value:
            wants_value = False
            continue
        if arg.startswith("--") and len(arg) > 2:
            name = _option_name(arg)
            clash = [o for o in OWN_LONG if o.startswith(name)]
            if clash:
                raise SlurmScriptError(
                    f"--sbatch-arg {arg!r}: sabrel-evolve sets --{clash[0]} itself")
            wants_value = "=" not in arg
        elif arg.startswith("-") and len(arg) > 1:
            for i, letter in enumerate(arg[1:]):
                if letter in OWN_SHORT:
                    raise SlurmScriptError(
                        f"--sbatch-arg {arg!r}: sabrel-evolve sets -{letter} itself")
                if letter not in FLAG_SHORT:
                    wants_value = i == len(arg) - 2  # its value is the next word
                    break
        else:
            raise SlurmScriptError(
                f"--sbatch-arg {arg!r} is not an option: give each sbatch option in one "
                "argument (--sbatch-arg=--partition=short) or its value right after it")
    return list(args)


def log_pattern(experiment: Path, name: str) -> str:
    """An sbatch --output value for a log in the experiment's log folder;
    `name` may hold Slurm's own patterns such as %a."""
    folder = str(checked_path(experiment, "the experiment folder") / LOG_FOLDER)
    return folder.replace("%", "%%") + "/" + name


def job_name(experiment: Path, suffix: str = "") -> str:
    """A short job name for squeue: the experiment folder's name, in plain characters."""
    base = re.sub(r"[^A-Za-z0-9._-]+", "_", experiment.name)[:40] or "experiment"
    return f"sabrel-{base}{suffix}"


def _header(what: str) -> str:
    return (
        "#!/bin/sh\n"
        f"# {what}\n"
        "# Written by sabrel-evolve --executor slurm, which submits it with sbatch.\n"
    )


def replicate_script(experiment: Path, programs: JobPrograms) -> str:
    """The array job's script: array task R runs replicate R from its last
    complete epoch to the end."""
    q = shlex.quote
    evolve = q(str(checked_path(programs.evolve, "sabrel-evolve")))
    folder = q(str(checked_path(experiment, "the experiment folder")))
    bin_dir = q(str(checked_path(programs.bin_dir, "the programs folder")))
    return (
        _header("One replicate of a Sabrel experiment per array task.")
        + ': "${SLURM_ARRAY_TASK_ID:?not an array task of Slurm}"\n'
        + 'echo "== replicate $SLURM_ARRAY_TASK_ID, job $SLURM_JOB_ID, '
        + 'restart ${SLURM_RESTART_COUNT:-0}, on $(hostname) at $(date -u +%Y-%m-%dT%H:%M:%SZ)"\n'
        + f'exec {evolve} {folder} --task-replicate "$SLURM_ARRAY_TASK_ID" --bin {bin_dir}\n'
    )


def finish_script(experiment: Path, programs: JobPrograms) -> str:
    """The follow-up job's script: final.meta and census.txt, then the report.
    --task-finish names the incomplete replicates and fails instead of
    writing a partial census."""
    q = shlex.quote
    evolve = q(str(checked_path(programs.evolve, "sabrel-evolve")))
    folder = q(str(checked_path(experiment, "the experiment folder")))
    bin_dir = q(str(checked_path(programs.bin_dir, "the programs folder")))
    plot = q(str(checked_path(programs.plot, "sabrel-plot")))
    return (
        _header("Finishes a Sabrel experiment after its replicates' array job.")
        + 'echo "== finish, job $SLURM_JOB_ID, on $(hostname) at $(date -u +%Y-%m-%dT%H:%M:%SZ)"\n'
        + f"{evolve} {folder} --task-finish --bin {bin_dir} || exit\n"
        + f"if [ -x {plot} ]; then\n"
        + f"    exec {plot} {folder} --bin {bin_dir}\n"
        + "fi\n"
    )


def memory_args(extra: Sequence[str]) -> list[str]:
    """--mem=MEMORY, unless the user's own arguments ask for memory."""
    asked = any(a.startswith("--") and any(o.startswith(_option_name(a)) and len(a) > 4
                                             for o in MEMORY_OPTIONS) for a in extra)
    return [] if asked else [f"--mem={MEMORY}"]


def array_args(experiment: Path, replicates: Sequence[int], limit: int | None,
               extra: Sequence[str]) -> list[str]:
    """sbatch's arguments for the replicates' array job, less the script path."""
    return [
        "--parsable",
        f"--job-name={job_name(experiment)}",
        f"--array={array_ranges(replicates, limit)}",
        "--requeue",
        "--open-mode=append",
        f"--output={log_pattern(experiment, 'replicate-%a.log')}",
        f"--chdir={checked_path(experiment, 'the experiment folder')}",
        *memory_args(extra),
        *check_sbatch_args(extra),
    ]


def finish_args(experiment: Path, after: str | None, extra: Sequence[str]) -> list[str]:
    """sbatch's arguments for the follow-up job, which waits for the array
    job `after` (any outcome) or, with None, starts at once. Should that
    dependency become impossible, Slurm cancels the job instead of keeping
    it pending forever."""
    dependency = [] if after is None else [
        f"--dependency=afterany:{after}", "--kill-on-invalid-dep=yes"]
    if after is not None and not re.fullmatch(r"[0-9]+", after):
        raise SlurmScriptError(f"{after!r} is not a Slurm job id")
    return [
        "--parsable",
        f"--job-name={job_name(experiment, '-finish')}",
        *dependency,
        "--requeue",
        "--open-mode=append",
        f"--output={log_pattern(experiment, 'finish.log')}",
        f"--chdir={checked_path(experiment, 'the experiment folder')}",
        *memory_args(extra),
        *check_sbatch_args(extra),
    ]
