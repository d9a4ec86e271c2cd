"""A design file: several treatments run as one job.

    # settings every treatment shares (each has sabrel-evolve's default when left out)
    ancestors = ["examples/settler.red", "examples/voyager.red"]   # relative to this file
    epochs = 60
    replicates = 6
    seed = 1              # treatment k's replicates: seeds seed + 1000 k + R
    # paired = true       # every treatment the same seeds: seed + R

    [[treatment]]
    name = "free=50000"
    free = 50000

    [[treatment]]
    name = "free=200000"
    free = 200000

Every error names the file and line: tomllib's own for the syntax, the
line of the key (or of its table) for a value that cannot be used.
"""
from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from ..compare.comparison import FAMILIES
from ..compare.measures import choose
from ..experiment.start import DEFAULTS, MAX_SEED, reserve_of
from ..files.folder import MAX_EPOCHS, MAX_REPLICATES

SEED_STRIDE = MAX_REPLICATES  # treatment k's seeds start k * this above the design's seed
TREATMENT = "treatment"
SETTINGS = ("ancestors", "epochs", "free", "seed", "replicates", "grid", "reintroduce", "keep",
            "alternate")
TOP_ONLY = ("paired", "measures", "family")
RESERVED_NAMES = ("comparison", "slurm", "design.toml", "design.json")
NAME = re.compile(r"[A-Za-z0-9_+=,][A-Za-z0-9._+=,-]*")
KEY_LINE = re.compile(r'\s*("(?:[^"\\]|\\.)*"|[A-Za-z0-9_-]+)\s*=')


class DesignError(Exception):
    """A design that cannot be run; the message names the file and line."""


@dataclass(frozen=True)
class Plan:
    """One treatment: its folder's name and the settings of its experiment."""

    name: str
    ancestors: tuple[Path, ...]
    epochs: int
    free: int
    seed: int
    replicates: int
    grid: tuple[int, int, int]
    reintroduce: int
    keep: int
    alternate: bool


@dataclass(frozen=True)
class Design:
    plans: tuple[Plan, ...]
    paired: bool
    seed: int  # the design's seed: treatment k's is seed + SEED_STRIDE k (paired: seed)
    seed_given: bool  # False: the seed is the time of day, kept once the design has started
    measures: str | None  # for the comparison (None: its default)
    family: str


class Lines:
    """Where each key of the file stands: (table, treatment index, key) -> line."""

    def __init__(self, text: str):
        self.keys: dict[tuple[str, int, str], int] = {}
        self.tables: dict[tuple[str, int], int] = {}
        table, index, count = "", 0, -1
        for number, line in enumerate(text.splitlines(), 1):
            header = line.split("#")[0].strip()
            if header.startswith("[["):
                table = header[2:].rstrip("]").strip()
                count += table == TREATMENT
                index = count if table == TREATMENT else 0
                self.tables.setdefault((table, index), number)
            elif header.startswith("["):
                table, index = header[1:].rstrip("]").strip(), 0
                self.tables.setdefault((table, index), number)
            else:
                found = KEY_LINE.match(line)
                if found:
                    self.keys.setdefault((table, index, found.group(1).strip('"')), number)

    def of(self, key: str, treatment: int | None = None) -> int | None:
        if treatment is None:
            return self.keys.get(("", 0, key))
        return self.keys.get((TREATMENT, treatment, key), self.tables.get((TREATMENT, treatment)))


