"""Checking an experiment folder against what made it, naming each fault
with what to do about it.

Each check is a small function over one thing:

- epoch_world: one epoch file's seals (every section against its seal line)
- chain_problem: an epoch continues the one before (its (0) seals are that
  one's (1) seals)
- listing_problem: the ancestors' listing where, and only where, they were placed
- genesis_problem: epoch 0 is the world sabrel-genesis writes from the
  recorded seed, free pool and grid
- row_problems: a stats row against the row computed from its file
- folder_problems: experiment.json against the ancestor copies and the folder
- final_problems: final.meta and census.txt against the last epochs
- leftover_problems: temporary files of a killed driver

check_epoch puts the per-epoch ones together (new_epoch_problems does the same
for a run's fresh output); verify_replicate walks one replicate for
`sabrel-evolve DIR --verify`, and the resume (resume.py) walks it with the
same checks. Nothing here writes to the folder.
"""
from __future__ import annotations

import errno
import os
from collections import Counter
from dataclasses import dataclass, field, fields
from pathlib import Path
from typing import Callable

from ..files.checked import is_checked
from ..files.epochs import EpochError, epoch_path, is_packed, keeps, packed_path
from ..files.epochs import read_epoch as read_packed_or_plain
from ..files.folder import Layout, Settings, complete_epochs
from ..files.leftovers import temporaries
from ..files.sealed import SealedWorld, read_sealed
from ..files.statsfile import HEADER_LINE, StatsError, StatsRow, parse_row
from .invocation import invoked_as

META_HEADER = b"$\n;META\n"
COMPARED = [f.name for f in fields(StatsRow) if f.name != "cpu_seconds"]


@dataclass(frozen=True)
class Problem:
    """A fault in the folder: the file at fault, what is wrong, what to do.
    `replicate` is the replicate whose files are at fault; None for the
    experiment as a whole (its settings, ancestors, final files)."""

    path: Path
    what: str
    remedy: str
    replicate: int | None = None

    def __str__(self) -> str:
        return f"{self.path}: {self.what}. {self.remedy}."


def problems_text(problems: list[Problem]) -> str:
    return "\n".join(str(p) for p in problems)


@dataclass(frozen=True)
class Sources:
    """What the checks compare with, made by the programs (the caller runs them)."""

    genesis: Callable[[int], bytes]  # replicate R's epoch 0 as sabrel-genesis writes it
    row: Callable[[int, int, Path], StatsRow]  # (replicate, epoch, file): its row, CPU unknown
    census: Callable[[Path], bytes]  # the census report of a meta file


def resume_command(layout: Layout) -> str:
    return f"{invoked_as()} {layout.root}"


# ---- one epoch file -------------------------------------------------------

def read_epoch(path: Path) -> bytes:
    """The bytes of an epoch's saved world, plain or packed; `path` may name
    either form (the one place that reads one)."""
    if not path.exists() and not is_packed(path) and packed_path(path).exists():
        path = packed_path(path)
    try:
        return read_packed_or_plain(path)
    except EpochError as error:
        if not error.damaged:
            raise OSError(errno.ENOENT if error.why == "no such file" else errno.EIO,
                          error.why, str(path)) from None
        raise OSError(errno.EIO, f"damaged: {error.why}", str(path)) from None


def epoch_kept(settings: Settings, epoch: int, last: int) -> bool:
    """Whether the epoch's file is meant to be in the folder: every keep-th
    one and the last (the walks skip the others, and check their neighbours'
    seals without the chain between them)."""
    return epoch == last or keeps(epoch, settings.keep)


def expected_listing(settings: Settings, r: int, epoch: int) -> tuple[str, ...]:
    """The digests on the listing seal lines of an epoch's file: the ancestors'
    (format 1: their one tag; format 2: each one's, in replicate R's order) in
    the epochs that place them, none in the others."""
    if not settings.with_ancestors(epoch):
        return ()
    if settings.format == 1:
        return (settings.lineage_tag,)
    return tuple(a.tag for a in settings.placing_order(r))


