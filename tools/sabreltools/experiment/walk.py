"""One replicate's files walked epoch by epoch, for --verify and the resume alike.

First the forms (forms_of): an epoch must be on disk once, in the form its
place asks for (the newest plain, a kept older one packed); a second copy or
a damaged form beside a sound one is named, and the resume keeps the sound
one, never deleting the only readable copy. An epoch file that the keep
setting does not keep is named too (the resume removes it).

Then the walk (walk_epochs), from epoch 0 to the newest: each epoch file's
seals, listing, epoch 0 against sabrel-genesis, and that it continues the
epoch before; a kept epoch that is missing is made again from the kept one
before it, running the epochs between again; and every row of every epoch
(stats.tsv and the four tables) computed again from its world through
epochrows.epoch_rows. An epoch whose world is not kept (--keep K) is run
again from the kept one before it (in memory), so its rows are checked
too, and the run again must lead into the next kept file.

The resume passes the row cache (checked.py): an epoch whose cache line
holds, names the world just read (or, for a world not kept, chains from the
epoch before) and matches the rows in the files is taken as it is, without
the survey or the run again; --verify passes none and computes everything.
"""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path

from ..files.checked import Entry, entry_line, line_of, rows_digest
from ..files.epochrows import EpochRows, History, epoch_rows, stats_row
from ..files.epochs import EpochError, is_packed, keeps
from ..files.epochs import read_epoch as read_one_form
from ..files.folder import Layout, Settings, epoch_of_name
from ..files.sealed import SealedWorld, read_sealed
from ..files.tablelines import TableLines
from ..files.tables import ABUNDANCE, LINEAGES, ORGANISMS, TYPES
from .replicate import ReplicateFailed, clades_of
from .verify import (
    Problem,
    Sources,
    StatsLines,
    chain_problems,
    check_epoch,
    continues,
    kept_before,
    remake_words,
    resume_command,
)


# ---- forms ----------------------------------------------------------------

@dataclass
class Forms:
    """The epoch files of a replicate as found: the one to read of each
    epoch, the newest epoch, what is wrong, and what the resume does about it."""

    files: dict[int, Path] = field(default_factory=dict)
    last: int = -1
    problems: list[Problem] = field(default_factory=list)
    remove: list[Path] = field(default_factory=list)  # copies the resume removes
    rewrite: list[tuple[Path, Path]] = field(default_factory=list)  # (damaged, from sound)
    fatal: bool = False  # a fault the resume cannot mend


def _entries(folder: Path) -> dict[int, list[Path]]:
    try:
        names = os.listdir(folder)
    except (FileNotFoundError, NotADirectoryError):
        return {}
    found: dict[int, list[Path]] = {}
    for name in sorted(names, key=lambda n: n.endswith(".zst")):
        epoch = epoch_of_name(name)
        if epoch is not None:
            found.setdefault(epoch, []).append(folder / name)
    return dict(sorted(found.items()))


def _read_form(path: Path) -> tuple[bytes | None, SealedWorld | None, str]:
    """The form's bytes and seals when it reads whole and sound; else why not."""
    try:
        data = read_one_form(path)
    except EpochError as error:
        return None, None, error.why
    world = read_sealed(data)
    if not world.sound:
        return None, None, "damaged: " + "; ".join(world.problems)
    return data, world, ""


def forms_of(layout: Layout, settings: Settings, r: int) -> Forms:
    found = Forms()
    entries = _entries(layout.world(r))
    found.last = max(entries) if entries else -1
    command = resume_command(layout)
    for epoch, paths in entries.items():
        newest = epoch == found.last
        if not newest and not keeps(epoch, settings.keep):
            for path in paths:
                found.problems.append(Problem(
                    path, f"is not kept: with keep {settings.keep} only the epochs that are "
                    f"multiples of {settings.keep} and the newest are (a file left from an "
                    "interrupted run, or put here)",
                    f"{command} removes it (or delete it)", r))
                found.remove.append(path)
            continue
        if len(paths) == 1:
            found.files[epoch] = paths[0]
            continue
        plain, packed = paths
        main, other = (plain, packed) if newest else (packed, plain)
        main_data, _, main_why = _read_form(main)
        other_data, _, other_why = _read_form(other)
        if main_data is not None:
            found.files[epoch] = main
            if other_data == main_data:
                what = (f"is a second copy of epoch {epoch} beside {main.name} (a run stopped "
                        f"while it {'packed' if is_packed(main) else 'unpacked'} it)")
            elif other_data is None:
                what = f"{other_why}, and {main.name} beside it holds epoch {epoch} whole"
            else:
                what = (f"holds another world than {main.name} beside it: one of the two is "
                        "not this replicate's")
                found.problems.append(Problem(other, what, (
                    f"Move away the one that is not this replicate's epoch {epoch}: --verify "
                    "names it once the other is alone"), r))
                found.fatal = True
                continue
            found.problems.append(Problem(other, what, f"{command} removes it, keeping "
                                          f"{main.name}", r))
            found.remove.append(other)
        elif other_data is not None:
            found.files[epoch] = other
            found.problems.append(Problem(
                main, f"{main_why}, while {other.name} beside it holds epoch {epoch} whole",
                f"{command} makes it again from {other.name}", r))
            found.rewrite.append((main, other))
        else:  # neither reads whole: the walk names the one in its place
            found.files[epoch] = main
            found.problems.append(Problem(other, other_why, f"Delete it: {main.name} is the "
                                          "form this epoch is kept in", r))
            found.remove.append(other)
    return found


