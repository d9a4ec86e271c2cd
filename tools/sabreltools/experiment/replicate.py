"""Running the epochs of one replicate, safe against being killed at any moment.

Each epoch's run writes to a temporary name in the replicate's folder. Only
when the program exited 0 and its output is a sound world that continues the
epoch before (verify.new_epoch_problems) is the epoch's stats row appended to
stats.tsv and the file given its name; a killed or failed epoch leaves
nothing that looks complete. A row can thus exist without its file (killed
between the two steps) but a complete file always has its row; resuming
(resume.py) drops the rows of epochs that are not complete.
"""
from __future__ import annotations

import os
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from ..files.census import Census, parse_census
from ..files.checked import append_checked, entry_line
from ..files.folder import Layout, Settings, sync_folder
from ..files.leftovers import temporary_name
from ..files.oserrors import disk_is_full, free_bytes, naming
from ..files.programs import Programs
from ..files.statefile import read_world
from ..files.statsfile import StatsRow, append_row, stats_row
from .children import Children, describe_status
from .progress import Progress
from .verify import new_epoch_problems

COMPLETE, FAILED, STOPPED, WAITING = "complete", "failed", "stopped", "not started"
STDERR_SHOWN = 4000  # characters of a program's standard error kept in a message


class ReplicateFailed(Exception):
    """An epoch that cannot be completed; the message says why."""


@dataclass
class Experiment:
    """Everything a replicate's run needs."""

    layout: Layout
    settings: Settings
    programs: Programs
    children: Children
    progress: Progress


@dataclass(frozen=True)
class Outcome:
    replicate: int
    state: str  # COMPLETE, FAILED, STOPPED or WAITING
    last_epoch: int  # the last complete epoch, -1 when none
    row: StatsRow | None  # its stats row
    message: str | None = None  # why it failed


def run_failure(what: str, argv: list, status: int, err: bytes,
                writes: Path | None = None) -> ReplicateFailed:
    text = err.decode("utf-8", "replace").strip()
    if len(text) > STDERR_SHOWN:
        text = "..." + text[-STDERR_SHOWN:]
    command = " ".join(str(a) for a in argv)
    said = f":\n{text}" if text else " (and wrote nothing on standard error)"
    disk = ""
    if writes is not None and ("Error writing" in text or disk_is_full(writes.parent)):
        free = free_bytes(writes.parent)
        disk = (f"\nIt could not write {writes}: " + (
            f"the disk holding it is full ({free} bytes free). Free some space, then resume"
            if disk_is_full(writes.parent) else
            f"check that disk ({free} bytes free) and the folder's permissions, then resume"))
    return ReplicateFailed(f"{what} {describe_status(status)}{said}{disk}\ncommand: {command}")


def run_program(children: Children, what: str, argv: list, out, stdin=None,
                writes: Path | None = None) -> float:
    """Runs a program with its standard output to `out` (the file `writes`,
    when it is one); its CPU seconds. A non-zero status fails the replicate
    with the program's message, unless the driver is stopping (it killed the
    program itself)."""
    with tempfile.TemporaryFile() as err:
        kwargs = {} if stdin is None else {"stdin": stdin}
        result = children.run(argv, stdout=out, stderr=err, **kwargs)
        if result.status != 0:
            children.check(result)
            err.seek(0)
            raise run_failure(what, argv, result.status, err.read(), writes)
    return result.cpu_seconds


def world_census(children: Children, sabrel: Path, state: Path) -> Census:
    """The census of one saved world alone."""
    with tempfile.TemporaryFile() as meta, tempfile.TemporaryFile() as report:
        meta.write(b"$\n;META\n")
        with open(state, "rb") as world:
            shutil.copyfileobj(world, meta)
        meta.seek(0)
        run_program(children, f"the census of {state.name}", [sabrel, "-@", "-"], report,
                    stdin=meta)
        report.seek(0)
        return parse_census(report.read().decode("ascii"))


def epoch_command(x: Experiment, replicate: int, epoch: int) -> list:
    s = x.settings
    if epoch == 0:
        return [x.programs.genesis, "--free", s.free, "--seed", s.replicate_seed(replicate),
                "--grid", ",".join(str(g) for g in s.grid)]
    # Absolute paths only: sabrel reads a word ending in '-' as "warriors from standard input".
    command = [x.programs.sabrel, "-@", x.layout.state(replicate, epoch - 1)]
    if s.with_ancestors(epoch):
        command += x.layout.ancestor_paths(s)
    return command


def compute_row(x: Experiment, epoch: int, state: Path, cpu_seconds: float | None) -> StatsRow:
    world = read_world(state)
    census = world_census(x.children, x.programs.sabrel, state)
    return stats_row(epoch, world, census, x.settings.lineage_tag if epoch >= 1 else None,
                     cpu_seconds)


def run_into(x: Experiment, replicate: int, epoch: int, path: Path) -> float:
    """Runs the epoch's program with its output to `path` (the epoch file's
    temporary name); its CPU seconds."""
    argv = epoch_command(x, replicate, epoch)
    final = x.layout.state(replicate, epoch)
    with naming(final), open(path, "wb") as out:
        cpu = run_program(x.children, f"epoch {epoch}: {Path(argv[0]).name}", argv, out,
                          writes=final)
        os.fsync(out.fileno())
    return cpu


def run_epoch(x: Experiment, replicate: int, epoch: int) -> StatsRow:
    final = x.layout.state(replicate, epoch)
    partial = temporary_name(final)
    try:
        cpu = run_into(x, replicate, epoch, partial)
        # The output must be a sound world that continues the epoch before.
        problems, world = new_epoch_problems(x.layout, x.settings, replicate, epoch, partial)
        if problems:
            name = Path(epoch_command(x, replicate, epoch)[0]).name
            raise ReplicateFailed(f"epoch {epoch}: {name} exited with status 0 but its output "
                                  + "; ".join(problems))
        row = compute_row(x, epoch, partial, cpu)
        x.children.check()
        append_row(x.layout.stats(replicate), row)
        append_checked(x.layout.checked(replicate), entry_line(epoch, world.world_key(), row))
        os.replace(partial, final)
        sync_folder(final.parent)
        return row
    finally:
        partial.unlink(missing_ok=True)
