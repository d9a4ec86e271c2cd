"""One saved world as the page shows it: every cell's instruction, tag,
privilege and qubit, and every run of non-blank cells with its organism type
and state.

The world is read by the project's readers: the file's bytes by
files/epochs.py (plain or packed), its runs surveyed by sabrel-stats
(files/survey.py; it checks every seal, and when it refuses a world,
files/sealed.py says what is wrong with it), whose genotype lines give each
cell's instruction as the census writes it, and its cells parsed by
files/statefile.py. A run's state follows the organism rule of
files/organisms.py and the survey's slices:

    living    an organism (a run holding a copy instruction, at least 3 cells)
              at least one of whose cells holds privilege
    body      an organism holding none
    fragment  any other run
    blank     a blank cell (in no run)

The record is packed for the page as gzip of a small binary layout (see
`pack`): 5 to 10 KB a world of the shipped ancestors' experiments.
"""
from __future__ import annotations

import gzip
import json
import re
import struct
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from ..files import organisms
from ..files.epochs import EpochError, read_epoch
from ..files.sealed import read_sealed
from ..files.statefile import CELL_COUNT, StateFileError, parse_world
from ..files.survey import Survey, SurveyError, survey_data, survey_files

MAGIC = b"SVW1"
STATES = ("blank", "fragment", "body", "living")  # codes 0 ... 3 on the page
_LINE = re.compile(r"([A-Z]{3})\.([A-Z]{1,4})([#$@<>*{}])(\d+)([#$@<>*{}])(\d+)")
# JSON numbers are doubles on the page: larger privileges travel as text.
_EXACT = 1 << 53


class WorldFileError(ValueError):
    """An epoch file that cannot be shown; the message names it and says why."""


@dataclass(frozen=True)
class RunRecord:
    start: int
    length: int
    type: int  # index into ViewWorld.types; -1 for a fragment
    slices: int  # cells of the run holding privilege (the survey's count)
    tag: int  # index into ViewWorld.tags of the tag most of its cells carry
    same: int  # how many of its cells carry that tag

    @property
    def state(self) -> str:
        if self.type < 0:
            return "fragment"
        return "living" if self.slices > 0 else "body"


@dataclass(frozen=True)
class ViewWorld:
    epoch: int
    cells: list[int]  # per cell: 0 blank, else 1 + its index in instructions
    instructions: list[str]  # Redcode text, values as stored
    cell_tags: list[int]  # per cell: 0 blank, else 1 + its index in tags
    tags: list[str]
    privilege: dict[int, int]  # cells whose privilege is not 0
    qubits: dict[int, int]  # cells whose qubit is not 0
    runs: list[RunRecord]
    types: list[str]  # type ids of the organisms present
    free_pool: int

    def counts(self) -> dict[str, int]:
        """Runs by state, and distinct types of the living."""
        found = {"programs": len(self.runs), "organisms": 0, "living": 0, "bodies": 0,
                 "fragments": 0}
        living_types = set()
        for run in self.runs:
            state = run.state
            found["fragments" if state == "fragment" else "organisms"] += 1
            if state == "living":
                found["living"] += 1
                living_types.add(run.type)
            elif state == "body":
                found["bodies"] += 1
        found["types"] = len(self.types)
        found["living_types"] = len(living_types)
        return found


def redcode(line: str) -> str:
    """A census genotype line as Redcode: `MOV.I$0$4` -> `MOV.I $0, $4`."""
    match = _LINE.fullmatch(line)
    if match is None:
        raise ValueError(f"not a genotype line: {line!r}")
    op, mod, am, av, bm, bv = match.groups()
    return f"{op}.{mod} {am}{av}, {bm}{bv}"


TypeOf = Callable[[str], "str | None"]


def type_finder(core_size: int) -> TypeOf:
    """The organism type of a genotype text (None: a fragment), remembered by
    the part of the text it depends on, since copies differ mostly in counters."""
    known: dict[str, str | None] = {}

    def type_of(text: str) -> str | None:
        key = organisms.coarse_key(text)
        if key not in known:
            known[key] = organisms.organism_type(text, core_size)
        return known[key]

    return type_of


def read_view_worlds(files: list[tuple[int, Path]], stats: Path,
                     type_of: TypeOf) -> list[ViewWorld | WorldFileError]:
    """The worlds of some epoch files (epoch, path), in their order, each a
    ViewWorld or the WorldFileError saying why it cannot be shown. One sabrel-stats surveys
    them all (every seal checked); when it refuses one, each is surveyed
    alone, so that the others are still shown."""
    found: list[ViewWorld | WorldFileError | None] = [None] * len(files)
    read: list[tuple[int, int, Path, bytes]] = []  # (place in files, epoch, path, bytes)
    for k, (epoch, path) in enumerate(files):
        try:
            read.append((k, epoch, path, read_epoch(path)))
        except EpochError as error:
            found[k] = WorldFileError(str(error))
    with tempfile.TemporaryDirectory(prefix="sabrel-view-") as folder:
        plain = []
        for k, epoch, path, data in read:
            plain.append(Path(folder) / f"{epoch}.state")
            plain[-1].write_bytes(data)
        try:
            surveys: list[Survey | None] = survey_files(stats, plain) if plain else []
        except SurveyError:
            surveys = [None] * len(read)
    for (k, epoch, path, data), survey in zip(read, surveys):
        try:
            found[k] = _world(path, epoch, data, survey, stats, type_of)
        except WorldFileError as error:
            found[k] = error
    return found  # type: ignore[return-value]