class Reader:
    def __init__(self, path: Path, text: str):
        self.path = path
        self.lines = Lines(text)

    def fail(self, message: str, key: str | None = None, treatment: int | None = None):
        line = self.lines.of(key, treatment) if key is not None else \
            self.lines.tables.get((TREATMENT, treatment)) if treatment is not None else None
        where = f"{self.path}: line {line}: " if line else f"{self.path}: "
        raise DesignError(where + message)

    def whole(self, table: dict, key: str, low: int, high: int | None,
              treatment: int | None) -> int | None:
        if key not in table:
            return None
        value = table[key]
        top = "" if high is None else f" to {high}"
        if not isinstance(value, int) or isinstance(value, bool) or value < low or \
                (high is not None and value > high):
            self.fail(f"{key} must be a whole number from {low}{top}, not {value!r}", key,
                      treatment)
        return value

    def flag(self, table: dict, key: str, treatment: int | None) -> bool | None:
        if key not in table:
            return None
        if not isinstance(table[key], bool):
            self.fail(f"{key} must be true or false, not {table[key]!r}", key, treatment)
        return table[key]

    def grid(self, table: dict, treatment: int | None) -> tuple[int, int, int] | None:
        if "grid" not in table:
            return None
        value = table["grid"]
        if isinstance(value, str):
            parts = value.split(",")
            value = [int(p) if p.strip().isdigit() else p for p in parts]
        if not isinstance(value, list) or len(value) != 3 or not all(
                isinstance(g, int) and not isinstance(g, bool) and g >= 0 for g in value):
            self.fail(f"grid must be three whole numbers [X, Y, Z] or \"X,Y,Z\", not "
                      f"{table['grid']!r}", "grid", treatment)
        if sum(value) > 11:
            self.fail(f"grid: X+Y+Z must be at most 11 (so that every core keeps at least 8 "
                      f"cells), not {sum(value)}", "grid", treatment)
        return tuple(value)  # type: ignore[return-value]

    def ancestors(self, table: dict, treatment: int | None) -> tuple[Path, ...] | None:
        if "ancestors" not in table:
            return None
        value = table["ancestors"]
        if isinstance(value, str):
            value = [value]
        if not isinstance(value, list) or not value or not all(
                isinstance(a, str) and a for a in value):
            self.fail("ancestors must be a list of warrior files, as in "
                      "[\"examples/settler.red\"]", "ancestors", treatment)
        paths = []
        for text in value:
            path = Path(text).expanduser()
            path = path if path.is_absolute() else self.path.parent / path
            if not path.is_file():
                self.fail(f"ancestor {text}: {'not a file' if path.exists() else 'no such file'}"
                          f" ({path})", "ancestors", treatment)
            paths.append(path.absolute())
        return tuple(paths)

    def settings(self, table: dict, treatment: int | None) -> dict[str, Any]:
        found = {
            "ancestors": self.ancestors(table, treatment),
            "epochs": self.whole(table, "epochs", 1, MAX_EPOCHS, treatment),
            "free": self.whole(table, "free", 0, 2**63 - 1, treatment),
            "seed": self.whole(table, "seed", 1, MAX_SEED, treatment),
            "replicates": self.whole(table, "replicates", 1, MAX_REPLICATES, treatment),
            "grid": self.grid(table, treatment),
            "reintroduce": self.whole(table, "reintroduce", 0, None, treatment),
            "keep": self.whole(table, "keep", 1, None, treatment),
            "alternate": self.flag(table, "alternate", treatment),
        }
        return {k: v for k, v in found.items() if v is not None}


def read_design(path: Path, seed: int) -> Design:
    """The design in the file; `seed` is the one to use when the file gives
    none (the time of day for a new design, the one it started with for a
    design that has)."""
    try:
        text = path.read_bytes().decode("utf-8")
    except FileNotFoundError:
        raise DesignError(f"{path}: no such file") from None
    except IsADirectoryError:
        raise DesignError(f"{path}: a folder, not a design file") from None
    except OSError as error:
        raise DesignError(f"{path}: cannot be read: {error.strerror}") from None
    except UnicodeDecodeError:
        raise DesignError(f"{path}: not a text file (not UTF-8)") from None
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        said = str(error)
        found = re.search(r"\(at line (\d+), column (\d+)\)", said)
        if found:
            said = said[:found.start()].strip()
            raise DesignError(f"{path}: line {found.group(1)}, column {found.group(2)}: "
                              f"{said[:1].lower() + said[1:]} (not TOML)") from None
        raise DesignError(f"{path}: {said} (not TOML)") from None
    return design_from(Reader(path, text), data, seed)


