"""One replicate's run: brought to its last sound epoch (the resume), then on
to its end.

The resume checks every epoch file with the checks of --verify (verify.py):
its seals, that it continues the epoch before, its listing, epoch 0 against
sabrel-genesis. A missing epoch whose predecessor is sound is made again and
must lead into the epoch after it (the runs are exactly reproducible). Stats
rows are derived from the sealed files, so a row that is missing, torn or
wrong is written again from its file (keeping a known CPU time), and rows of
epochs without a file are dropped. A damaged or foreign epoch file is never
touched: the replicate fails, naming the file and what to do.

A row is computed again only when world-R/checked.tsv does not vouch for it
(the row as written, from this very world); so a resume reads each epoch file
once and computes only the rows it has not computed before.
"""
from __future__ import annotations

import os
import tempfile
import traceback
from dataclasses import replace
from pathlib import Path
from typing import Callable

from ..files.census import CensusError
from ..files.checked import entry_line, is_checked, load_checked, write_checked, HEADER
from ..files.folder import (
    Layout,
    Settings,
    complete_epochs,
    last_complete_epoch,
    sync_folder,
    write_file_atomically,
)
from ..files.leftovers import remove_stale_temporaries, temporary_name
from ..files.oserrors import os_error_text
from ..files.sealed import SealedWorld, read_sealed
from ..files.statefile import StateFileError
from ..files.statsfile import HEADER_LINE, StatsError, StatsRow, format_row, write_stats
from .children import Stopped
from .locks import LockHeld, hold_lock
from .replicate import (
    COMPLETE,
    FAILED,
    STOPPED,
    Experiment,
    Outcome,
    ReplicateFailed,
    compute_row,
    run_epoch,
    run_into,
    run_program,
)
from .verify import (
    Problem,
    Sources,
    chain_problems,
    check_epoch,
    continues,
    differences,
    epoch_kept,
    problems_text,
    read_epoch,
    read_stats_lines,
    resume_command,
)

Remake = Callable[[int, Path], float]  # runs epoch E's program into a file; its CPU seconds


def driver_sources(x: Experiment) -> Sources:
    """What the checks compare with, made by this experiment's programs."""
    s = x.settings

    def genesis(r: int) -> bytes:
        with tempfile.TemporaryFile() as out:
            run_program(x.children, "sabrel-genesis", [
                x.programs.genesis, "--free", s.free, "--seed", s.replicate_seed(r), "--grid",
                ",".join(str(g) for g in s.grid)], out)
            out.seek(0)
            return out.read()

    def census(meta: Path) -> bytes:
        with tempfile.TemporaryFile() as out:
            run_program(x.children, f"the census of {meta}", [x.programs.sabrel, "-@", meta],
                        out)
            out.seek(0)
            return out.read()

    return Sources(genesis=genesis, row=lambda r, e, path: compute_row(x, e, path, None),
                   census=census)


def remake_epoch(layout: Layout, r: int, epoch: int, before: SealedWorld | None,
                 successor: Path | None, remake: Remake) -> tuple[float | None, Problem | None]:
    """Makes a missing epoch again from the sound one before; it gets its
    name only when it continues that one and leads into `successor` (the
    next epoch file, when there is one). Its CPU seconds, or the problem."""
    final = layout.state(r, epoch)
    partial = temporary_name(final)
    try:
        cpu = remake(epoch, partial)
        made = read_sealed(partial.read_bytes())
        if not made.sound or (before is not None and not continues(before, made)):
            raise ReplicateFailed(f"epoch {epoch}, made again to fill its place, is not sound: "
                                  + "; ".join(made.problems or ("it does not continue the "
                                                                "epoch before",)))
        if successor is not None:
            try:
                after = read_sealed(read_epoch(successor))
            except OSError as error:
                after = SealedWorld(problems=(error.strerror or str(error),))
            if after.opening != made.closing_as_opening():
                return None, Problem(successor, (
                    f"was not made from {final.name} as made again from "
                    f"{layout.state(r, epoch - 1).name if epoch else 'sabrel-genesis'}: it and "
                    "the epochs after it are not this replicate's continuation"),
                    "Put back the right files, or delete this one and the epochs after it "
                    f"({resume_command(layout)} then runs them again)", r)
        os.replace(partial, final)
        sync_folder(final.parent)
        return cpu, None
    finally:
        partial.unlink(missing_ok=True)


