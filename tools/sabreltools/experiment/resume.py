"""One replicate's run: brought to its last sound epoch (the resume), then on
to its end.

The resume walks the replicate with the checks of --verify (walk.py): each
epoch's forms (the sound copy kept, never the only readable one removed),
its seals, that it continues the epoch before, its listing, epoch 0 against
sabrel-genesis. A missing kept epoch is made again from the kept one before
it and must lead into the epoch file after it (the runs are exactly
reproducible). Every row of stats.tsv and the four tables derives from the
sealed worlds, so a row that is missing, torn or wrong is written again
(a stats row keeping a known CPU time), and rows of epochs without a world
are dropped. A damaged or foreign epoch file is never touched: the replicate
fails, naming the file and what to do.

Rows are computed again only where the row cache (files/checked.py) does not
vouch for them; so a resume reads each epoch file once and computes only the
rows it has not computed before.
"""
from __future__ import annotations

import os
import tempfile
from typing import Callable
import traceback
from pathlib import Path

from ..files.cachekey import cache_key
from ..files.census import CensusError
from ..files.checked import load_checked
from ..files.epochrows import EpochRows, History
from ..files.epochs import EpochError, epoch_path, is_packed, pack_bytes, packed_path, tidy
from ..files.epochs import read_epoch as read_packed
from ..files.folder import Layout, complete_epochs, last_complete_epoch, sync_folder
from ..files.folder import write_file_atomically
from ..files.oserrors import os_error_text
from ..files.leftovers import remove_stale_temporaries
from ..files.statefile import StateFileError
from ..files.statsfile import StatsError, StatsRow
from ..files.survey import Survey, SurveyError, survey_data
from ..files.tables import TableError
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
    epoch_command,
    run_epochs,
    run_program,
    survey_runner,
)
from .replicatecheck import check_replicate, old_cache, rewrite_files
from .verify import Problem, Sources, problem_order, problems_text, read_epoch, remake_remedy
from .walk import Forms, forms_of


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

    def survey(r: int, epoch: int, data: bytes) -> Survey:
        try:
            return survey_data(x.programs.stats, data, str(x.layout.state(r, epoch)),
                               survey_runner(x.children))
        except SurveyError as error:
            raise ReplicateFailed(str(error)) from None

    def rerun(r: int, epoch: int, before: bytes) -> bytes:
        """The epoch's run again, from the world before it, in the system's
        temporary folder (the experiment folder is not written)."""
        with tempfile.TemporaryDirectory(prefix="sabrel-evolve-rerun-") as folder:
            source = Path(folder) / f"epoch-{epoch - 1:04d}.state"
            source.write_bytes(before)
            argv = epoch_command(x, r, epoch, source)
            with tempfile.TemporaryFile() as out:
                run_program(x.children, f"epoch {epoch} run again: {Path(argv[0]).name}", argv,
                            out)
                out.seek(0)
                return out.read()

    return Sources(genesis=genesis, survey=survey, rerun=rerun, census=census)


def remove_final_files(layout: Layout) -> None:
    layout.final_meta.unlink(missing_ok=True)
    layout.census.unlink(missing_ok=True)


def mend_forms(layout: Layout, forms: Forms, note: Callable[[str], None]) -> None:
    """Keeps the sound form of each epoch: a damaged one is written again
    from the sound copy beside it (before that copy goes), second copies and
    epochs the keep setting does not keep are removed."""
    for damaged, sound in forms.rewrite:
        note(f"{damaged}: was damaged; written again from {sound.name}")
        data = read_packed(sound)
        if is_packed(damaged):
            write_file_atomically(damaged, pack_bytes(data))
        else:
            write_file_atomically(damaged, data)
        sound.unlink()
    for path in forms.remove:
        if path.is_dir() and not path.is_symlink():
            continue  # a folder is not ours to remove: the walk names it
        path.unlink(missing_ok=True)
        note(f"{path}: removed (a second copy, or an epoch that is not kept)")
    if forms.rewrite or forms.remove:
        sync_folder(forms.remove[0].parent if forms.remove else forms.rewrite[0][0].parent)


def bring_up_to_date(x: Experiment, r: int) -> tuple[int, list[StatsRow], History, list[Problem]]:
    """Checks and repairs what the resume may repair (see the module's text).
    Returns the last epoch, its stats rows, the history the next epoch needs,
    and the problems that stop the replicate (then nothing was written but
    mended forms)."""
    layout, settings = x.layout, x.settings
    remove_stale_temporaries(layout.world(r))
    old_cache(layout, r).unlink(missing_ok=True)
    present = complete_epochs(layout, r)
    last = present[-1] if present else -1
    if last >= 0:  # what a kill between writing and packing left
        unpack_newest(layout, r, last)
        tidy(layout, r, last, settings.keep)
    forms = forms_of(layout, settings, r)
    if forms.fatal:
        return last, [], History(), [p for p in forms.problems]
    mend_forms(layout, forms, x.progress.note)
    forms = forms_of(layout, settings, r)
    key = cache_key()
    checked = check_replicate(layout, settings, driver_sources(x), r,
                              load_checked(layout.checked(r), key), key, repairing=True,
                              forms=forms)
    walked = checked.walked
    problems = forms.problems + walked.problems
    if problems:
        return walked.last, [], walked.history, problems
    for epoch, data in sorted(walked.remade.items()):
        path = packed_path(layout.state(r, epoch))
        write_file_atomically(path, pack_bytes(data))
    for line in walked.notes:
        x.progress.note(line)
    rows = rewrite_files(layout, r, checked, x.progress.note)
    return walked.last, rows, walked.history, []


def prepare(x: Experiment, replicate: int) -> tuple[int, list[StatsRow], History]:
    """Brings the replicate to its last sound epoch, and its tables with it;
    the final files go as soon as it is not complete and sound. Also what the
    next epoch needs of the ones before (its history)."""
    last, rows, history, problems = bring_up_to_date(x, replicate)
    if problems or last < x.settings.epochs:
        remove_final_files(x.layout)
    if problems:
        raise ReplicateFailed(problems_text(sorted(problems, key=problem_order)))
    return last, rows, history


def unpack_newest(layout: Layout, replicate: int, last: int) -> None:
    """The newest epoch must be plain for sabrel to continue it: a packed one
    (its plain file deleted by hand) is unpacked."""
    plain = layout.state(replicate, last)
    if os.path.lexists(plain):
        return
    packed = epoch_path(layout, replicate, last)
    if packed is None:
        return
    try:
        data = read_epoch(packed)
    except OSError as error:
        raise ReplicateFailed(f"{packed}: {error.strerror}. " + remake_remedy(
            layout, replicate, last, last)) from None
    write_file_atomically(plain, data)
    packed.unlink()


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
