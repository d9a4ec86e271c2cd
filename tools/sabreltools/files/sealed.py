"""What a saved world says about itself: its seal lines, checked against the
sections they seal, without running sabrel.

A state file is, line by line:

    $
    ;ZAV
    ;SEED S                          a genesis world, or the seals of the world
    ;MD5 <digest> C(0)               the run read: C(0), R(0), M(0) (sabrel
                                     itself reads neither)
    ;I ... / I ...                   the listing of the warriors loaded, if any,
    ;MD5 <digest> I                  and its digest (the warriors' tag)
    C W 14 ... C F <free>            the Climate: six lines
    ;MD5 <digest> C(1)
    R ...                            the Randomness: 258 lines
    ;MD5 <digest> R(1)
    M ...                            the Molecules: one line per cell
    ;MD5 <digest> M(1)

and each (1) seal and the I seal is the MD5 of the lines of its section as
written. The (0) seals of a run are the (1) seals of the world it read, so an
epoch continues the one before exactly when its (0) seals equal that one's (1)
seals. Works on the file's bytes, so that a caller may hand over a file it
unpacked.
"""
from __future__ import annotations

import hashlib
import re
from dataclasses import dataclass, field

CELL_COUNT = 16384
RANDOMNESS_LINES = 258
CLIMATE_KEYS = "WXYZMF"
SECTIONS = ("C", "R", "M")  # the closing sections, in file order
SECTION_NAMES = {"C": "Climate", "R": "Randomness", "M": "Molecules"}
_SEAL = re.compile(rb";MD5 ([0-9a-f]{32}) (C\(0\)|R\(0\)|M\(0\)|I|C\(1\)|R\(1\)|M\(1\))")
_CLIMATE = re.compile(rb"C ([WXYZMF]) (-?[0-9]+)")


@dataclass(frozen=True)
class SealedWorld:
    """The seals and the few values a check compares. `problems` says what
    does not hold together; a file with none is as sabrel wrote it."""

    seed: int | None = None  # the ;SEED line of a genesis world
    opening: dict[str, str] = field(default_factory=dict)  # "C(0)" ... -> digest
    listing_tag: str | None = None  # the (last) I seal: the loaded warriors' tag
    listing_tags: tuple[str, ...] = ()  # every I seal, in order
    closing: dict[str, str] = field(default_factory=dict)  # "C(1)" ... -> digest
    climate: dict[str, int] = field(default_factory=dict)  # "W" ... "F" -> value
    problems: tuple[str, ...] = ()

    @property
    def sound(self) -> bool:
        return not self.problems

    @property
    def grid(self) -> tuple[int, int, int] | None:
        c = self.climate
        return (c["X"], c["Y"], c["Z"]) if all(k in c for k in "XYZ") else None

    def closing_as_opening(self) -> dict[str, str]:
        """The (0) seals of a run that reads this world."""
        return {k.replace("(1)", "(0)"): v for k, v in self.closing.items()}

    def world_key(self) -> str:
        """One digest naming this world's closing sections."""
        text = " ".join(f"{k}={self.closing.get(k + '(1)', '-')}" for k in SECTIONS)
        return hashlib.md5(text.encode()).hexdigest()

    def opening_key(self) -> str:
        """The world_key of the world this one was made from (its (0) seals);
        "-" for a world made from none (a genesis world)."""
        if not self.opening:
            return "-"
        text = " ".join(f"{k}={self.opening.get(k + '(0)', '-')}" for k in SECTIONS)
        return hashlib.md5(text.encode()).hexdigest()


class _Lines:
    """Walks the lines of the file by byte offset."""

    def __init__(self, data: bytes):
        self.data = data
        self.pos = 0

    def peek(self) -> bytes | None:
        end = self.data.find(b"\n", self.pos)
        return None if end < 0 else self.data[self.pos:end]

    def take(self) -> bytes | None:
        end = self.data.find(b"\n", self.pos)
        if end < 0:
            return None
        line = self.data[self.pos:end]
        self.pos = end + 1
        return line

    def take_block(self, count: int) -> bytes | None:
        """The next `count` lines, newlines included; None when fewer are left."""
        end = self.pos - 1
        for _ in range(count):
            end = self.data.find(b"\n", end + 1)
            if end < 0:
                return None
        block = self.data[self.pos:end + 1]
        self.pos = end + 1
        return block