def epoch_file(layout: Layout, r: int, epoch: int) -> Path:
    """The file that holds an epoch (packed or plain), named in a problem."""
    return epoch_path(layout, r, epoch) or layout.state(r, epoch)


def remake_remedy(layout: Layout, r: int, epoch: int, last: int) -> str:
    """How a bad epoch file gets made again, from the one before it."""
    source = "with sabrel-genesis" if epoch == 0 else \
        f"from {layout.state(r, epoch - 1).name} (runs are exactly reproducible)"
    check = f" and checks it against {layout.state(r, epoch + 1).name}" if epoch < last else ""
    return f"Delete it: {resume_command(layout)} then makes it again {source}{check}"


def epoch_world(layout: Layout, r: int, epoch: int, last: int,
                data: bytes | None = None) -> tuple[SealedWorld | None, Problem | None]:
    """The epoch file's seals, when it reads whole and matches them."""
    path = epoch_file(layout, r, epoch)
    try:
        world = read_sealed(read_epoch(path) if data is None else data)
    except OSError as error:
        return None, Problem(path, f"cannot be read: {error.strerror}",
                             "Make it readable, or " + remake_remedy(layout, r, epoch, last)
                             .replace("Delete it", "delete it", 1), r)
    if world.sound:
        return world, None
    return None, Problem(path, "damaged: " + "; ".join(world.problems),
                         remake_remedy(layout, r, epoch, last), r)


def continues(before: SealedWorld, this: SealedWorld) -> bool:
    return bool(this.opening) and this.opening == before.closing_as_opening()


def chain_problem(layout: Layout, r: int, epoch: int, last: int, foreign: bool) -> Problem:
    """Epoch `epoch` does not continue the one before; `foreign` when the
    next one does not continue it either (so it alone is out of place)."""
    path = epoch_file(layout, r, epoch)
    before = layout.state(r, epoch - 1).name
    if foreign:
        what = (f"was not made from {before}, and {layout.state(r, epoch + 1).name} was not "
                "made from it: its seal lines say it is another world's epoch (another "
                "replicate's or experiment's file?)")
    else:
        what = (f"was not made from {before} (its C(0), R(0), M(0) seal lines are not that "
                "file's C(1), R(1), M(1)): this file or the one before is another world's")
    return Problem(path, what, remake_remedy(layout, r, epoch, last), r)


def listing_problem(layout: Layout, settings: Settings, r: int, epoch: int, last: int,
                    world: SealedWorld) -> Problem | None:
    """The ancestors are listed in the epochs that place them, and only there."""
    expected = expected_listing(settings, r, epoch)
    found = world.listing_tags
    if found == expected:
        return None
    path = epoch_file(layout, r, epoch)
    if not expected:
        again = f" and every {settings.reintroduce} epochs after it" if settings.reintroduce \
            else " only"
        what = (f"lists warriors (tag {', '.join(found)}), but experiment.json places the "
                f"ancestors in epoch 1{again}")
    elif not found:
        what = (f"lists no warriors, but experiment.json places the ancestors in epoch {epoch} "
                f"(reintroduce {settings.reintroduce})")
    else:
        what = (f"lists warriors whose tags are {', '.join(found)}, not the ancestors' "
                f"{', '.join(expected)} of experiment.json")
    return Problem(path, what, "If experiment.json was edited, put back the values the "
                   "experiment was started with; else " + remake_remedy(layout, r, epoch, last)
                   .replace("Delete it", "delete it", 1), r)