def design_from(reader: Reader, data: dict, seed: int) -> Design:
    for key, value in data.items():
        if key == TREATMENT:
            if not isinstance(value, list):
                reader.fail("treatments are written [[treatment]], one such table each",
                            key)
            continue
        if key not in SETTINGS + TOP_ONLY:
            line = reader.lines.of(key) or reader.lines.tables.get((key, 0))
            where = f"line {line}: " if line else ""
            raise DesignError(f"{reader.path}: {where}unknown setting {key!r}; a design "
                              f"holds {', '.join(SETTINGS + TOP_ONLY)} and [[treatment]] "
                              "tables")
    shared = reader.settings(data, None)
    paired = reader.flag(data, "paired", None) or False
    measures = data.get("measures")
    if measures is not None:
        if not isinstance(measures, str):
            reader.fail("measures must be a text such as \"living,own_type\"", "measures")
        try:
            choose(measures)
        except ValueError as error:
            reader.fail(f"measures: {error}", "measures")
    family = data.get("family", FAMILIES[0])
    if family not in FAMILIES:
        reader.fail(f"family must be one of {', '.join(FAMILIES)}, not {family!r}", "family")
    tables = data.get(TREATMENT, [])
    if len(tables) < 2:
        raise DesignError(f"{reader.path}: a design needs at least two [[treatment]] tables, "
                          f"each with its name (it has {len(tables)})")
    given = shared.pop("seed", None)
    base = given if given is not None else seed
    plans: list[Plan] = []
    for k, table in enumerate(tables):
        plans.append(plan_of(reader, k, table, shared, paired, base, plans))
    check_seeds(reader, plans, tables, paired)
    return Design(tuple(plans), paired, base, given is not None, measures, family)


def plan_of(reader: Reader, k: int, table: dict, shared: dict, paired: bool, base: int,
            earlier: list[Plan]) -> Plan:
    for key in table:
        if key not in SETTINGS and key != "name":
            reader.fail(f"unknown setting {key!r} in a treatment; a treatment holds name and "
                        f"any of {', '.join(SETTINGS)}", key, k)
    name = table.get("name")
    if not isinstance(name, str) or not NAME.fullmatch(name) or name in RESERVED_NAMES:
        why = "it has none" if name is None else f"not {name!r}"
        reader.fail("each treatment needs a name of letters, digits and ._+=,- (not starting "
                    f"with . or -, and none of {', '.join(RESERVED_NAMES)}), its folder's "
                    f"name; {why}", "name", k)
    if any(p.name == name for p in earlier):
        reader.fail(f"two treatments are named {name!r}", "name", k)
    own = reader.settings(table, k)
    if paired and "seed" in own:
        reader.fail("a treatment's own seed does not go with paired = true (every treatment "
                    "then has the design's seeds)", "seed", k)
    values = {**DEFAULTS, **shared, **own}
    if "ancestors" not in values:
        reader.fail(f"treatment {name!r} has no ancestors: give ancestors = [...] at the top "
                    "(for every treatment) or in it", None, k)
    seed = own.get("seed", base + (0 if paired else SEED_STRIDE * k))
    plan = Plan(name=name, ancestors=values["ancestors"], epochs=values["epochs"],
                free=values["free"], seed=seed, replicates=values["replicates"],
                grid=tuple(values["grid"]), reintroduce=values["reintroduce"],
                keep=values["keep"], alternate=values["alternate"])
    reserve = reserve_of(plan.grid)
    if plan.free <= reserve:
        key = "free" if "free" in own else None
        line = reader.lines.of("free", k) if key else reader.lines.of("free")
        where = f"line {line}: " if line else ""
        raise DesignError(f"{reader.path}: {where}treatment {name!r}: free {plan.free} is not "
                          f"above the reserve of {reserve} that a run keeps back with grid "
                          f"{','.join(map(str, plan.grid))}: the ancestors would never be placed")
    if seed + plan.replicates - 1 > MAX_SEED:
        reader.fail(f"treatment {name!r}: its seeds {seed} to {seed + plan.replicates - 1} "
                    f"pass the largest seed, {MAX_SEED}", "seed" if "seed" in own else None, k)
    return plan


def check_seeds(reader: Reader, plans: list[Plan], tables: list[dict], paired: bool) -> None:
    """Replicates of different treatments must not share seeds unless the
    design is paired."""
    if paired:
        return
    for k, p in enumerate(plans):
        for q in plans[:k]:
            low, high = max(p.seed, q.seed), min(p.seed + p.replicates, q.seed + q.replicates) - 1
            if low <= high:
                reader.fail(f"treatment {p.name!r}: its seeds {p.seed} to "
                            f"{p.seed + p.replicates - 1} overlap those of {q.name!r} "
                            f"({q.seed} to {q.seed + q.replicates - 1}); replicates would be "
                            "the same worlds. Give other seeds, or paired = true at the top "
                            "for a paired design", "seed" if "seed" in tables[k] else None, k)
