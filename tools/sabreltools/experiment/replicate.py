"""Running the epochs of one replicate, safe against being killed at any moment.

Each epoch's run writes to a temporary name in the replicate's folder. Only
when the program exited 0 and its output is a sound world that continues the
epoch before (verify.new_epoch_problems) are the epoch's rows appended to
stats.tsv and the tables beside it and the file given its name; then the
epoch before it is packed (or, with --keep, dropped). A killed or failed
epoch leaves nothing that looks complete. A row can thus exist without its
file (killed between the two steps) but a complete file always has its rows;
resuming (resume.py) drops the rows of epochs that are not complete.
"""
from __future__ import annotations

import os
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Callable

from ..files.checked import append_checked, entry_line
from ..files.epochrows import Clades, EpochRows, History, epoch_rows, stats_row
from ..files.epochs import EpochError, epoch_path, is_packed, read_epoch, retire
from ..files.folder import Layout, Settings, sync_folder
from ..files.leftovers import temporary_name
from ..files.oserrors import disk_is_full, free_bytes, naming
from ..files.programs import Programs
from ..files.sealed import SealedWorld
from ..files.statefile import ends_with_final_seal
from ..files.statsfile import StatsRow, append_row
from ..files.survey import Runner, Survey, SurveyError, survey_data, survey_files
from ..files.tables import ABUNDANCE, LINEAGES, ORGANISMS, TYPES
from .children import Children, describe_status
from .progress import Progress
from .verify import new_epoch_problems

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


def surveyed_row(x: Experiment, replicate: int, epoch: int) -> StatsRow:
    """The stats row of a complete epoch, computed again from its file (CPU time unknown)."""
    tags = x.settings.lineage_tags
    return stats_row(epoch, survey_epoch(x, replicate, epoch), tags, None)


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
    name: str  # the program that made it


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
    final = x.layout.state(replicate, epoch)
    with running.out, running.err, naming(final):
        result = x.children.wait(running.process)
        if result.status != 0:
            x.children.check(result)
            running.err.seek(0)
            raise run_failure(f"epoch {epoch}: {name}", running.argv, result.status,
                              running.err.read(), writes=final)
    if running.source is not None:
        running.source.unlink(missing_ok=True)
    # The whole check comes with the commit, while the next epoch runs; a cut
    # output is not handed on.
    if not ends_with_final_seal(running.partial):
        raise ReplicateFailed(f"epoch {epoch}: {name} exited with status 0 but its output "
                              "does not end with the final seal line")
    return Ran(epoch, running.partial, result.cpu_seconds, name)


def abandon(x: Experiment, running: Running) -> None:
    """Stops a run whose epoch will not be kept, and removes what it wrote."""
    x.children.kill(running.process)
    running.out.close()
    running.err.close()
    running.partial.unlink(missing_ok=True)
    if running.source is not None:
        running.source.unlink(missing_ok=True)


def commit(x: Experiment, replicate: int, ran: Ran, history: History,
           before: SealedWorld | None) -> tuple[EpochRows, SealedWorld]:
    """Checks a complete epoch's output, gives it its rows and its name, and
    retires the one before; `before` is that one's seals when known."""
    epoch, partial = ran.epoch, ran.partial
    # The output must be a sound world that continues the epoch before.
    problems, world = new_epoch_problems(x.layout, x.settings, replicate, epoch, partial, before)
    if problems or world is None:
        raise ReplicateFailed(f"epoch {epoch}: {ran.name} exited with status 0 but its output "
                              + "; ".join(problems))
    try:
        survey = survey_files(x.programs.stats, [partial], survey_runner(x.children))[0]
    except SurveyError as error:
        raise ReplicateFailed(f"epoch {epoch}: {error}") from None
    rows = epoch_rows(epoch, survey, clades_of(x.settings), history, ran.cpu_seconds)
    x.children.check()
    # Rows of an epoch whose world will be dropped must be on disk first.
    keep = x.settings.keep
    append_rows(x.layout, replicate, rows, sync=keep > 1)
    append_checked(x.layout.checked(replicate), entry_line(epoch, world, rows))
    final = x.layout.state(replicate, epoch)
    with naming(final), open(partial, "rb") as written:  # on disk before it has its name
        os.fsync(written.fileno())
    os.replace(partial, final)
    sync_folder(final.parent)
    if epoch >= 1:
        retire(x.layout, replicate, epoch - 1, keep)
    return rows, world


def run_epochs(x: Experiment, replicate: int, first: int, history: History,
               done: Callable[[EpochRows], None]) -> None:
    """Runs epochs first ... the last, each as soon as the one before has run:
    while it runs, the one before is surveyed, its rows written and its file
    named (so the driver's own work costs the simulation no time on a machine
    with a core to spare). An epoch's run reads its predecessor through a
    temporary link, since the predecessor gets its name meanwhile."""
    ran: Ran | None = None
    before: SealedWorld | None = None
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
                    rows, before = commit(x, replicate, ran, history, before)
                    done(rows)
                    ran = None
                next_ran = finish_run(x, replicate, running)
            except BaseException:
                abandon(x, running)
                raise
            ran = next_ran
        if ran is not None:
            done(commit(x, replicate, ran, history, before)[0])
            ran = None
    finally:
        if ran is not None:
            ran.partial.unlink(missing_ok=True)


