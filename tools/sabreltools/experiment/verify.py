"""Checking an experiment folder against what made it, naming each fault
with what to do about it.

Each check is a small function over one thing:

- epoch_world: one epoch file's seals (every section against its seal line)
- chain_problem: an epoch continues the one before (its (0) seals are that
  one's (1) seals)
- listing_problem: the ancestors' listing where, and only where, they were placed
- genesis_problem: epoch 0 is the world sabrel-genesis writes from the
  recorded seed, free pool and grid
- row_problems: a stats row against the row computed from its world
- folder_problems: experiment.json against the ancestor copies and the folder
- final_problems: final.meta and census.txt against the last epochs
- leftover_problems: temporary files of a killed driver

check_epoch puts the per-epoch ones together (new_epoch_problems does the same
for a run's fresh output); walk.py walks one replicate with them, for
`sabrel-evolve DIR --verify` (replicatecheck.py) and the resume (resume.py)
alike. Nothing here writes to the folder.
"""
from __future__ import annotations

import errno
import math
import os
from collections import Counter
from dataclasses import dataclass, field, fields, replace
from pathlib import Path
from typing import Callable

from ..files.epochs import EpochError, epoch_path, is_packed, packed_path
from ..files.epochs import read_epoch as read_packed_or_plain
from ..files.folder import Layout, Settings, complete_epochs
from ..files.leftovers import temporaries
from ..files.listing import listing_blocks, own_type
from ..files.sealed import SealedWorld, read_sealed
from ..files.statsfile import HEADER_LINE, StatsError, StatsRow, parse_row
from ..files.survey import Survey
from .invocation import invoked_as
from .padding import padded_cells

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
    survey: Callable[[int, int, bytes], Survey]  # (replicate, epoch, its world): the survey
    rerun: Callable[[int, int, bytes], bytes]  # (replicate, epoch, the world before): its world
    census: Callable[[Path], bytes]  # the census report of a meta file


def resume_command(layout: Layout) -> str:
    return f"{invoked_as()} {layout.root}"


# ---- one epoch file -------------------------------------------------------

def read_epoch(path: Path) -> bytes:
    """The bytes of an epoch's saved world, plain or packed; `path` may name
    either form (the one place that reads one)."""
    if not os.path.lexists(path) and not is_packed(path) and os.path.lexists(packed_path(path)):
        path = packed_path(path)
    try:
        return read_packed_or_plain(path)
    except EpochError as error:
        if not error.damaged:
            raise OSError(errno.ENOENT if error.why == "no such file" else errno.EIO,
                          error.why, str(path)) from None
        raise OSError(errno.EIO, f"damaged: {error.why}", str(path)) from None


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


