"""Genotypes as Redcode and back: a warrior source that sabrel assembles into
exactly a genotype's cells, and the genotype lines of a warrior's listing.

A genotype line is the census's: opcode.modifier, A mode, A value, B mode,
B value, values as stored (0 ... core size - 1), e.g. `MOV.I}255>4`; a genotype
text is its lines joined by single spaces (sabrel-stats), and its digest the
MD5 of the lines, each as "G " + line + a newline. The listing's "I" lines show
the same cells in the fixed-column cell text with values signed against the
core size (`I MOV.I    }      -1, >       4 B START`).

Values are written into the source as stored: the assembler reduces them into
the core again, so 255 stays 255 in a core of 256 cells.
"""
from __future__ import annotations

import hashlib
import re
from dataclasses import dataclass

from ...experiment.padding import pad

# What sabrel knows: opcodes that make cells, the 36 modifiers, the 8 modes.
OPCODES = ("MOV", "ADD", "SUB", "MUL", "DIV", "MOD", "JMZ", "JMN", "DJN", "CMP", "SLT", "SPL",
           "DAT", "JMP", "QOP", "QCN", "IJN", "SEQ", "SNE", "NOP", "LDP", "STP")
MODIFIERS = tuple(base + suffix for base in ("A", "B", "AB", "BA", "X", "F", "I", "P", "Q")
                  for suffix in ("", "D", "E", "DE"))
MODES = "#$@<>*{}"

_LINE = re.compile(r"([A-Z]{3})\.([A-Z]{1,4})([#$@<>*{}])(\d+)([#$@<>*{}])(\d+)")
# "I " + "%3s.%-4s %c%8d, %c%8d" + " B" (standard 2004) + " START" (the start)
_LISTED = re.compile(r"I ([A-Z]{3})\.([A-Z]{1,4}) +([#$@<>*{}]) *(-?\d+), ([#$@<>*{}]) *(-?\d+)"
                     r"( B)?( START)?")
_HEADER = re.compile(r';I "(.*)" \(length (\d+)\) by ".*" for ".*" standard')
OFFSET_LINE = re.compile(r";offset[ \t]+(\d+)[ \t]*(?:;.*)?")


class RedcodeError(ValueError):
    """A genotype text, listing or warrior that cannot be read."""


@dataclass(frozen=True)
class Cell:
    opcode: str
    modifier: str
    a_mode: str
    a_value: int
    b_mode: str
    b_value: int

    def line(self) -> str:
        """The genotype line."""
        return f"{self.opcode}.{self.modifier}{self.a_mode}{self.a_value}{self.b_mode}{self.b_value}"

    def source(self) -> str:
        """The instruction as Redcode source, values as stored."""
        return f"{self.opcode}.{self.modifier} {self.a_mode}{self.a_value}, {self.b_mode}{self.b_value}"


def parse_line(line: str) -> Cell:
    match = _LINE.fullmatch(line)
    if match is None or match.group(1) not in OPCODES or match.group(2) not in MODIFIERS:
        raise RedcodeError(f"not a genotype line: {line!r}")
    op, mod, am, av, bm, bv = match.groups()
    return Cell(op, mod, am, int(av), bm, int(bv))


def parse_text(text: str) -> list[Cell]:
    """The cells of a genotype text (lines joined by single spaces)."""
    if not text or "  " in text or text != text.strip(" "):
        raise RedcodeError(f"not a genotype text: {text!r}")
    return [parse_line(line) for line in text.split(" ")]


def digest(cells: list[Cell]) -> str:
    """The genotype digest, as the census takes it."""
    return hashlib.md5("".join(f"G {c.line()}\n" for c in cells).encode("ascii")).hexdigest()