def _seal(line: bytes | None, label: str) -> str | None:
    if line is None:
        return None
    m = _SEAL.fullmatch(line)
    return m.group(1).decode() if m and m.group(2).decode() == label else None


def _md5(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


def _closing_seal(world: dict, problems: list[str], label: str, block: bytes,
                  line: bytes | None) -> str | None:
    """Records a section's (1) seal and whether the section matches it; what
    makes the rest unreadable, if anything."""
    digest = _seal(line, f"{label}(1)")
    if digest is None:
        return f"no {label}(1) seal line after its {SECTION_NAMES[label]} section"
    world["closing"][f"{label}(1)"] = digest
    if _md5(block) != digest:
        problems.append(f"its {SECTION_NAMES[label]} section does not match its seal line "
                        f"({label}(1))")
    return None


def read_sealed(data: bytes) -> SealedWorld:
    """The seals of a state file's bytes and what in them does not hold."""
    lines = _Lines(data)
    problems: list[str] = []
    world: dict = {"opening": {}, "closing": {}, "climate": {}}

    def done(problem: str | None = None) -> SealedWorld:
        if problem:
            problems.append(problem)
        return SealedWorld(problems=tuple(problems), **world)

    if lines.take() != b"$" or lines.take() != b";ZAV":
        return done("it does not start with the lines '$' and ';ZAV' of a saved world")
    first = lines.peek() or b""
    if first.startswith(b";SEED "):
        lines.take()
        try:
            world["seed"] = int(first.split()[1])
        except (IndexError, ValueError):
            return done(f"bad seed line {first[:60]!r}")
    elif first.startswith(b";MD5 ") and first.endswith(b"(0)"):
        for label in ("C(0)", "R(0)", "M(0)"):
            digest = _seal(lines.take(), label)
            if digest is None:
                return done(f"no {label} seal line where the seals of the world it continues "
                            "belong")
            world["opening"][label] = digest
    # One listing and its seal for all warriors (sabrel), or one each (sabrel-introduce).
    tags = []
    while (lines.peek() or b"").startswith((b";I ", b"I ")) or \
            (lines.peek() or b"").endswith(b" I"):
        listing = []
        while (lines.peek() or b"").startswith((b";I ", b"I ")):
            listing.append(lines.take())
        tag = _seal(lines.take(), "I")
        if tag is None:
            return done("its listing of the warriors has no seal line")
        tags.append(tag)
        digest = _md5(b"".join(line + b"\n" for line in listing if line.startswith(b"I ")))
        if digest != tag:
            problems.append("its listing of the warriors does not match its seal line (I)")
    world["listing_tags"] = tuple(tags)
    world["listing_tag"] = tags[-1] if tags else None
    climate = lines.take_block(len(CLIMATE_KEYS))
    if climate is None:
        return done("cut short in its Climate section")
    for key, line in zip(CLIMATE_KEYS, climate.split(b"\n")):
        m = _CLIMATE.fullmatch(line)
        if not m or m.group(1).decode() != key:
            return done(f"bad Climate line {line[:60]!r}")
        world["climate"][key] = int(m.group(2))
    for label, count in (("C", None), ("R", RANDOMNESS_LINES)):
        block = climate if count is None else lines.take_block(count)
        if block is None:
            return done(f"cut short in its {SECTION_NAMES[label]} section")
        problem = _closing_seal(world, problems, label, block, lines.take())
        if problem:
            return done(problem)
    # The Molecules run to the last line, the final seal: one slice, counted.
    if not data.endswith(b"\n"):
        return done("cut short: it does not end with the final seal line M(1)")
    last = data.rfind(b"\n", lines.pos, len(data) - 1) + 1
    block = data[lines.pos:last] if last > lines.pos else b""
    count = block.count(b"\n")
    if _seal(data[last:-1], "M(1)") is None:
        return done("cut short: it does not end with the final seal line M(1)")
    if count != CELL_COUNT:
        return done(f"its Molecules section holds {count} lines, not {CELL_COUNT}")
    lines.pos = last
    return done(_closing_seal(world, problems, "M", block, lines.take()))