def genesis_problem(layout: Layout, settings: Settings, r: int, last: int, data: bytes,
                    world: SealedWorld, genesis: bytes) -> Problem | None:
    """Epoch 0 is exactly what sabrel-genesis writes for this replicate."""
    if data == genesis:
        return None
    path = epoch_file(layout, r, 0)
    seed = settings.replicate_seed(r)
    if world.seed != seed:
        what = f"was made with seed {world.seed}, not {seed} (experiment.json's seed + {r})"
    else:
        what = (f"is not the world sabrel-genesis writes with --seed {seed} --free "
                f"{settings.free} --grid {','.join(map(str, settings.grid))}")
    return Problem(path, what, remake_remedy(layout, r, 0, last), r)


def check_epoch(layout: Layout, settings: Settings, sources: Sources, r: int, epoch: int,
                last: int, before: SealedWorld | None, data: bytes | None = None
                ) -> tuple[SealedWorld | None, list[Problem], bool]:
    """One epoch file: its seals, its listing, epoch 0 against sabrel-genesis,
    and whether it continues `before` (the epoch before it, when that one is
    sound). Returns the world when its own checks hold, the problems, and
    whether the chain from `before` breaks here (not counted as a problem:
    the caller tells which of the two files is out of place)."""
    path = epoch_file(layout, r, epoch)
    if data is None:
        try:
            data = read_epoch(path)
        except OSError:
            data = None
    world, problem = epoch_world(layout, r, epoch, last, data)
    if problem is not None:
        return None, [problem], False
    assert world is not None and data is not None
    problems = []
    listing = listing_problem(layout, settings, r, epoch, last, world)
    if listing is not None:
        problems.append(listing)
    if epoch == 0:
        genesis = genesis_problem(layout, settings, r, last, data, world,
                                  sources.genesis(r))
        if genesis is not None:
            problems.append(genesis)
    elif not world.opening:
        problems.append(Problem(path, "has no C(0), R(0), M(0) seal lines: it is not the "
                                f"output of a run that read epoch {epoch - 1}",
                                remake_remedy(layout, r, epoch, last), r))
    broken = epoch > 0 and before is not None and bool(world.opening) and \
        not continues(before, world)
    return (world if not problems else None), problems, broken


def new_epoch_problems(layout: Layout, settings: Settings, r: int, epoch: int, path: Path,
                       before: SealedWorld | None = None
                       ) -> tuple[list[str], SealedWorld | None]:
    """A run's fresh output (still under its temporary name): a sound world
    that continues the epoch before (`before`: its seals, when the caller has
    them; epoch 0: of this replicate's seed), with the ancestors' listing where
    they were placed. What is wrong, as parts of a sentence "its output ...",
    and the world."""
    world = read_sealed(read_epoch(path))
    if not world.sound:
        if world.problems[0].startswith("cut short"):
            return ["does not end with the final seal line"], None
        return ["is damaged: " + "; ".join(world.problems)], None
    problems = []
    if epoch == 0:
        if world.seed != settings.replicate_seed(r):
            problems.append(f"is seeded with {world.seed}, not {settings.replicate_seed(r)}")
    else:
        before_path = layout.state(r, epoch - 1)
        if before is None:
            before = read_sealed(read_epoch(before_path))
        if not continues(before, world):  # also when it has no (0) seals
            problems.append(f"does not continue {before_path.name} (its C(0), R(0), M(0) seal "
                            "lines are not that file's closing seals)")
    expected = expected_listing(settings, r, epoch)
    if world.listing_tags != expected:
        problems.append(f"lists warriors with the digests {', '.join(world.listing_tags) or 'none'}"
                        f", not {', '.join(expected) or 'none'} as when the experiment started "
                        "(another sabrel?)")
    return problems, world


# ---- stats rows -----------------------------------------------------------

@dataclass
class StatsLines:
    """A stats file read line by line: the rows by epoch (the first one of
    each), and the lines that are not rows of their place."""

    rows: dict[int, StatsRow] = field(default_factory=dict)
    line_of: dict[int, int] = field(default_factory=dict)  # epoch -> line number
    bad: list[tuple[int, str]] = field(default_factory=list)  # (line number, why)
    text: str = ""


