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
import subprocess
import tempfile
import traceback
from collections import Counter
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Callable

from ..files.census import CensusError
from ..files.epochrows import Clades, EpochRows, History, epoch_rows
from ..files.epochs import EpochError, epoch_path, is_packed, read_epoch, retire, tidy
from ..files.folder import Layout, Settings, last_complete_epoch, sync_folder, \
    write_file_atomically
from ..files.programs import Programs
from ..files.statefile import StateFileError, ends_with_final_seal, read_listing_tags
from ..files.statsfile import StatsError, StatsRow, append_row, kept_rows, write_stats
from ..files.survey import Runner, Survey, SurveyError, survey_data, survey_files
from ..files.tables import ABUNDANCE, LINEAGES, ORGANISMS, TABLES, TYPES, TableError
from .children import Children, Stopped, describe_status
from .locks import LockHeld, hold_lock
from .progress import Progress

COMPLETE, FAILED, STOPPED, WAITING = "complete", "failed", "stopped", "not started"
NO_CELL_HINT = ("Placement copies an ancestor to the start of a quarter of a core, and the end "
                "of every run clears the first and last cell of every quarter: code that is to "
                "survive keeps to cells 1 ... of its quarter.")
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


def run_captured(children: Children, argv: list, data: bytes | None) -> tuple[int, bytes, bytes]:
    """Runs a program through `children` with this standard input; its status
    and what it wrote. Raises Stopped when the driver is stopping."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as given:
        if data is not None:
            given.write(data)
            given.seek(0)
        result = children.run(argv, stdout=out, stderr=err,
                              **({} if data is None else {"stdin": given}))
        children.check(result)
        out.seek(0)
        err.seek(0)
        return result.status, out.read(), err.read()


def survey_runner(children: Children) -> Runner:
    return lambda argv, data: run_captured(children, argv, data)


def epoch_command(x: Experiment, replicate: int, epoch: int, previous: Path | None) -> list:
    """The command of an epoch's run; `previous` holds the world it continues."""
    s = x.settings
    if epoch == 0:
        return [x.programs.genesis, "--free", s.free, "--seed", s.replicate_seed(replicate),
                "--grid", ",".join(str(g) for g in s.grid)]
    # Absolute paths only: sabrel reads a word ending in '-' as "warriors from standard input".
    assert previous is not None and previous.is_absolute()
    if not s.with_ancestors(epoch):
        return [x.programs.sabrel, "-@", previous]
    # Several ancestors of a format-2 experiment get a tag each; one ancestor
    # gets from sabrel the same tag (its own listing's digest) and the same bytes.
    separate = s.format >= 2 and len(s.ancestors) > 1
    program = x.programs.introduce if separate else x.programs.sabrel
    return [program, "-@", previous, *x.layout.ancestor_paths(s, replicate)]


def expected_listing(settings: Settings, replicate: int) -> tuple[str, ...]:
    """The digests on the listing seal lines of an epoch that placed the ancestors."""
    if settings.format == 1:
        return (settings.lineage_tag,)
    return tuple(a.tag for a in settings.placing_order(replicate))


def check_listing(x: Experiment, replicate: int, epoch: int, state: Path) -> None:
    if not x.settings.with_ancestors(epoch):
        return
    found = read_listing_tags(state)
    expected = expected_listing(x.settings, replicate)
    if found != expected:
        raise ReplicateFailed(
            f"epoch {epoch}: the ancestors' listing digests are {', '.join(found) or 'none'}, "
            f"not {', '.join(expected)} as when the experiment started (another sabrel?)")


def clades_of(settings: Settings) -> Clades:
    return Clades(settings.clade_names(), settings.own_types())


def survey_epoch(x: Experiment, replicate: int, epoch: int) -> Survey:
    """The survey of a complete epoch's world, plain or packed."""
    path = epoch_path(x.layout, replicate, epoch)
    if path is None:
        raise ReplicateFailed(f"{x.layout.state(replicate, epoch)} is missing")
    run = survey_runner(x.children)
    try:
        if is_packed(path):
            return survey_data(x.programs.stats, read_epoch(path), str(path), run)
        return survey_files(x.programs.stats, [path], run)[0]
    except (SurveyError, EpochError) as error:
        raise ReplicateFailed(f"{error}") from None


def append_rows(layout: Layout, replicate: int, rows: EpochRows, sync: bool) -> None:
    """The tables first, stats.tsv last: a stats row vouches for the rest of its epoch."""
    LINEAGES.append(layout.table(replicate, LINEAGES), rows.lineages, sync)
    ORGANISMS.append(layout.table(replicate, ORGANISMS), [rows.organisms], sync)
    TYPES.append(layout.table(replicate, TYPES), rows.types, sync)
    ABUNDANCE.append(layout.table(replicate, ABUNDANCE), rows.abundance, sync)
    append_row(layout.stats(replicate), rows.stats)


