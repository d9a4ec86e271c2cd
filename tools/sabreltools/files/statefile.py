"""Reading saved worlds: the Climate, the tagged cells and the listing's tag.

A state file is the whole standard output of one sabrel run. Its closing
sections are the Climate (six "C" lines), the Randomness (258 "R" lines) and
the Molecules (one "M" line per cell, a lone "M" for a blank cell), each
followed by a seal line. sabrel itself checks the seals when it reads a
world back; here the file is only parsed.
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from .epochs import EpochError, read_epoch

CELL_COUNT = 16384


class StateFileError(ValueError):
    """A file that is not a complete saved world."""


@dataclass(frozen=True)
class Climate:
    W: int
    X: int
    Y: int
    Z: int
    M: int
    F: int  # the free pool

    @property
    def core_bits(self) -> int:
        return self.W - self.X - self.Y - self.Z

    @property
    def core_size(self) -> int:
        return 1 << self.core_bits

    @property
    def core_count(self) -> int:
        return 1 << (self.X + self.Y + self.Z)


@dataclass(frozen=True)
class Molecule:
    """One non-blank cell of a saved world."""

    index: int
    instruction: int  # opcode in the high byte, modifier in the low byte
    a_mode: int
    b_mode: int
    tag: str  # 32 hex digits
    a_value: int
    b_value: int
    privilege: int  # signed 64-bit
    qubit: int


@dataclass(frozen=True)
class CellPlace:
    x: int
    y: int
    z: int
    offset: int


@dataclass(frozen=True)
class SavedWorld:
    climate: Climate
    molecules: tuple[Molecule, ...]  # the non-blank cells in index order
    listing_tag: str | None  # digest on the (last) warrior listing's seal line
    seed: int | None  # the ";SEED" line of a newly seeded world
    listing_tags: tuple[str, ...] = ()  # every listing seal line's digest, in order

    def core_of(self, index: int) -> int:
        return index >> self.climate.core_bits


def cell_place(index: int, climate: Climate) -> CellPlace:
    """Grid place of a cell: its index is x, y, z and offset, most significant first."""
    offset = index & (climate.core_size - 1)
    core = index >> climate.core_bits
    z = core & ((1 << climate.Z) - 1)
    core >>= climate.Z
    y = core & ((1 << climate.Y) - 1)
    x = core >> climate.Y
    return CellPlace(x, y, z, offset)


def _signed64(value: int) -> int:
    return value - (1 << 64) if value >= 1 << 63 else value


def parse_molecule(index: int, line: str) -> Molecule:
    """One non-blank "M" line: M iiiiaabb<tag> aValue bValue privilege qubit."""
    parts = line.split()
    if len(parts) != 6 or parts[0] != "M" or len(parts[1]) != 40:
        raise StateFileError(f"cell {index}: not a Molecules line: {line!r}")
    head = parts[1]
    try:
        return Molecule(
            index=index,
            instruction=int(head[0:4], 16),
            a_mode=int(head[4:6], 16),
            b_mode=int(head[6:8], 16),
            tag=head[8:40],
            a_value=int(parts[2], 16),
            b_value=int(parts[3], 16),
            privilege=_signed64(int(parts[4], 16)),
            qubit=int(parts[5]),
        )
    except ValueError:
        raise StateFileError(f"cell {index}: not a Molecules line: {line!r}") from None


def parse_world(text: str, name: str = "state file") -> SavedWorld:
    lines = text.split("\n")
    listing_tags = []
    seed = None
    i = 0
    while i < len(lines) and not lines[i].startswith("C "):
        line = lines[i]
        if line.startswith(";MD5 ") and line.endswith(" I"):
            listing_tags.append(line.split()[1])
        elif line.startswith(";SEED "):
            seed = int(line.split()[1])
        i += 1
    if i + 6 + 1 + 258 + 1 + CELL_COUNT + 1 > len(lines):
        raise StateFileError(f"{name}: not a complete saved world (no Climate, or cut short)")
    values = []
    for key, line in zip("WXYZMF", lines[i : i + 6]):
        fields = line.split()
        if len(fields) != 3 or fields[:2] != ["C", key]:
            raise StateFileError(f"{name}: bad Climate line {line!r}")
        values.append(int(fields[2]))
    climate = Climate(*values)
    first = i + 6 + 1 + 258 + 1
    molecules = []
    for index in range(CELL_COUNT):
        line = lines[first + index]
        if line == "M":
            continue
        try:
            molecules.append(parse_molecule(index, line))
        except StateFileError as error:
            raise StateFileError(f"{name}: {error}") from None
    seal = lines[first + CELL_COUNT]
    if not seal.startswith(";MD5 "):
        raise StateFileError(f"{name}: no seal line after the Molecules section")
    return SavedWorld(climate, tuple(molecules), listing_tags[-1] if listing_tags else None, seed,
                      tuple(listing_tags))


def read_world(path: Path | str) -> SavedWorld:
    """A saved world from its file, plain or packed (epoch-NNNN.state.zst)."""
    path = Path(path)
    try:
        text = read_epoch(path).decode("ascii")
    except EpochError as error:
        raise StateFileError(str(error)) from None
    except UnicodeDecodeError:
        raise StateFileError(f"{path}: not a saved world: it holds bytes no saved world has") \
            from None
    return parse_world(text, str(path))


def read_listing_tags(path: Path | str) -> tuple[str, ...]:
    """The digests of the listing seal lines at the head of a plain state file
    (one per warrior of sabrel-introduce, one for all warriors of sabrel)."""
    tags = []
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"C "):
                break
            if line.startswith(b";MD5 ") and line.rstrip().endswith(b" I"):
                tags.append(line.split()[1].decode("ascii"))
    return tuple(tags)


def ends_with_final_seal(path: Path | str) -> bool:
    """Whether the file ends with the seal line of a Molecules section a run wrote."""
    try:
        with open(path, "rb") as f:
            f.seek(0, 2)
            size = f.tell()
            f.seek(max(0, size - 64))
            tail = f.read()
    except OSError:
        return False
    last = tail.rstrip(b"\n").split(b"\n")[-1]
    return tail.endswith(b"\n") and last.startswith(b";MD5 ") and last.endswith(b" M(1)")