def read_stats_lines(path: Path) -> StatsLines:
    """Every readable row of a stats file; unreadable lines are listed, not refused."""
    found = StatsLines()
    try:
        found.text = path.read_text(encoding="ascii", errors="replace")
    except FileNotFoundError:
        return found
    lines = found.text.split("\n")
    tail = lines.pop()
    if tail:
        found.bad.append((len(lines) + 1, "cut short (no newline at its end)"))
    if lines and lines[0] + "\n" != HEADER_LINE:
        found.bad.append((1, "not the header line"))
    for number, line in enumerate(lines[1:], 2):
        try:
            row = parse_row(line)
        except StatsError as error:
            found.bad.append((number, f"cannot be read ({error})"))
            continue
        if row.epoch in found.rows:
            found.bad.append((number, f"a second row for epoch {row.epoch}"))
            continue
        found.rows[row.epoch] = row
        found.line_of[row.epoch] = number
    return found


def differences(row: StatsRow, expected: StatsRow) -> list[str]:
    return [f"{name} is {getattr(row, name)}, the file gives {getattr(expected, name)}"
            for name in COMPARED if getattr(row, name) != getattr(expected, name)]


def row_problems(layout: Layout, r: int, epoch: int, row: StatsRow | None, line: int | None,
                 expected: StatsRow) -> list[Problem]:
    """A row against the row computed from its epoch's file."""
    stats = layout.stats(r)
    if row is None:
        return [Problem(stats, f"has no row for epoch {epoch}",
                        f"{resume_command(layout)} makes it again from "
                        f"{layout.state(r, epoch).name} (with its CPU time unknown)", r)]
    wrong = differences(row, expected)
    if not wrong:
        return []
    return [Problem(stats, f"line {line}, the row of epoch {epoch}, does not match "
                    f"{layout.state(r, epoch).name}: " + ", ".join(wrong),
                    f"{resume_command(layout)} writes it again from the file (keeping its "
                    "CPU time)", r)]


def stray_row_problems(layout: Layout, r: int, found: StatsLines, epochs: set[int]
                       ) -> list[Problem]:
    """Rows of epochs without a file, and lines that are not rows."""
    stats = layout.stats(r)
    problems = [Problem(stats, f"line {n}: {why}", f"{resume_command(layout)} writes the "
                        "file again without it", r) for n, why in found.bad]
    for epoch, row in found.rows.items():
        if epoch not in epochs:
            problems.append(Problem(
                stats, f"line {found.line_of[epoch]} is the row of epoch {epoch}, which has no "
                "epoch file (a run stopped between the two, or the file was deleted)",
                f"{resume_command(layout)} drops it (or makes the epoch again when later "
                "epochs are there)", r))
    return problems


# ---- a whole replicate ----------------------------------------------------

@dataclass
class ReplicateReport:
    replicate: int
    last: int  # its last epoch file, -1 when none
    problems: list[Problem]


def foreign_epochs(broken: list[int]) -> set[int]:
    """Of the epochs where the chain breaks, those whose next one breaks too:
    a single file out of place (not counted again at the next epoch)."""
    return {e for e in broken if e + 1 in broken}


def chain_problems(layout: Layout, r: int, last: int, broken: list[int]) -> list[Problem]:
    foreign = foreign_epochs(broken)
    return [chain_problem(layout, r, e, last, e in foreign) for e in broken
            if e - 1 not in foreign]


