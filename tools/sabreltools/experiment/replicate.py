"""Running the epochs of one replicate, safe against being killed at any moment.

Each epoch's run writes to a temporary name in the replicate's folder. Only
when the program exited 0 and its output ends with the final seal line is the
epoch's stats row appended to stats.tsv and the file given its name; a killed
or failed epoch leaves nothing that looks complete. A row can thus exist
without its file (killed between the two steps) but a complete file always
has its row; resuming drops the rows of epochs that are not complete.
"""
from __future__ import annotations

import os
import shutil
import tempfile
import traceback
from dataclasses import dataclass
from pathlib import Path

from ..files.census import Census, CensusError, parse_census
from ..files.folder import Layout, Settings, last_complete_epoch, sync_folder
from ..files.programs import Programs
from ..files.statefile import StateFileError, ends_with_final_seal, read_world
from ..files.statsfile import StatsError, StatsRow, append_row, kept_rows, stats_row, write_stats
from .children import Children, Stopped, describe_status
from .locks import LockHeld, hold_lock
from .progress import Progress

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


def temporary_name(path: Path) -> Path:
    """A name in the same folder that no complete file ever has."""
    return path.with_name(f".{path.name}.{os.getpid()}.tmp")


def remove_stale_temporaries(folder: Path) -> None:
    """Temporary files of a driver that was killed outright."""
    for path in folder.glob(".*.tmp"):
        path.unlink(missing_ok=True)


def run_failure(what: str, argv: list, status: int, err: bytes) -> ReplicateFailed:
    text = err.decode("utf-8", "replace").strip()
    if len(text) > STDERR_SHOWN:
        text = "..." + text[-STDERR_SHOWN:]
    command = " ".join(str(a) for a in argv)
    said = f":\n{text}" if text else " (and wrote nothing on standard error)"
    return ReplicateFailed(f"{what} {describe_status(status)}{said}\ncommand: {command}")


def run_program(children: Children, what: str, argv: list, out, stdin=None) -> float:
    """Runs a program with its standard output to `out`; its CPU seconds.
    A non-zero status fails the replicate with the program's message, unless
    the driver is stopping (it killed the program itself)."""
    with tempfile.TemporaryFile() as err:
        kwargs = {} if stdin is None else {"stdin": stdin}
        result = children.run(argv, stdout=out, stderr=err, **kwargs)
        if result.status != 0:
            children.check(result)
            err.seek(0)
            raise run_failure(what, argv, result.status, err.read())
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
    if x.settings.with_ancestors(epoch) and world.listing_tag != x.settings.lineage_tag:
        raise ReplicateFailed(
            f"epoch {epoch}: the ancestors' listing digest is {world.listing_tag}, not "
            f"{x.settings.lineage_tag} as when the experiment started (another sabrel?)")
    census = world_census(x.children, x.programs.sabrel, state)
    return stats_row(epoch, world, census, x.settings.lineage_tag if epoch >= 1 else None,
                     cpu_seconds)


def run_epoch(x: Experiment, replicate: int, epoch: int) -> StatsRow:
    final = x.layout.state(replicate, epoch)
    partial = temporary_name(final)
    argv = epoch_command(x, replicate, epoch)
    name = Path(argv[0]).name
    try:
        with open(partial, "wb") as out:
            cpu = run_program(x.children, f"epoch {epoch}: {name}", argv, out)
            os.fsync(out.fileno())
        if not ends_with_final_seal(partial):
            raise ReplicateFailed(
                f"epoch {epoch}: {name} exited with status 0 but its output does not end "
                "with the final seal line")
        row = compute_row(x, epoch, partial, cpu)
        x.children.check()
        append_row(x.layout.stats(replicate), row)
        os.replace(partial, final)
        sync_folder(final.parent)
        return row
    finally:
        partial.unlink(missing_ok=True)


def prepare(x: Experiment, replicate: int) -> tuple[int, list[StatsRow]]:
    """Brings the replicate's folder to its last complete epoch: temporary
    files and the rows of incomplete epochs go, missing rows are rebuilt
    from their files (with the CPU time unknown)."""
    layout, settings = x.layout, x.settings
    folder = layout.world(replicate)
    remove_stale_temporaries(folder)
    last = last_complete_epoch(layout, replicate)
    if last >= 0 and not ends_with_final_seal(layout.state(replicate, last)):
        raise ReplicateFailed(
            f"{layout.state(replicate, last)} is cut short (no final seal line); "
            "delete it to run that epoch again")
    stats = layout.stats(replicate)
    rows, rewrite = kept_rows(stats, last)
    for epoch in range(len(rows), last + 1):
        state = layout.state(replicate, epoch)
        if not state.exists():
            raise ReplicateFailed(
                f"{state} is missing, but later epochs are there; its stats row cannot be made")
        rows.append(compute_row(x, epoch, state, None))
        rewrite = True
    if rewrite:
        write_stats(stats, rows)
    if last < settings.epochs:
        layout.final_meta.unlink(missing_ok=True)
        layout.census.unlink(missing_ok=True)
    return last, rows


def failure_text(error: BaseException) -> str:
    if isinstance(error, ReplicateFailed):
        return str(error)
    if isinstance(error, (OSError, StateFileError, CensusError, StatsError)):
        return f"{type(error).__name__}: {error}"
    return "internal error:\n" + "".join(traceback.format_exception(error)).rstrip()


def run_replicate(x: Experiment, replicate: int) -> Outcome:
    """Runs a replicate from its last complete epoch to the end. A failure is
    recorded in world-R/failed.txt and reported; it stops this replicate only."""
    layout = x.layout
    row: StatsRow | None = None
    try:
        layout.world(replicate).mkdir(exist_ok=True)
        with hold_lock(layout.replicate_lock(replicate), shared=False,
                       what=f"world-{replicate}"):
            last, rows = prepare(x, replicate)
            row = rows[-1] if rows else None
            x.progress.replicate_started(replicate, row)
            for epoch in range(last + 1, x.settings.epochs + 1):
                row = run_epoch(x, replicate, epoch)
                x.progress.epoch_done(replicate, row)
        layout.failed(replicate).unlink(missing_ok=True)
        return Outcome(replicate, COMPLETE, last_complete_epoch(layout, replicate), row)
    except Stopped:
        return Outcome(replicate, STOPPED, last_complete_epoch(layout, replicate), row)
    except LockHeld as error:  # another driver's replicate: leave its folder alone
        x.progress.note(f"world-{replicate} failed: {error}")
        return Outcome(replicate, FAILED, last_complete_epoch(layout, replicate), row, str(error))
    except Exception as error:  # noqa: BLE001 - one replicate's failure must not stop the others
        if x.children.stopping:
            return Outcome(replicate, STOPPED, last_complete_epoch(layout, replicate), row)
        message = failure_text(error)
        try:
            layout.failed(replicate).write_text(message + "\n", encoding="utf-8")
        except OSError:
            pass
        x.progress.note(f"world-{replicate} failed: {message}")
        return Outcome(replicate, FAILED, last_complete_epoch(layout, replicate), row, message)
    finally:
        x.progress.replicate_ended(replicate)