def bring_up_to_date(layout: Layout, settings: Settings, sources: Sources, r: int,
                     remake: Remake, note: Callable[[str], None]
                     ) -> tuple[int, list[StatsRow], list[Problem]]:
    """Checks and repairs what the resume may repair (see the module's text).
    Returns the last epoch, the rows of epochs 0 ... last, and the problems
    that stop the replicate (then nothing was written but remade epochs)."""
    remove_stale_temporaries(layout.world(r))
    present = complete_epochs(layout, r)
    have = set(present)
    last = present[-1] if present else -1
    found = read_stats_lines(layout.stats(r))
    vouched, vouched_text = load_checked(layout.checked(r))
    rows: list[StatsRow] = []
    checked_lines: list[str] = []
    problems: list[Problem] = []
    broken: list[int] = []
    rewritten: list[str] = []
    rebuilt: list[int] = []
    before: SealedWorld | None = None
    for epoch in range(last + 1):
        path = layout.state(r, epoch)
        cpu: float | None = None
        if not epoch_kept(settings, epoch, last):  # its row is taken as it is
            before = None
            if epoch in found.rows:
                rows.append(found.rows[epoch])
            else:
                problems.append(Problem(layout.stats(r), f"has no row for epoch {epoch}",
                                        "Its file is not kept: the row cannot be made again",
                                        r))
            continue
        if epoch not in have:
            if epoch > 0 and before is None:
                problems.append(Problem(path, "is missing, and cannot be made again while "
                                        f"{layout.state(r, epoch - 1).name} is not sound",
                                        "Repair that one first", r))
                continue
            successor = next((layout.state(r, e) for e in present if e > epoch), None)
            cpu, problem = remake_epoch(layout, r, epoch, before, successor
                                        if epoch + 1 in have else None, remake)
            if problem is not None:
                problems.append(problem)
                before = None
                continue
            have.add(epoch)
            note(f"world-{r}: {path.name} was missing; made again from "
                 f"{layout.state(r, epoch - 1).name if epoch else 'sabrel-genesis'}")
        world, found_problems, breaks = check_epoch(layout, settings, sources, r, epoch, last,
                                                    before)
        problems += found_problems
        if breaks:
            broken.append(epoch)
        before = world
        if world is None or breaks or problems or broken:
            continue
        row = found.rows.get(epoch)
        key = world.world_key()
        if row is None or not is_checked(vouched, epoch, key, row):
            expected = sources.row(r, epoch, path)
            if row is None:
                row = replace(expected, cpu_seconds=cpu)
                if cpu is None:
                    rebuilt.append(epoch)
            elif differences(row, expected):
                rewritten.append(f"epoch {epoch} ({', '.join(differences(row, expected))})")
                row = replace(expected, cpu_seconds=row.cpu_seconds)
        rows.append(row)
        checked_lines.append(entry_line(epoch, key, row))
    problems += chain_problems(layout, r, last, broken)
    if problems:
        return last, rows, problems
    stats = layout.stats(r)
    if rebuilt:
        note(f"{stats}: rows of epochs {span(rebuilt)} made again from their files (CPU time "
             "unknown)")
    if rewritten:
        note(f"{stats}: rows that did not match their files written again: "
             + "; ".join(rewritten))
    if HEADER_LINE + "".join(map(format_row, rows)) != found.text:
        write_stats(stats, rows)
    if HEADER + "".join(checked_lines) != vouched_text:
        write_checked(layout.checked(r), checked_lines)
    return last, rows, []


def span(epochs: list[int]) -> str:
    return str(epochs[0]) if len(epochs) == 1 else f"{epochs[0]}-{epochs[-1]}" \
        if epochs == list(range(epochs[0], epochs[-1] + 1)) else ", ".join(map(str, epochs))


def remove_final_files(layout: Layout) -> None:
    layout.final_meta.unlink(missing_ok=True)
    layout.census.unlink(missing_ok=True)


def prepare(x: Experiment, replicate: int) -> tuple[int, list[StatsRow]]:
    """Brings the replicate to its last sound epoch; the final files go as
    soon as it is not complete and sound."""
    last, rows, problems = bring_up_to_date(
        x.layout, x.settings, driver_sources(x), replicate,
        lambda e, out: run_into(x, replicate, e, out), x.progress.note)
    if problems or last < x.settings.epochs:
        remove_final_files(x.layout)
    if problems:
        raise ReplicateFailed(problems_text(problems))
    return last, rows


def failure_text(error: BaseException) -> str:
    if isinstance(error, ReplicateFailed):
        return str(error)
    if isinstance(error, OSError):
        return os_error_text(error, then="then resume")
    if isinstance(error, (StateFileError, CensusError, StatsError)):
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
            write_file_atomically(layout.failed(replicate), (message + "\n").encode())
        except OSError:
            pass  # a full disk, say: the message is shown all the same
        x.progress.note(f"world-{replicate} failed: {message}")
        return Outcome(replicate, FAILED, last_complete_epoch(layout, replicate), row, message)
    finally:
        x.progress.replicate_ended(replicate)
