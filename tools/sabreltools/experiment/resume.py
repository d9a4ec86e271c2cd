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
from collections import Counter
from dataclasses import replace
from pathlib import Path
from typing import Callable

from ..files.census import CensusError
from ..files.epochrows import EpochRows, History, epoch_rows
from ..files.epochs import EpochError, epoch_path, is_packed, pack, tidy
from ..files.epochs import read_epoch as read_packed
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
from ..files.oserrors import naming, os_error_text
from ..files.sealed import SealedWorld, read_sealed
from ..files.statefile import StateFileError
from ..files.statsfile import HEADER_LINE, StatsError, StatsRow, format_row, write_stats
from ..files.survey import SurveyError
from ..files.tables import ABUNDANCE, LINEAGES, ORGANISMS, TABLES, TYPES, TableError
from .children import Stopped
from .locks import LockHeld, hold_lock
from .replicate import (
    COMPLETE,
    FAILED,
    NO_CELL_HINT,
    STOPPED,
    Experiment,
    Outcome,
    ReplicateFailed,
    clades_of,
    epoch_command,
    run_epochs,
    run_program,
    survey_epoch,
    surveyed_row,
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

    return Sources(genesis=genesis, row=lambda r, e, path: surveyed_row(x, r, e),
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
        if successor is not None:  # no longer the newest: packed like the others
            pack(final)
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
    last = present[-1] if present else -1
    if last >= 0:  # what a kill between writing and packing left
        unpack_newest(layout, r, last)
        tidy(layout, r, last, settings.keep)
    have = set(present)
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


def prepare(x: Experiment, replicate: int) -> tuple[int, list[StatsRow], History]:
    """Brings the replicate to its last sound epoch, and its tables with it;
    the final files go as soon as it is not complete and sound. Also what the
    next epoch needs of the ones before (its history)."""
    last, rows, problems = bring_up_to_date(
        x.layout, x.settings, driver_sources(x), replicate,
        lambda e, out: run_into(x, replicate, e, out), x.progress.note)
    if problems or last < x.settings.epochs:
        remove_final_files(x.layout)
    if problems:
        raise ReplicateFailed(problems_text(problems))
    return last, rows, sync_tables(x, replicate, last)


def run_into(x: Experiment, replicate: int, epoch: int, path: Path) -> float:
    """Runs an epoch's program again with its output to `path` (the epoch
    file's temporary name), from the epoch before it, plain or packed; its CPU
    seconds."""
    final = x.layout.state(replicate, epoch)
    source = None
    try:
        if epoch > 0:
            before = epoch_path(x.layout, replicate, epoch - 1)
            if before is not None and is_packed(before):
                source = temporary_name(final).with_suffix(".input.tmp")
                write_file_atomically(source, read_packed(before))
                before = source
            previous = before or x.layout.state(replicate, epoch - 1)
        else:
            previous = None
        argv = epoch_command(x, replicate, epoch, previous)
        with naming(final), open(path, "wb") as out:
            cpu = run_program(x.children, f"epoch {epoch}: {Path(argv[0]).name}", argv, out,
                              writes=final)
            os.fsync(out.fileno())
        return cpu
    finally:
        if source is not None:
            source.unlink(missing_ok=True)


def unpack_newest(layout: Layout, replicate: int, last: int) -> None:
    """The newest epoch must be plain for sabrel to continue it: a packed one
    (its plain file deleted by hand) is unpacked."""
    plain = layout.state(replicate, last)
    if plain.exists():
        return
    packed = epoch_path(layout, replicate, last)
    if packed is None:
        return
    try:
        data = read_epoch(packed)
    except EpochError as error:
        raise ReplicateFailed(str(error)) from None
    write_file_atomically(plain, data)
    packed.unlink()


def covered(rows: list, last: int, per_epoch: int | None = None) -> int:
    """The last epoch e such that the rows hold every epoch 0 ... e (with
    exactly `per_epoch` rows each, when given); -1 when none."""
    counts = Counter(r.epoch for r in rows)
    e = -1
    while e + 1 <= last and counts.get(e + 1, 0) and (per_epoch is None
                                                      or counts[e + 1] == per_epoch):
        e += 1
    return e


def sync_tables(x: Experiment, replicate: int, last: int) -> History:
    """The tables beside stats.tsv brought to the last epoch: their rows of
    later epochs dropped, missing rows made again from the epochs' files (a
    table's rows are written before the stats row that vouches for them, so a
    table is trusted as far as it is whole); and the history of the epochs."""
    layout = x.layout
    history = History()
    if last < 0:
        for table in TABLES:
            layout.table(replicate, table).unlink(missing_ok=True)
        return history
    kept = {t: t.kept(layout.table(replicate, t), last) for t in TABLES}
    clades = clades_of(x.settings)
    whole = min(covered(kept[LINEAGES][0], last, len(clades.names)),
                covered(kept[ORGANISMS][0], last, 1))
    tables = {t: [r for r in kept[t][0] if t.epoch_of(r) <= whole] for t in TABLES}
    history.types = {r.type for r in tables[TYPES]}
    upgraded = add_living(x, replicate, tables, history)
    if whole >= 0:
        history.organisms = organisms_of(x, replicate, whole, history)
    for epoch in range(whole + 1, last + 1):
        if epoch_path(layout, replicate, epoch) is None:
            raise ReplicateFailed(
                f"{layout.state(replicate, epoch)} is not on disk (not kept), so the rows of "
                f"epoch {epoch} in {layout.world(replicate)}'s tables cannot be made again. "
                "Restore the tables from a copy")
        made = epoch_rows(epoch, survey_epoch(x, replicate, epoch), clades, history, None)
        tables[LINEAGES] += made.lineages
        tables[ORGANISMS].append(made.organisms)
        tables[TYPES] += made.types
        tables[ABUNDANCE] += made.abundance
    if whole < last or upgraded or any(extra for _, extra in kept.values()):
        for t in TABLES:
            t.write(layout.table(replicate, t), tables[t])
    return history


def add_living(x: Experiment, replicate: int, tables: dict, history: History) -> bool:
    """Fills in the living columns of rows written before they existed (None)
    from their epochs' files, where kept: an epoch's lineage, organisms and
    abundance rows are computed again (the births as written, since the epoch
    before may not be kept); those of an epoch not kept keep None. Whether any
    row changed."""
    lacking = sorted({t.epoch_of(r) for t in (LINEAGES, ORGANISMS, ABUNDANCE)
                      for r in tables[t] if not t.is_current(r)})
    fresh: dict[int, EpochRows] = {}
    for epoch in lacking:
        if epoch_path(x.layout, replicate, epoch) is None:
            continue
        # a probe: the types written and the organisms of the epoch before stay as they are
        probe = History(types=set(history.types), type_of=history.type_of,
                        type_of_coarse=history.type_of_coarse)
        fresh[epoch] = epoch_rows(epoch, survey_epoch(x, replicate, epoch),
                                  clades_of(x.settings), probe, None)
    if not fresh:
        return False
    births = {(r.epoch, r.tag): r.births for r in tables[LINEAGES]}
    lineages, organisms, abundance = [], [], []
    for r in tables[LINEAGES]:
        if r.epoch in fresh and not LINEAGES.is_current(r):
            r = next(replace(m, births=births[r.epoch, r.tag])
                     for m in fresh[r.epoch].lineages if m.tag == r.tag)
        lineages.append(r)
    for r in tables[ORGANISMS]:
        organisms.append(fresh[r.epoch].organisms if r.epoch in fresh else r)
    done: set[int] = set()
    for r in tables[ABUNDANCE]:
        if r.epoch not in fresh:
            abundance.append(r)
        elif r.epoch not in done:
            done.add(r.epoch)
            abundance += fresh[r.epoch].abundance
    tables[LINEAGES], tables[ORGANISMS], tables[ABUNDANCE] = lineages, organisms, abundance
    return True


def organisms_of(x: Experiment, replicate: int, epoch: int, history: History) -> set:
    """The (first cell, type) of every organism of a complete epoch, for births."""
    survey = survey_epoch(x, replicate, epoch)
    probe = History(types=set(history.types), type_of=history.type_of)
    epoch_rows(epoch, survey, clades_of(x.settings), probe, None)
    return probe.organisms




def failure_text(error: BaseException) -> str:
    if isinstance(error, ReplicateFailed):
        return str(error)
    if isinstance(error, OSError):
        return os_error_text(error, then="then resume")
    if isinstance(error, (StateFileError, CensusError, StatsError, TableError, SurveyError,
                          EpochError)):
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
            last, rows, history = prepare(x, replicate)
            row = rows[-1] if rows else None
            x.progress.replicate_started(replicate, row)

            def done(made: EpochRows) -> None:
                nonlocal row
                row = made.stats
                x.progress.epoch_done(replicate, row)
                if x.settings.with_ancestors(row.epoch):
                    for dead in (r.ancestor for r in made.lineages if r.cells == 0):
                        x.progress.note(f"warning: world-{replicate} epoch {row.epoch}: "
                                        f"{dead} left no cell. {NO_CELL_HINT}")

            run_epochs(x, replicate, last + 1, history, done)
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