@dataclass
class Running:
    """An epoch's run under way, writing to its temporary file."""

    epoch: int
    name: str  # the program's name, for messages
    argv: list
    partial: Path
    out: IO[bytes]
    err: IO[bytes]
    process: subprocess.Popen
    source: Path | None  # a link to the world it continues, to remove once it has run


@dataclass(frozen=True)
class Ran:
    """An epoch whose run ended well: its complete output under a temporary name."""

    epoch: int
    partial: Path
    cpu_seconds: float


def launch(x: Experiment, replicate: int, epoch: int, source: Path | None,
           link: Path | None) -> Running:
    """Starts the run of an epoch; it continues the world in `source`."""
    argv = epoch_command(x, replicate, epoch, source)
    partial = temporary_name(x.layout.state(replicate, epoch))
    out = open(partial, "wb")
    err = tempfile.TemporaryFile()
    try:
        process = x.children.start(argv, stdout=out, stderr=err)
    except BaseException:
        out.close()
        err.close()
        partial.unlink(missing_ok=True)
        raise
    return Running(epoch, Path(argv[0]).name, argv, partial, out, err, process, link)


def finish_run(x: Experiment, replicate: int, running: Running) -> Ran:
    """Waits for an epoch's run and checks its output; a failed run fails the replicate."""
    epoch, name = running.epoch, running.name
    with running.out, running.err:
        result = x.children.wait(running.process)
        if result.status != 0:
            x.children.check(result)
            running.err.seek(0)
            raise run_failure(f"epoch {epoch}: {name}", running.argv, result.status,
                              running.err.read())
        os.fsync(running.out.fileno())
    if running.source is not None:
        running.source.unlink(missing_ok=True)
    if not ends_with_final_seal(running.partial):
        raise ReplicateFailed(
            f"epoch {epoch}: {name} exited with status 0 but its output does not end "
            "with the final seal line")
    check_listing(x, replicate, epoch, running.partial)
    return Ran(epoch, running.partial, result.cpu_seconds)


def abandon(x: Experiment, running: Running) -> None:
    """Stops a run whose epoch will not be kept, and removes what it wrote."""
    x.children.kill(running.process)
    running.out.close()
    running.err.close()
    running.partial.unlink(missing_ok=True)
    if running.source is not None:
        running.source.unlink(missing_ok=True)


def commit(x: Experiment, replicate: int, ran: Ran, history: History) -> EpochRows:
    """Gives a complete epoch its rows and its name, and retires the one before."""
    epoch, partial = ran.epoch, ran.partial
    try:
        survey = survey_files(x.programs.stats, [partial], survey_runner(x.children))[0]
    except SurveyError as error:
        raise ReplicateFailed(f"epoch {epoch}: {error}") from None
    rows = epoch_rows(epoch, survey, clades_of(x.settings), history, ran.cpu_seconds)
    x.children.check()
    # Rows of an epoch whose world will be dropped must be on disk first.
    keep = x.settings.keep
    append_rows(x.layout, replicate, rows, sync=keep > 1)
    final = x.layout.state(replicate, epoch)
    os.replace(partial, final)
    sync_folder(final.parent)
    if epoch >= 1:
        retire(x.layout, replicate, epoch - 1, keep)
    return rows


def run_epochs(x: Experiment, replicate: int, first: int, history: History,
               done: Callable[[EpochRows], None]) -> None:
    """Runs epochs first ... the last, each as soon as the one before has run:
    while it runs, the one before is surveyed, its rows written and its file
    named (so the driver's own work costs the simulation no time on a machine
    with a core to spare). An epoch's run reads its predecessor through a
    temporary link, since the predecessor gets its name meanwhile."""
    ran: Ran | None = None
    try:
        for epoch in range(first, x.settings.epochs + 1):
            source = link = None
            if ran is not None:
                link = ran.partial.with_name(f".{ran.partial.name[1:-4]}.input.tmp")
                os.link(ran.partial, link)
                source = link
            elif epoch > 0:
                source = x.layout.state(replicate, epoch - 1)
            try:
                running = launch(x, replicate, epoch, source, link)
            except BaseException:
                if link is not None:
                    link.unlink(missing_ok=True)
                raise
            try:
                if ran is not None:
                    done(commit(x, replicate, ran, history))
                    ran = None
                next_ran = finish_run(x, replicate, running)
            except BaseException:
                abandon(x, running)
                raise
            ran = next_ran
        if ran is not None:
            done(commit(x, replicate, ran, history))
            ran = None
    finally:
        if ran is not None:
            ran.partial.unlink(missing_ok=True)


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