def read_view_world(path: Path, epoch: int, stats: Path, type_of: TypeOf) -> ViewWorld:
    """The world of one epoch file; WorldFileError when it is damaged or
    cannot be read."""
    world = read_view_worlds([(epoch, path)], stats, type_of)[0]
    if isinstance(world, WorldFileError):
        raise world
    return world


def _world(path: Path, epoch: int, data: bytes, survey: Survey | None, stats: Path,
           type_of: TypeOf) -> ViewWorld:
    if survey is None:  # sabrel-stats refused this world or another one: say why, if it is this
        sealed = read_sealed(data)
        if not sealed.sound:
            raise WorldFileError(f"{path}: damaged: {'; '.join(sealed.problems)}")
    try:
        world = parse_world(data.decode("ascii"), str(path))
        if survey is None:
            survey = survey_data(stats, data, str(path))
    except UnicodeDecodeError:
        raise WorldFileError(f"{path}: damaged: it holds bytes no saved world has") from None
    except (StateFileError, SurveyError) as error:
        raise WorldFileError(f"{path}: damaged: {error}") from None
    return _assemble(path, epoch, world, survey, type_of)


def _assemble(path: Path, epoch: int, world, survey: Survey, type_of: TypeOf) -> ViewWorld:
    instructions: dict[str, int] = {}  # Redcode text -> its number
    numbers: dict[str, int] = {}  # genotype line -> the number of its Redcode text
    tags: dict[str, int] = {}
    types: dict[str, int] = {}
    cells = [0] * CELL_COUNT
    cell_tags = [0] * CELL_COUNT
    runs = []
    for run in survey.runs:
        text = survey.genotypes.get(run.digest)
        lines = text.split(" ") if text else []
        if len(lines) != run.length or run.index + run.length > CELL_COUNT:
            raise WorldFileError(f"{path}: the survey's run at cell {run.index} does not fit "
                                 "its genotype")
        for line in lines:
            if line not in numbers:
                numbers[line] = 1 + instructions.setdefault(redcode(line), len(instructions))
        cells[run.index:run.index + run.length] = [numbers[line] for line in lines]
        kind = type_of(text)  # type: ignore[arg-type]
        runs.append(RunRecord(run.index, run.length,
                              -1 if kind is None else types.setdefault(kind, len(types)),
                              run.slices, tags.setdefault(run.tag, len(tags)), run.same))
    privilege, qubits = {}, {}
    for m in world.molecules:
        if cells[m.index] == 0:
            raise WorldFileError(f"{path}: cell {m.index} is not blank but in no run of its survey")
        cell_tags[m.index] = 1 + tags.setdefault(m.tag, len(tags))
        if m.privilege:
            privilege[m.index] = m.privilege
        if m.qubit:
            qubits[m.index] = m.qubit
    if CELL_COUNT - cells.count(0) != len(world.molecules):
        raise WorldFileError(f"{path}: its survey's runs cover blank cells")
    return ViewWorld(epoch, cells, list(instructions), cell_tags, list(tags), privilege, qubits,
                     runs, list(types), world.climate.F)


def _number(value: int) -> int | str:
    return value if -_EXACT < value < _EXACT else str(value)


def pack(world: ViewWorld) -> bytes:
    """gzip of: "SVW1", the length of a JSON header (u32, little-endian), the
    header, zero bytes up to a multiple of 4, then per cell its instruction
    number (u16) and per cell its tag number (u16), both as in ViewWorld."""
    header = {
        "epoch": world.epoch,
        "instructions": world.instructions,
        "tags": world.tags,
        "privilege": [[i, _number(v)] for i, v in sorted(world.privilege.items())],
        "qubits": [[i, q] for i, q in sorted(world.qubits.items())],
        "runs": [[r.start, r.length, r.type, r.slices, r.tag, r.same] for r in world.runs],
        "types": world.types,
        "free_pool": _number(world.free_pool),
        "counts": world.counts(),
    }
    text = json.dumps(header, separators=(",", ":")).encode("utf-8")
    pad = -(8 + len(text)) % 4
    body = (MAGIC + struct.pack("<I", len(text)) + text + b"\0" * pad
            + struct.pack(f"<{CELL_COUNT}H", *world.cells)
            + struct.pack(f"<{CELL_COUNT}H", *world.cell_tags))
    return gzip.compress(body, compresslevel=6, mtime=0)

