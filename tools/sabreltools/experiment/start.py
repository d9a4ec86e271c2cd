"""Starting an experiment, or checking that a run again asks for the same one.

Settings given on the command line are compared with the stored ones and a
difference is refused; settings left out take the stored values. Ancestors
are compared by content (SHA-256), not by path.

A start writes experiment.json before anything else in the folder (only the
lock comes first), then the ancestor copies, each under a temporary name
first: a folder is either an experiment or empty of everything but a lock
and temporary files, which the next start removes. A start stopped before
every copy was made is completed by the next run, from the --ancestor files
given again or from the recorded sources when they still hold the same bytes.
"""
from __future__ import annotations

import hashlib
import os
import re
import tempfile
import time
from dataclasses import dataclass, replace
from pathlib import Path

from ..files.folder import (
    LOCK_FILE,
    SETTINGS_FILE,
    Ancestor,
    Layout,
    Settings,
    save_settings,
    write_file_atomically,
)
from ..files.leftovers import check_folder_prefix, is_temporary
from ..files.listing import listing_blocks, own_type
from ..files.warriorbytes import bad_byte_text
from ..files.programs import Programs
from .children import Children
from .padding import padded_cells
from .replicate import ReplicateFailed, run_program

MAX_SEED = 2147483647  # the largest seed sabrel takes
MAX_WARRIORS = 36  # the most warriors one sabrel run takes
WORLD_BITS = 14  # 16384 cells
DEFAULTS = {"epochs": 100, "free": 200000, "replicates": 4, "grid": (2, 2, 2), "reintroduce": 0,
            "keep": 1, "alternate": False}
SETTING_KEYS = ("epochs", "free", "seed", "replicates", "grid", "reintroduce", "keep",
                "alternate")
GROWING_KEYS = ("epochs", "replicates")  # what --extend may raise


class UsageError(Exception):
    """An argument, file or folder that cannot be used; nothing was started."""


@dataclass(frozen=True)
class Requested:
    """The settings given on the command line; None for those left out."""

    ancestors: tuple[Path, ...] | None = None
    epochs: int | None = None
    free: int | None = None
    seed: int | None = None
    replicates: int | None = None
    grid: tuple[int, int, int] | None = None
    reintroduce: int | None = None
    keep: int | None = None
    alternate: bool | None = None


def sha256_of(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_ancestors(paths: tuple[Path, ...]) -> list[str]:
    """The SHA-256 of each ancestor file, refusing what is not a readable file."""
    if len(paths) > MAX_WARRIORS:
        raise UsageError(f"{len(paths)} ancestors: a run takes at most {MAX_WARRIORS}")
    hashes = []
    for path in paths:
        if not path.exists():
            raise UsageError(f"--ancestor {path}: no such file")
        if not path.is_file():
            raise UsageError(f"--ancestor {path}: not a file")
        try:
            hashes.append(sha256_of(path))
            refused = bad_byte_text(path, path.read_bytes())
        except OSError as error:
            raise UsageError(f"--ancestor {path}: cannot read: {error.strerror}") from None
        if refused:
            raise UsageError(f"--ancestor {refused}")
    return hashes


def copy_names(paths: tuple[Path, ...]) -> list[str]:
    """Names for the copies in DIR/ancestors: the file's own name made safe
    to hand to sabrel (no name ending in '-', no hidden name), and numbered
    when two would be the same."""
    names = []
    for path in paths:
        name = re.sub(r"[^A-Za-z0-9._+-]", "_", path.name).lstrip(".") or "ancestor"
        names.append(name + "_" if name.endswith("-") else name)
    if len(set(names)) < len(names):
        names = [f"{k + 1}-{name}" for k, name in enumerate(names)]
    return names


def reserve_of(grid: tuple[int, int, int]) -> int:
    """Free privilege a run keeps back: cells per core x 2^Z."""
    x, y, _ = grid
    return 1 << (WORLD_BITS - x - y)


def option_text(key: str, value: object) -> str:
    if key == "reintroduce" and value == 0:
        return "no --reintroduce"
    if key == "keep" and value == 1:
        return "no --keep"
    if key == "alternate":
        return "--alternate" if value else "no --alternate"
    if key == "grid":
        value = ",".join(str(g) for g in value)  # type: ignore[union-attr]
    return f"--{key} {value}"


def ancestors_text(names: list[str], hashes: list[str]) -> str:
    return ", ".join(f"--ancestor {n} (sha256 {h[:12]}...)" for n, h in zip(names, hashes))


def differences(stored: Settings, requested: Requested, hashes: list[str] | None,
                skip: tuple[str, ...] = ()) -> list[str]:
    """What the command line asks for that differs from the stored settings,
    each as "<stored>, not <requested>" (the keys in `skip` not compared)."""
    found = []
    if requested.ancestors is not None and hashes is not None:
        if hashes != [a.sha256 for a in stored.ancestors]:
            found.append(
                ancestors_text([a.file for a in stored.ancestors],
                               [a.sha256 for a in stored.ancestors])
                + ", not " + ancestors_text([p.name for p in requested.ancestors], hashes))
    for key in SETTING_KEYS:
        value = getattr(requested, key)
        if key not in skip and value is not None and value != getattr(stored, key):
            was = option_text(key, getattr(stored, key))
            asked = option_text(key, value)
            found.append(f"{was}, not {asked.split(' ', 1)[1] if was.startswith('--') else asked}")
    return found


def time_seed(replicates: int) -> int:
    seed = int(time.time())
    if seed + replicates - 1 > MAX_SEED:
        seed = 1 + seed % (MAX_SEED - replicates + 1)
    return seed


def new_settings(requested: Requested, hashes: list[str], seed: int) -> Settings:
    """The settings of a new experiment: what was given, defaults for the rest.
    The lineage tag is filled in by the ancestors' check run."""
    assert requested.ancestors is not None
    values = {k: DEFAULTS[k] if getattr(requested, k) is None else getattr(requested, k)
              for k in DEFAULTS}
    ancestors = tuple(Ancestor(name, h, str(path.absolute())) for name, h, path in
                      zip(copy_names(requested.ancestors), hashes, requested.ancestors))
    settings = Settings(ancestors=ancestors, seed=seed, lineage_tag="", **values)
    if settings.seed + settings.replicates - 1 > MAX_SEED:
        raise UsageError(f"--seed {settings.seed} with --replicates {settings.replicates}: "
                         f"the seeds S to S+R-1 must be at most {MAX_SEED}")
    reserve = reserve_of(settings.grid)
    if settings.free <= reserve:
        raise UsageError(
            f"--free {settings.free} is not above the reserve of {reserve} free privilege "
            f"that a run keeps back with {option_text('grid', settings.grid)}: "
            "the ancestors would never be placed")
    return settings


def listing_tag(output: str) -> str | None:
    """The digest on the ";MD5 ... I" seal line of a run's output."""
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0] == ";MD5" and fields[2] == "I":
            return fields[1]
    return None