def prepare(x: Experiment, replicate: int) -> tuple[int, list[StatsRow], History]:
    """Brings the replicate's folder to its last complete epoch: temporary
    files and the rows of incomplete epochs go, older epochs left plain by a
    kill are packed (or dropped), missing rows are rebuilt from their files
    (with the CPU time unknown); and the history the next epoch needs."""
    layout, settings = x.layout, x.settings
    folder = layout.world(replicate)
    remove_stale_temporaries(folder)
    last = last_complete_epoch(layout, replicate)
    history = History()
    if last < 0:
        for table in (*TABLES, None):
            path = layout.stats(replicate) if table is None else layout.table(replicate, table)
            path.unlink(missing_ok=True)
        return last, [], history
    unpack_newest(layout, replicate, last)
    if not ends_with_final_seal(layout.state(replicate, last)):
        raise ReplicateFailed(
            f"{layout.state(replicate, last)} is cut short (no final seal line); "
            "delete it to run that epoch again")
    tidy(layout, replicate, last, settings.keep)
    stats = layout.stats(replicate)
    rows, rewrite_stats = kept_rows(stats, last)
    kept = {t: t.kept(layout.table(replicate, t), last) for t in TABLES}
    clades = clades_of(settings)
    # A stats row is appended after its epoch's table rows: trust the tables
    # as far as they are whole, and make again what is missing from the files.
    in_tables = min(covered(kept[LINEAGES][0], last, len(clades.names)),
                    covered(kept[ORGANISMS][0], last, 1))
    in_stats = len(rows) - 1
    tables = {t: [r for r in kept[t][0] if t.epoch_of(r) <= in_tables] for t in TABLES}
    rewrite_tables = in_tables < last or any(extra for _, extra in kept.values())
    start = min(in_tables, in_stats)
    history.types = {r.type for r in tables[TYPES]}
    if start >= 0:
        history.organisms = organisms_of(x, replicate, start, history)
    for epoch in range(start + 1, last + 1):
        if epoch_path(layout, replicate, epoch) is None:
            raise ReplicateFailed(
                f"{layout.state(replicate, epoch)} is not on disk (not kept, or deleted), "
                f"but later epochs are: the rows of epoch {epoch} cannot be made again")
        made = epoch_rows(epoch, survey_epoch(x, replicate, epoch), clades, history, None)
        if epoch > in_stats:
            rows.append(made.stats)
            rewrite_stats = True
        if epoch > in_tables:
            tables[LINEAGES] += made.lineages
            tables[ORGANISMS].append(made.organisms)
            tables[TYPES] += made.types
            tables[ABUNDANCE] += made.abundance
    if rewrite_tables:
        for t in TABLES:
            t.write(layout.table(replicate, t), tables[t])
    if rewrite_stats:
        write_stats(stats, rows)
    if last < settings.epochs:
        layout.final_meta.unlink(missing_ok=True)
        layout.census.unlink(missing_ok=True)
    return last, rows, history


def organisms_of(x: Experiment, replicate: int, epoch: int, history: History) -> set:
    """The (first cell, type) of every organism of a complete epoch, for births."""
    survey = survey_epoch(x, replicate, epoch)
    probe = History(types=set(history.types), type_of=history.type_of)
    epoch_rows(epoch, survey, clades_of(x.settings), probe, None)
    return probe.organisms


def failure_text(error: BaseException) -> str:
    if isinstance(error, ReplicateFailed):
        return str(error)
    if isinstance(error, (OSError, StateFileError, CensusError, StatsError, TableError,
                          SurveyError, EpochError)):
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

            def done(rows: EpochRows) -> None:
                nonlocal row
                row = rows.stats
                x.progress.epoch_done(replicate, row)
                epoch = row.epoch
                if x.settings.with_ancestors(epoch):
                    for dead in (r.ancestor for r in rows.lineages if r.cells == 0):
                        x.progress.note(f"warning: world-{replicate} epoch {epoch}: {dead} "
                                        f"left no cell. {NO_CELL_HINT}")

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
            layout.failed(replicate).write_text(message + "\n", encoding="utf-8")
        except OSError:
            pass
        x.progress.note(f"world-{replicate} failed: {message}")
        return Outcome(replicate, FAILED, last_complete_epoch(layout, replicate), row, message)
    finally:
        x.progress.replicate_ended(replicate)