def warrior_source(cells: list[Cell], name: str, core_size: int, comments: list[str],
                   offset: int | None = None) -> str:
    """A warrior that assembles into exactly these cells, starting at the
    first; `offset` (the cell of a quarter where its organisms start) is
    written as an ";offset" line for the tools that place it."""
    if core_size < 8 or core_size & (core_size - 1):
        raise RedcodeError(f"not a core size: {core_size}")
    for c in cells:
        if not (0 <= c.a_value < core_size and 0 <= c.b_value < core_size):
            raise RedcodeError(f"a value outside a core of {core_size} cells: {c.line()}")
    lines = [";redcode", f";name {name}", ";author sabrel-analyze extract", ";standard 2004",
             f";assert CORESIZE == {core_size}"]
    lines += [f"; {c}" if c else ";" for c in comments]
    if offset is not None:
        lines.append(f";offset {offset}")
    lines.append("        ORG 0")
    lines += [f"        {c.source()}" for c in cells]
    return "\n".join(lines) + "\n"


@dataclass(frozen=True)
class Listed:
    """One warrior of a run's listing."""

    name: str
    cells: list[Cell]  # values reduced into the core: the genotype's cells
    start: int | None  # the cell marked START


def parse_listing(output: str, core_size: int) -> list[Listed]:
    """The warriors of a run's listing (the ";I" header and "I" lines at the
    head of its state file), values taken modulo the core size."""
    warriors: list[Listed] = []
    name, length, cells, start = "", 0, [], None

    def close() -> None:
        if len(cells) != length:
            raise RedcodeError(f"the listing of {name!r} has {len(cells)} lines, not {length}")
        warriors.append(Listed(name, list(cells), start))

    open_ = False
    for line in output.split("\n"):
        if line.startswith("C "):
            break
        header = _HEADER.fullmatch(line)
        if header:
            if open_:
                close()
            name, length, cells, start, open_ = header.group(1), int(header.group(2)), [], None, True
            continue
        if not line.startswith("I "):
            continue
        match = _LISTED.fullmatch(line)
        if match is None or not open_:
            raise RedcodeError(f"not a listing line: {line!r}")
        op, mod, am, av, bm, bv, _, marked = match.groups()
        if marked:
            start = len(cells)
        cells.append(Cell(op, mod, am, int(av) % core_size, bm, int(bv) % core_size))
    if open_:
        close()
    return warriors


def offset_of(source: str) -> int | None:
    """The ";offset K" line of a warrior source, if it has one."""
    for line in source.splitlines():
        match = OFFSET_LINE.fullmatch(line.strip())
        if match:
            return int(match.group(1))
    return None


def placing_source(listed: Listed, offset: int, core_size: int) -> str:
    """A warrior that placement puts `offset` cells into a quarter: the
    assembled cells after a pad of `offset` cells that leaves nothing behind
    once the first run has ended (experiment/padding.py), starting where the
    original starts. Its text depends on the cells alone, so that the same
    organism given again (from any path) is the same ancestor."""
    cells, start = pad(offset, listed.start if listed.start is not None else 0, core_size)
    lines = [";redcode", f";name {listed.name}", ";standard 2004",
             f";assert CORESIZE == {core_size}",
             f"; {listed.name} placed {offset} cells into a quarter, where its organisms lived,",
             f"; after a pad of {offset} cells that is gone once the first run has ended"]
    lines += [f";padded {offset}", f"        ORG {start}"]
    lines += [f"        {c}" for c in cells]
    lines += [f"        {c.source()}" for c in listed.cells]
    return "\n".join(lines) + "\n"


@dataclass(frozen=True)
class Coverage:
    """Which opcodes, modifiers and modes some genotypes use."""

    opcodes: frozenset[str]
    modifiers: frozenset[str]
    a_modes: frozenset[str]
    b_modes: frozenset[str]

    def missing(self) -> dict[str, list[str]]:
        return {"opcodes": [o for o in OPCODES if o not in self.opcodes],
                "modifiers": [m for m in MODIFIERS if m not in self.modifiers],
                "A modes": [m for m in MODES if m not in self.a_modes],
                "B modes": [m for m in MODES if m not in self.b_modes]}


def coverage(texts: "list[str]") -> Coverage:
    cells = [c for text in texts for c in parse_text(text)]
    return Coverage(frozenset(c.opcode for c in cells), frozenset(c.modifier for c in cells),
                    frozenset(c.a_mode for c in cells), frozenset(c.b_mode for c in cells))