# ---- the walk -------------------------------------------------------------

@dataclass
class Walked:
    """What the walk found: problems, the rows every epoch gives (those it
    could compute), the cache lines of those rows, and the kept epochs made
    again that lead into the epoch files after them (for the resume to save)."""

    last: int
    problems: list[Problem] = field(default_factory=list)
    rows: dict[int, EpochRows] = field(default_factory=dict)
    tables_known: set[int] = field(default_factory=set)  # epochs whose table rows are known
    cache_lines: dict[int, str] = field(default_factory=dict)
    remade: dict[int, bytes] = field(default_factory=dict)
    notes: list[str] = field(default_factory=list)
    history: History = field(default_factory=History)
    history_epoch: int = -1  # the epoch whose organisms history.organisms holds


@dataclass
class FileRows:
    """The rows the files hold now, by epoch."""

    stats: StatsLines
    tables: dict[str, TableLines]

    def epoch_rows(self, epoch: int) -> EpochRows | None:
        row = self.stats.rows.get(epoch)
        organisms = self.tables[ORGANISMS.name].rows_of(epoch)
        if row is None or len(organisms) != 1:
            return None
        return EpochRows(stats=row, lineages=self.tables[LINEAGES.name].rows_of(epoch),
                         organisms=organisms[0], types=self.tables[TYPES.name].rows_of(epoch),
                         abundance=self.tables[ABUNDANCE.name].rows_of(epoch))


class _Runner:
    """The worlds of epochs not on disk, run again from the latest sound
    world at hand (the last two kept in memory: an epoch's rows need the
    organisms of the one before)."""

    def __init__(self, sources: Sources, r: int) -> None:
        self.sources, self.r = sources, r
        self.held: dict[int, bytes] = {}

    @property
    def epoch(self) -> int | None:
        return max(self.held) if self.held else None

    def hold(self, epoch: int, data: bytes) -> None:
        if self.held and max(self.held) == epoch - 1:
            self.held = {epoch - 1: self.held[epoch - 1], epoch: data}
        else:
            self.held = {epoch: data}

    def forget(self) -> None:
        self.held = {}

    def world_of(self, epoch: int) -> bytes | None:
        if epoch in self.held:
            return self.held[epoch]
        if epoch == 0 and not self.held:
            self.hold(0, self.sources.genesis(self.r))
            return self.held[0]
        if not self.held or max(self.held) > epoch:
            return None
        while max(self.held) < epoch:
            last = max(self.held)
            self.hold(last + 1, self.sources.rerun(self.r, last + 1, self.held[last]))
        return self.held[epoch]