def listing_lengths(output: str) -> list[int]:
    """The length of each warrior listed on the ";I ... (length N) ..." lines, in order."""
    lengths = []
    for line in output.splitlines():
        found = re.match(r';I ".*" \(length (\d+)\) by ', line)
        if found:
            lengths.append(int(found.group(1)))
    return lengths


def try_ancestors(programs: Programs, children: Children, grid: tuple[int, int, int],
                  sources: tuple[Path, ...]) -> list[tuple[str, str]]:
    """Runs sabrel with each ancestor alone on a throwaway empty world of this
    grid; for each, the digest of its listing, which tags its clade, and its
    organism type as placed. A warrior that does not assemble is named by the
    user's own path."""
    found = []
    with tempfile.TemporaryDirectory(prefix=check_folder_prefix()) as folder:
        world = Path(folder) / "empty.state"
        try:
            with open(world, "wb") as out:
                run_program(children, "sabrel-genesis",
                            [programs.genesis, "--free", 0, "--seed", 1, "--grid",
                             ",".join(str(g) for g in grid)], out)
        except ReplicateFailed as error:
            raise UsageError(f"cannot make a world to try the ancestors in: {error}") from None
        except OSError as error:
            raise UsageError(f"cannot run the programs: {error}") from None
        core_size = 1 << (WORLD_BITS - sum(grid))
        for source, name in zip(sources, copy_names(sources)):
            found.append(check_one(programs, children, Path(folder), world, source, name,
                                   core_size))
    return found


def check_ancestors(programs: Programs, children: Children, grid: tuple[int, int, int],
                    sources: tuple[Path, ...]) -> list[tuple[str, str]]:
    """try_ancestors, refusing two ancestors whose clades could not be told apart."""
    found = try_ancestors(programs, children, grid, sources)
    tags = [tag for tag, _ in found]
    for k, tag in enumerate(tags):
        if tag in tags[:k]:
            raise UsageError(
                f"--ancestor {sources[tags.index(tag)]} and --ancestor {sources[k]} have the "
                f"same instructions (tag {tag}): their clades could not be told apart")
    return found