def verify_replicate(layout: Layout, settings: Settings, sources: Sources, r: int,
                     vouched: dict[int, str] | None = None) -> ReplicateReport:
    """Every epoch file of the replicate and its stats rows, every row
    computed again from its file, but for those that `vouched` (the lines of
    checked.tsv) vouches for."""
    present = complete_epochs(layout, r)
    last = present[-1] if present else -1
    have = set(present)
    found = read_stats_lines(layout.stats(r))
    problems: list[Problem] = []
    broken: list[int] = []
    before: SealedWorld | None = None
    for epoch in range(last + 1):
        path = layout.state(r, epoch)
        if not epoch_kept(settings, epoch, last):
            before = None
            if epoch not in found.rows:
                problems.append(Problem(layout.stats(r), f"has no row for epoch {epoch}",
                                        "Its file is not kept: the row cannot be made again",
                                        r))
            continue
        if epoch not in have:
            remedy = f"{resume_command(layout)} makes it again from " + (
                "sabrel-genesis" if epoch == 0 else layout.state(r, epoch - 1).name) + \
                f" and checks it against {layout.state(r, epoch + 1).name}"
            problems.append(Problem(path, "is missing, though later epochs are there", remedy,
                                    r))
            before = None
            continue
        world, found_problems, breaks = check_epoch(layout, settings, sources, r, epoch, last,
                                                    before)
        problems += found_problems
        if breaks:
            broken.append(epoch)
        row = found.rows.get(epoch)
        if world is not None and not breaks and not (
                vouched and row and is_checked(vouched, epoch, world.world_key(), row)):
            problems += row_problems(layout, r, epoch, row, found.line_of.get(epoch),
                                     sources.row(r, epoch, path))
        before = world
    problems += chain_problems(layout, r, last, broken)
    problems += stray_row_problems(layout, r, found, have)
    return ReplicateReport(r, last, sorted(problems, key=problem_order))


def problem_order(p: Problem) -> tuple:
    return (str(p.path.parent), p.path.name)


# ---- the folder as a whole ------------------------------------------------

def ancestor_problems(layout: Layout, settings: Settings,
                      sha256_of: Callable[[Path], str]) -> list[Problem]:
    problems = []
    for ancestor, path in zip(settings.ancestors, layout.ancestor_paths(settings)):
        try:
            same = sha256_of(path) == ancestor.sha256
            what = "was changed since the experiment started"
        except FileNotFoundError:
            same, what = False, "is missing"
        except OSError as error:
            same, what = False, f"cannot be read: {error.strerror}"
        if not same:
            problems.append(Problem(path, what, f"Copy the original back (its SHA-256 is "
                                    f"{ancestor.sha256}, as experiment.json says; it was "
                                    f"copied from {ancestor.source or 'an unrecorded place'})"))
    return problems


def world_numbers(layout: Layout) -> list[int]:
    try:
        names = os.listdir(layout.root)
    except OSError:
        return []
    return sorted(int(n[6:]) for n in names if n.startswith("world-") and n[6:].isdigit()
                  and f"world-{int(n[6:])}" == n and (layout.root / n).is_dir())


def _settings_disagree(layout: Layout, key: str, stored: object, seen: dict[int, object],
                       remedy: str) -> list[Problem]:
    """`seen` holds a value per replicate; when every replicate shows the same
    value and it is not the stored one, experiment.json is at fault; a
    single replicate that differs is that replicate's fault (found by its own
    checks)."""
    values = set(map(repr, seen.values()))
    if not seen or len(values) != 1:
        return []
    value = next(iter(seen.values()))
    if value == stored:
        return []
    names = ", ".join(f"world-{r}" for r in sorted(seen))
    return [Problem(layout.settings, f"its {key} is {stored}, but the worlds ({names}) were "
                    f"made with {value}", remedy)]