def kept_before(keep: int, epoch: int) -> int:
    """The last epoch before this one whose file is kept (0 at least)."""
    return max(0, ((epoch - 1) // keep) * keep)


def remake_words(layout: Layout, r: int, epoch: int, keep: int = 1) -> str:
    """'from epoch-0006.state (running epochs 7-8 again)': how a missing epoch is made."""
    if epoch == 0:
        return "with sabrel-genesis"
    source = kept_before(keep, epoch)
    between = "" if source >= epoch - 1 else (
        f" (running epoch {source + 1} again)" if source + 1 == epoch - 1 else
        f" (running epochs {source + 1}-{epoch - 1} again)")
    return f"from {layout.state(r, source).name}{between}"


def remake_remedy(layout: Layout, r: int, epoch: int, last: int, keep: int = 1) -> str:
    """How a bad epoch file gets made again, from the kept one before it."""
    how = remake_words(layout, r, epoch, keep)
    source = how + (" (runs are exactly reproducible)" if epoch and keep == 1 else "")
    after = min(last, (epoch // keep + 1) * keep)
    check = f" and checks it against {layout.state(r, after).name}" if epoch < last else ""
    return f"Delete it: {resume_command(layout)} then makes it again {source}{check}"


def epoch_world(layout: Layout, r: int, epoch: int, last: int,
                data: bytes | None = None, keep: int = 1
                ) -> tuple[SealedWorld | None, Problem | None]:
    """The epoch file's seals, when it reads whole and matches them."""
    path = epoch_file(layout, r, epoch)
    try:
        world = read_sealed(read_epoch(path) if data is None else data)
    except OSError as error:
        return None, Problem(path, f"cannot be read: {error.strerror}",
                             "Make it readable, or " + remake_remedy(layout, r, epoch, last, keep)
                             .replace("Delete it", "delete it", 1), r)
    if world.sound:
        return world, None
    return None, Problem(path, "damaged: " + "; ".join(world.problems),
                         remake_remedy(layout, r, epoch, last, keep), r)


def continues(before: SealedWorld, this: SealedWorld) -> bool:
    return bool(this.opening) and this.opening == before.closing_as_opening()


def chain_problem(layout: Layout, r: int, epoch: int, last: int, foreign: bool,
                  keep: int = 1) -> Problem:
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
    return Problem(path, what, remake_remedy(layout, r, epoch, last, keep), r)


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
                   "experiment was started with; else " + remake_remedy(layout, r, epoch, last,
                                                                         settings.keep)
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
    return Problem(path, what, remake_remedy(layout, r, 0, last, settings.keep), r)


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
    world, problem = epoch_world(layout, r, epoch, last, data, settings.keep)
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
                                remake_remedy(layout, r, epoch, last, settings.keep), r))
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


def chain_problems(layout: Layout, r: int, last: int, broken: list[int], keep: int = 1
                   ) -> list[Problem]:
    foreign = foreign_epochs(broken)
    return [chain_problem(layout, r, e, last, e in foreign, keep) for e in broken
            if e - 1 not in foreign]


def problem_order(p: Problem) -> tuple:
    return (str(p.path.parent), p.path.name)


# ---- the folder as a whole ------------------------------------------------

RESTORE = "experiment.json was changed after the start: put back the value it was started with"


def renamed_copy_problems(layout: Layout, settings: Settings,
                          sha256_of: Callable[[Path], str], restore: str = RESTORE
                          ) -> list[Problem]:
    """An ancestor whose copy is there under another name than experiment.json
    gives it (its file name edited): not a copy to make again."""
    named = {a.file for a in settings.ancestors}
    try:
        others = [p for p in layout.ancestors.iterdir()
                  if p.name not in named and not p.name.startswith(".") and p.is_file()]
    except OSError:
        return []
    problems = []
    for a in settings.ancestors:
        if (layout.ancestors / a.file).exists():
            continue
        for other in others:
            try:
                same = sha256_of(other) == a.sha256
            except OSError:
                continue
            if same:
                problems.append(Problem(layout.settings, f"the file of ancestor {a.file} is "
                                        f"{a.file}, but its copy is ancestors/{other.name}",
                                        restore))
    return problems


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
                                    f"copied from {ancestor.source or 'an unrecorded place'}); "
                                    "or, if experiment.json was edited, put back the SHA-256 "
                                    "it was started with"))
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
    def shown(v: object) -> object:
        return {True: "true", False: "false"}.get(v, v) if isinstance(v, bool) else v

    return [Problem(layout.settings, f"its {key} is {shown(stored)}, but the worlds ({names}) "
                    f"were made with {shown(value)}", remedy)]


def inferred_keep(epochs: list[int]) -> int | None:
    """The keep setting the epoch files show: K when those below the newest
    are exactly the multiples of K up to it; None when they tell nothing
    (too few, or gaps: then the replicate's own checks name the files)."""
    older = epochs[:-1]
    if len(older) < 2:
        return None
    step = 0
    for e in older:
        step = math.gcd(step, e)
    if older != list(range(0, older[-1] + 1, step)) or older[-1] + step < epochs[-1]:
        return None
    return step


def listed_order(settings: Settings, r: int, tags: tuple[str, ...]) -> bool | None:
    """Whether the ancestors listed in an epoch that placed them (in placing
    order) show --alternate (True), no --alternate (False) or tell nothing."""
    if len(settings.ancestors) < 2 or r % len(settings.ancestors) == 0:
        return None
    for alternate in (settings.alternate, not settings.alternate):
        if tags == tuple(a.tag for a in replace(settings, alternate=alternate).placing_order(r)):
            return alternate
    return None


def pad_of(layout: Layout, file: str) -> int:
    """The cells of the pad an ancestor's copy is laid out behind (0 for none,
    or when the copy cannot be read: its own check names it)."""
    try:
        return padded_cells((layout.ancestors / file).read_text(encoding="latin-1"))
    except OSError:
        return 0