def check_one(programs: Programs, children: Children, folder: Path, world: Path,
              source: Path, name: str, core_size: int) -> tuple[str, str]:
    # A copy under a safe name: sabrel reads a word ending in '-' as standard input.
    copy = folder / name
    data = source.read_bytes()
    copy.write_bytes(data)
    output = folder / "check.state"
    try:
        with open(output, "wb") as out:
            run_program(children, "sabrel", [programs.sabrel, "-@", world, copy], out)
    except ReplicateFailed as error:
        said = str(error).split("\ncommand:")[0].replace(str(copy), str(source))
        raise UsageError(f"--ancestor {source} cannot be used: {said}") from None
    except OSError as error:
        raise UsageError(f"cannot run the programs: {error}") from None
    finally:
        copy.unlink(missing_ok=True)
    text = output.read_text(encoding="ascii", errors="replace")
    # sabrel runs an ancestor without instructions with a warning only: the
    # experiment would be dead from its first epoch.
    if listing_lengths(text) == [0]:
        raise UsageError(f"--ancestor {source}: holds no instructions")
    tag = listing_tag(text)
    blocks = listing_blocks(text)
    if tag is None or len(blocks) != 1:
        raise UsageError(f"--ancestor {source}: the check run wrote no listing seal line")
    # A warrior laid out with a pad that erases itself is, as placed, the cells after it.
    return tag, own_type(blocks[0], core_size, padded_cells(data.decode("latin-1")))


def is_experiment(layout: Layout) -> bool:
    """Whether DIR holds an experiment; refuses a DIR that cannot become one.
    A folder with nothing but a lock, temporary files and an ancestors folder
    (as older versions copied the ancestors first) is the remains of a start
    stopped before its settings were written: it counts as empty."""
    root = layout.root
    if not root.exists():
        return False
    if not root.is_dir():
        raise UsageError(f"{root} exists and is not a folder")
    names = set(os.listdir(root))
    if SETTINGS_FILE in names:
        return True
    if {n for n in names if not is_temporary(n)} - {LOCK_FILE, layout.ancestors.name}:
        raise UsageError(f"{root} exists, is not an experiment (no {SETTINGS_FILE}) and is "
                         "not empty; name a new or empty folder")
    return False


def create_experiment(layout: Layout, settings: Settings, sources: tuple[Path, ...]) -> None:
    """Writes the settings first (from then on DIR is an experiment), then
    the ancestor copies."""
    save_settings(layout, settings)
    copy_ancestors(layout, settings, sources)


def copy_ancestors(layout: Layout, settings: Settings, sources: tuple[Path, ...]) -> None:
    """Copies the ancestors whose copy is missing, from the first of `sources`
    (and then the recorded sources) holding the same bytes."""
    layout.ancestors.mkdir(exist_ok=True)
    for ancestor, path in zip(settings.ancestors, layout.ancestor_paths(settings)):
        if path.exists():
            continue
        for source in (*sources, Path(ancestor.source)):
            try:
                data = source.read_bytes()
            except OSError:
                continue
            if hashlib.sha256(data).hexdigest() == ancestor.sha256:
                write_file_atomically(path, data)
                break


def refuse_differences(layout: Layout, stored: Settings, requested: Requested) -> None:
    hashes = read_ancestors(requested.ancestors) if requested.ancestors is not None else None
    found = differences(stored, requested, hashes)
    if found:
        raise UsageError(f"{layout.root} was started with " + "; and with ".join(found)
                         + ". Leave the options out to resume it as it was, add --extend to "
                         "give it more epochs or replicates, or name a new folder for new "
                         "settings")


def extend(layout: Layout, stored: Settings, requested: Requested) -> Settings:
    """The settings with more epochs or replicates, saved before anything runs.
    Every other setting must be as stored; an experiment started with the
    larger numbers gives the same bytes, since replicate R's world depends on
    seed + R and its epochs alone."""
    if requested.epochs is None and requested.replicates is None:
        raise UsageError("--extend needs --epochs N or --replicates R (or both): the new, "
                         "larger numbers")
    hashes = read_ancestors(requested.ancestors) if requested.ancestors is not None else None
    found = differences(stored, requested, hashes, skip=GROWING_KEYS)
    for key in GROWING_KEYS:
        value = getattr(requested, key)
        if value is not None and value < getattr(stored, key):
            found.append(f"{option_text(key, getattr(stored, key))}, which --extend cannot "
                         f"lower to {value}")
    if found:
        raise UsageError(f"{layout.root} was started with " + "; and with ".join(found)
                         + ". --extend only raises --epochs and --replicates")
    grown = replace(stored, epochs=requested.epochs or stored.epochs,
                    replicates=requested.replicates or stored.replicates)
    if grown.seed + grown.replicates - 1 > MAX_SEED:
        raise UsageError(f"--replicates {grown.replicates} with the seed {grown.seed}: the "
                         f"seeds S to S+R-1 must be at most {MAX_SEED}")
    if grown != stored:
        # The old final files describe fewer worlds or epochs: gone before the
        # settings say there is more to run.
        layout.final_meta.unlink(missing_ok=True)
        layout.census.unlink(missing_ok=True)
        save_settings(layout, grown)
    return grown


def with_tags(settings: Settings, found: list[tuple[str, str]]) -> Settings:
    """The settings with each ancestor's tag (the digest of its own listing)
    and its organism type as placed."""
    ancestors = tuple(replace(a, tag=tag, type=kind)
                      for a, (tag, kind) in zip(settings.ancestors, found))
    return replace(settings, ancestors=ancestors)