def folder_problems(layout: Layout, settings: Settings,
                    sha256_of: Callable[[Path], str]) -> list[Problem]:
    """experiment.json against the ancestor copies and the folder: replicate
    folders and epochs beyond its numbers, and the seed, grid, free pool and
    ancestors' tag that the worlds were made with."""
    restore = ("experiment.json was changed after the start: put back the value it was "
               "started with")
    problems = ancestor_problems(layout, settings, sha256_of)
    for n in world_numbers(layout):
        if n >= settings.replicates:
            problems.append(Problem(layout.world(n), f"is not a replicate of this experiment: "
                                    f"experiment.json has {settings.replicates}", restore +
                                    " (\"replicates\"), or move the folder away"))
    seeds: dict[int, object] = {}
    grids: dict[int, object] = {}
    frees: dict[int, object] = {}
    tags: dict[int, object] = {}
    for r in range(settings.replicates):
        epochs = complete_epochs(layout, r)
        if epochs and epochs[-1] > settings.epochs:
            problems.append(Problem(layout.state(r, epochs[-1]),
                                    f"is beyond epoch {settings.epochs}, the last that "
                                    "experiment.json asks for", restore + " (\"epochs\")", r))
        for epoch in (0, 1):
            if epoch not in epochs:
                continue
            try:
                world = read_sealed(read_epoch(layout.state(r, epoch)))
            except OSError:
                continue  # named by the replicate's own checks
            if epoch == 0 and world.seed is not None:
                seeds[r] = world.seed - r
                grids[r] = list(world.grid or ())
                frees[r] = world.climate.get("F")
            if epoch == 1 and world.listing_tag is not None:
                tags[r] = world.listing_tag
    problems += _settings_disagree(layout, "seed", settings.seed, seeds, restore)
    problems += _settings_disagree(layout, "grid", list(settings.grid), grids, restore)
    problems += _settings_disagree(layout, "free pool", settings.free, frees, restore)
    if settings.format == 1:
        problems += _settings_disagree(layout, "lineage_tag", settings.lineage_tag, tags, restore)
    return problems


def final_problems(layout: Layout, settings: Settings, complete_and_sound: bool,
                   census: Callable[[Path], bytes] | None) -> list[Problem]:
    """final.meta and census.txt: the last epoch of every replicate and their
    census when the experiment is complete and sound; else absent. The census
    is taken again only when `census` is given."""
    finals = [layout.final_meta, layout.census]
    if not complete_and_sound:
        return [Problem(p, "is left from before: the experiment is not complete and sound",
                        f"{resume_command(layout)} removes it, and writes it again once every "
                        "replicate is complete") for p in finals if p.exists()]
    problems = [Problem(p, "is missing", f"{resume_command(layout)} writes it")
                for p in finals if not p.exists()]
    if problems:
        return problems
    if not same_bytes_as_parts(layout.final_meta, [META_HEADER] + [
            layout.state(r, settings.epochs) for r in range(settings.replicates)]):
        problems.append(Problem(layout.final_meta, "is not the last epochs of the replicates",
                                f"Delete it and census.txt: {resume_command(layout)} writes "
                                "both again"))
    elif census is not None and layout.census.read_bytes() != census(layout.final_meta):
        problems.append(Problem(layout.census, "is not the census of final.meta",
                                f"Delete it: {resume_command(layout)} writes it again"))
    return problems


def same_bytes_as_parts(path: Path, parts: list[bytes | Path]) -> bool:
    """Whether the file holds exactly these bytes and files, one after another."""
    try:
        with open(path, "rb") as f:
            for part in parts:
                data = part if isinstance(part, bytes) else read_epoch(part)
                if f.read(len(data)) != data:
                    return False
            return f.read(1) == b""
    except OSError:
        return False


def leftover_problems(layout: Layout, settings: Settings) -> list[Problem]:
    folders = [layout.root, layout.ancestors, layout.root / "slurm"] + [
        layout.world(r) for r in range(settings.replicates)]
    return [Problem(path, "is a temporary file left by a driver that was killed",
                    f"{resume_command(layout)} removes it (or delete it)")
            for folder in folders for path in temporaries(folder)]


def summary_counts(problems: list[Problem]) -> Counter:
    return Counter("experiment" if p.replicate is None else f"world-{p.replicate}"
                   for p in problems)