def walk_epochs(layout: Layout, settings: Settings, sources: Sources, r: int, forms: Forms,
                found: FileRows, vouching: dict[int, Entry] | None, key: bytes | None,
                repairing: bool) -> Walked:
    last = forms.last
    walked = Walked(last)
    clades = clades_of(settings)
    history = walked.history
    history_ok = True  # whether history holds the types of every epoch before
    runner = _Runner(sources, r)
    before: SealedWorld | None = None  # the epoch before's seals, when its world was read or run
    before_key: str | None = None  # its world key, when known (also from the cache)
    broken: list[int] = []
    pending: tuple[int, bytes] | None = None  # a kept epoch made again, not yet confirmed
    command = resume_command(layout)
    for epoch in range(last + 1):
        kept = epoch == last or keeps(epoch, settings.keep)
        path = forms.files.get(epoch)
        data: bytes | None = None
        world: SealedWorld | None = None
        breaks = False
        try:
            if path is not None:
                try:
                    data = read_one_form(path)
                except EpochError:
                    data = None
                world, problems, breaks = check_epoch(layout, settings, sources, r, epoch, last,
                                                      before, data)
                walked.problems += problems
                if world is not None and epoch > 0 and before is None and \
                        before_key is not None and world.opening_key() != before_key:
                    ran = runner.world_of(epoch - 1)  # the cache's chain does not reach it
                    if ran is not None:
                        before = read_sealed(ran)
                        breaks = not continues(before, world)
                if world is None:
                    data = None
            elif kept:
                data = runner.world_of(epoch)
                if data is None:
                    source = layout.state(r, kept_before(settings.keep, epoch))
                    walked.problems.append(Problem(
                        layout.state(r, epoch), f"is missing, and cannot be made again while "
                        f"{source.name} is not sound", "Repair that one first", r))
                else:
                    world = read_sealed(data)
                    how = remake_words(layout, r, epoch, settings.keep)
                    after = layout.state(r, min(e for e in forms.files if e > epoch)).name
                    if repairing:
                        pending = (epoch, data)
                    else:
                        walked.problems.append(Problem(
                            layout.state(r, epoch), "is missing, though later epochs are there",
                            f"{command} makes it again {how} and checks it against {after}", r))
            if breaks and pending is not None:
                walked.problems.append(Problem(
                    path, f"was not made from {layout.state(r, pending[0]).name} as made again "
                    f"{remake_words(layout, r, pending[0], settings.keep)}: it and the epochs "
                    "after it are not this replicate's continuation",
                    "Put back the right files, or "
                    f"delete this one and the epochs after it ({command} then runs them again)",
                    r))
                pending = None
                breaks = False
            elif breaks:
                broken.append(epoch)
            elif pending is not None and path is not None and world is not None:
                walked.remade[pending[0]] = pending[1]
                how = remake_words(layout, r, pending[0], settings.keep)
                walked.notes.append(f"world-{r}: {layout.state(r, pending[0]).name} was "
                                    f"missing; made again {how}")
                pending = None

            # The rows: from the cache when it vouches for them, else computed again.
            entry = vouching.get(epoch) if vouching is not None else None
            on_file = found.epoch_rows(epoch)
            made_from = "-" if epoch == 0 else before_key
            world_key = world.world_key() if world is not None else \
                (entry.world if entry is not None and path is None and not kept else None)
            trusted = (entry is not None and on_file is not None and made_from is not None
                       and world_key is not None and entry.world == world_key
                       and entry.made_from == made_from and entry.rows == rows_digest(on_file)
                       and not breaks)
            if trusted:
                assert on_file is not None and entry is not None
                walked.rows[epoch] = on_file
                history.types |= {t.type for t in on_file.types}
                walked.cache_lines[epoch] = line_of(entry, key)
                if history_ok:
                    walked.tables_known.add(epoch)
                if data is not None:
                    runner.hold(epoch, data)
                elif path is not None or kept:
                    runner.forget()
                before, before_key = world, world_key
                continue
            if world is None and path is None and not kept:
                data = runner.world_of(epoch)
                world = read_sealed(data) if data is not None else None
                if world is not None and before is not None and not continues(before, world):
                    world = None  # cannot happen: sabrel continues what it reads
            if world is None or breaks:
                # a file out of place still tells whether the next one continues it
                before, before_key = (world, world.world_key()) if world else (None, None)
                history_ok = False
                runner.forget()
                continue
            if data is None:
                data = runner.world_of(epoch)
            survey = sources.survey(r, epoch, data)
            if history_ok and walked.history_epoch != epoch - 1 and epoch > 0:
                earlier = runner.world_of(epoch - 1)
                if earlier is None:
                    history_ok = False
                    walked.problems.append(Problem(
                        layout.state(r, epoch), f"its rows cannot be computed again: the world "
                        f"of epoch {epoch - 1} is not at hand", "Check again; if this stays, "
                        "report it", r))
                else:
                    probe = History(types=set(history.types), type_of=history.type_of,
                                    type_of_coarse=history.type_of_coarse)
                    epoch_rows(epoch - 1, sources.survey(r, epoch - 1, earlier), clades, probe,
                               None)
                    history.organisms = probe.organisms
            if history_ok:
                rows = epoch_rows(epoch, survey, clades, history, None)
                walked.tables_known.add(epoch)
                walked.history_epoch = epoch
            else:
                rows = epoch_rows(epoch, survey, clades, History(), None)
                rows = EpochRows(stats_row(epoch, survey, settings.lineage_tags, None),
                                 rows.lineages, rows.organisms, rows.types, rows.abundance)
            walked.rows[epoch] = rows
            walked.cache_lines[epoch] = entry_line(epoch, world, rows, key) if key else ""
            runner.hold(epoch, data)
            before, before_key = world, world.world_key()
        except ReplicateFailed as error:
            walked.problems.append(Problem(layout.state(r, epoch), "cannot be run again to "
                                           f"check it: {error}", "Check the programs (--bin), "
                                           "then check again", r))
            before, before_key = None, None
            history_ok = False
            runner.forget()
    walked.problems += chain_problems(layout, r, last, broken, settings.keep)
    if walked.history_epoch != last and last >= 0 and history_ok and repairing:
        data = runner.world_of(last) if runner.epoch == last else None
        path = forms.files.get(last)
        if data is None and path is not None:
            try:
                data = read_one_form(path)
            except EpochError:
                data = None
        if data is not None:
            probe = History(types=set(history.types), type_of=history.type_of,
                            type_of_coarse=history.type_of_coarse)
            epoch_rows(last, sources.survey(r, last, data), clades, probe, None)
            history.organisms = probe.organisms
            walked.history_epoch = last
    return walked