def placed_ancestors(layout: Layout, settings: Settings, world: SealedWorld, data: bytes
                     ) -> list[tuple[str, str]] | None:
    """The (tag, organism type) of each ancestor as an epoch that placed them
    in the given order lists them; None when the listing is not one per ancestor."""
    blocks = listing_blocks(data.decode("ascii", "replace"))
    if len(blocks) != len(settings.ancestors) or len(world.listing_tags) != len(blocks):
        return None
    core_size = 1 << (14 - sum(settings.grid))
    return [(tag, own_type(block, core_size, pad_of(layout, a.file)))
            for tag, block, a in zip(world.listing_tags, blocks, settings.ancestors)]


def ancestor_settings_problems(layout: Layout, settings: Settings,
                               tried: Callable[[], list[tuple[str, str]]], restore: str
                               ) -> list[Problem]:
    """Each ancestor's tag and organism type against its listing, as an epoch
    that placed it lists it (else as a run of sabrel on its copy lists it)."""
    problems = []
    for a, (tag, kind) in zip(settings.ancestors, tried()):
        if a.tag != tag:
            problems.append(Problem(layout.settings, f"the tag of ancestor {a.file} is {a.tag}, "
                                    f"but it is listed with {tag}", restore))
        if a.type and a.type != kind:
            problems.append(Problem(layout.settings, f"the type of ancestor {a.file} is "
                                    f"{a.type}, but it is placed as type {kind}", restore))
    return problems


def settings_problem(layout: Layout, problem: Problem) -> bool:
    """Whether a problem is experiment.json disagreeing with the worlds or
    the ancestors (then the replicates' own checks would only repeat it)."""
    return problem.path == layout.settings


def folder_problems(layout: Layout, settings: Settings, sha256_of: Callable[[Path], str],
                    tried: Callable[[], list[tuple[str, str]]] | None = None) -> list[Problem]:
    """experiment.json against the ancestor copies and the folder: replicate
    folders and epochs beyond its numbers, and the seed, grid, free pool,
    keep, alternate and ancestors' tags and types that the worlds and the
    copies were made with. `tried` gives each ancestor copy's (tag, type)."""
    restore = ("experiment.json was changed after the start: put back the value it was "
               "started with")
    problems = renamed_copy_problems(layout, settings, sha256_of, restore)
    problems += ancestor_problems(layout, settings, sha256_of) if not problems else []
    copies_sound = not problems
    listed: list[tuple[str, str]] | None = None  # (tag, type) of each ancestor, from a world
    for n in world_numbers(layout):
        if n >= settings.replicates:
            problems.append(Problem(layout.world(n), f"is not a replicate of this experiment: "
                                    f"experiment.json has {settings.replicates}", restore +
                                    " (\"replicates\"), or move the folder away"))
    seeds: dict[int, object] = {}
    grids: dict[int, object] = {}
    frees: dict[int, object] = {}
    tags: dict[int, object] = {}
    orders: dict[int, object] = {}
    kept: dict[int, object] = {}
    ran_past_one = False
    for r in range(settings.replicates):
        epochs = complete_epochs(layout, r)
        ran_past_one = ran_past_one or bool(epochs and epochs[-1] > 1)
        shown = inferred_keep(epochs)
        if shown is not None and settings.format >= 2:
            kept[r] = shown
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
                if listed is None and r % len(settings.ancestors) == 0:
                    listed = placed_ancestors(layout, settings, world, read_epoch(layout.state(r, 1)))
                order = listed_order(settings, r, world.listing_tags)
                if order is not None:
                    orders[r] = order
    problems += _settings_disagree(layout, "seed", settings.seed, seeds, restore)
    problems += _settings_disagree(layout, "grid", list(settings.grid), grids, restore)
    problems += _settings_disagree(layout, "free pool", settings.free, frees, restore)
    if not ran_past_one:
        tried = None  # no epoch depends on the tags yet (a new run checks its own listing)
    if copies_sound and settings.format >= 2 and (listed is not None or tried is not None):
        problems += ancestor_settings_problems(layout, settings, (lambda: listed) if listed
                                               else tried, restore)
    problems += _settings_disagree(layout, "keep", settings.keep, kept, restore)
    problems += _settings_disagree(layout, "alternate", settings.alternate, orders, restore)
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
