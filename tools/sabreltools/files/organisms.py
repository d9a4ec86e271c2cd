"""Organisms, fragments and organism types: the biological view of a census.

The census calls every run of non-blank cells a program and tells programs
apart by their exact text (the genotype). Two rules turn that into what a
researcher counts.

Organism or fragment. A run is an organism when it holds a copy instruction
(MOV with the I modifier: MOV.I, MOV.ID, MOV.IE or MOV.IDE) and is at least
MIN_LENGTH (3) cells long; every other run is a fragment. Why: only MOV.I
gives a cell a tag, so a run without one can never write a copy of anything.
Put alone into an empty world, none of the 188 commonest run types of the
shipped ancestors' experiments without a MOV.I ever wrote a cell, and every
one that did write copies held one. The shortest run seen copying itself is
three cells long (a copy loop: MOV.ID, SLT, JMP); the one- and two-cell runs
that hold a MOV.I are what is left of a copy loop, and none of them ever
copied. Long runs that hold a MOV.I but cannot reach it (a prefix cut off
before the copy loop) still count as organisms: they are about 1.4 % of the
runs, and telling them apart would take running them.

The rule reads the run's genotype text only. Tag purity is not used: a run
written over by a copy of another lineage mixes two tags and can live and
copy all the same. The tag most of the run's cells carry only names its clade.

Living organism or body. An organism is living when at least one of its
cells holds privilege in the saved world (the survey's run `slices` > 0);
one that holds none is a body. Why: the next run starts a slice on every
tagged cell holding privilege and on nothing else, and the end of every run
blanks every untagged cell, so a living organism is exactly one that runs in
the next run, and a body executes nothing in it: it neither copies nor is
anybody's parent. It is not dead: a neighbour's endowment (MOV.P into the
last cell of the copy in the next quarter) or placement can make it living
again. Followed by place and type from epoch to epoch (bench/living_rule.py),
a body still there the next epoch is living then in 12.5 % of cases in the
main job (18.9 % over 48 replicates x 500 epochs of its settings), a living
organism in 97.0 % (89.2 %); a clade has 0.20 to 0.28 births in the next
epoch per living organism, and 0.05 per body when it has no living organism
(bodies other code changed, not copies). So a clade died out only when it has
no living organism from some epoch to the end. epochrows.py counts them.

Organism type. Two genotypes are of one type when they differ only in values
the program writes while it runs: the value of every B-field in immediate
mode ("#"), and of every field that an instruction of the run writes in a cell
of the run. Why: in both shipped ancestors the fields that change while a copy
sits in one place are exactly these, each changing in 10 % to 99 % of epochs,
while every other field changes in less than 0.05 % of them (and then because
other code wrote into it). They are counters and pointers (DJN.B x, #n counts
itself down; MOV.AB #0, cnt and ADD.AB #1, cnt keep a count in the B-field
of cnt). A copy takes them as they stand when it is made, so without this rule
almost every copy is a genotype of its own. Both parts are needed: a piece of
a program that has lost the instruction writing a counter still carries the
value its parent had written, in a "#" B-field; and when one program is
written over part of another, the code of the one writes into fields of the
other that are not "#" (Settler's ADD.AB #64 into the B-field of a Voyager
JMP). A-fields in immediate mode that nothing writes are kept: they hold the
program's constants (thresholds, steps), and a change there is a mutation.

An instruction writes, in a cell of the run: the fields of its B target that
its opcode and modifier change (MOV with A, B, AB, BA, X or F; ADD, SUB,
MUL, DIV and MOD with any modifier; DJN with any but P and Q) when the
B operand is immediate (the target is the instruction's own cell) or direct
and lands inside the run, unless the D suffix sends it to another core; and,
for an operand (A or B, of any instruction, whatever its suffixes: operands
are evaluated in the executing core) with pre-decrement or post-increment,
the pointer field of its pointer cell when that lies inside the run (B-field
for < and >, A-field for { and }). The E suffix changes nothing here.
Targets reached through a pointer depend on values at run time and are not
followed. MOV.I replaces a whole cell (instruction, modes, both fields and
tag) with a copy of another, so what it leaves is code, not a counter: it is
no field write. MOV.P, MOV.Q, DJN.P, DJN.Q and IJN move privilege or qubits
or do nothing; no other instruction writes a field. The README states this
rule field by field, and tests/files/test_type_rule.py implements that text
on its own and compares.

The type key is the genotype text with those values left out (`SLT.AB#48#88`
becomes `SLT.AB#48#`), lines joined by single spaces; the type id is the
first 12 hex digits of the MD5 of the key's ASCII text. Offsets wrap around
the core, so the key needs the core size.

Genotype lines are those of the census: opcode.modifier, A-mode character, A
value, B-mode character, B value, values as stored (0 ... core size - 1, never
signed: `$255`, not `$-1`), for example `MOV.I$0$4`.

Imports: the standard library, and survey.py for the `Run` record (one run of
`sabrel-stats`'s output).
"""
from __future__ import annotations

import hashlib
import re
from dataclasses import dataclass
from typing import Iterable, Mapping

from .survey import Run

MIN_LENGTH = 3
COPY_MODIFIERS = frozenset({"I", "ID", "IE", "IDE"})
_ARITHMETIC = ("ADD", "SUB", "MUL", "DIV", "MOD")
_B_TARGET_WRITES = {
    **{("MOV", m): f for m, f in (("A", "A"), ("B", "B"), ("AB", "B"), ("BA", "A"), ("X", "AB"), ("F", "AB"))},
    **{(op, m): f for op in _ARITHMETIC + ("DJN",) for m, f in (
        ("A", "A"), ("B", "B"), ("AB", "B"), ("BA", "A"), ("X", "AB"), ("F", "AB"), ("I", "AB"))},
    **{(op, m): "AB" for op in _ARITHMETIC for m in ("P", "Q")},
}

_LINE = re.compile(r"([A-Z]{3})\.([A-Z]{1,4})([#$@<>*{}])(\d+)([#$@<>*{}])(\d+)")


@dataclass(frozen=True)
class Counts:
    """The runs of one world, counted."""

    programs: int
    organisms: int
    fragments: int
    types: int  # distinct types of the organisms
    genotypes: int  # distinct genotypes of the organisms


def _cells(text: str) -> list[tuple[str, str, str, str, str, str]]:
    lines = text.split(" ")
    if text == "" or "" in lines:
        raise ValueError(f"not a genotype text (lines joined by single spaces): {text!r}")
    cells = []
    for line in lines:
        match = _LINE.fullmatch(line)
        if match is None:
            raise ValueError(f"not a genotype line: {line!r}")
        cells.append(match.groups())
    return cells  # type: ignore[return-value]


def _written(cells: list[tuple[str, str, str, str, str, str]], core_size: int) -> set[tuple[int, str]]:
    """(cell, field) pairs of the run that its own instructions write."""
    written = set()
    for k, (opcode, modifier, a_mode, a_value, b_mode, b_value) in enumerate(cells):
        for mode, value in ((a_mode, a_value), (b_mode, b_value)):
            pointer = (k + int(value)) % core_size
            if mode in "<>{}" and pointer < len(cells):
                written.add((pointer, "B" if mode in "<>" else "A"))
        base = modifier.removesuffix("E")
        sent_away = base.endswith("D")
        fields = _B_TARGET_WRITES.get((opcode, base.removesuffix("D")), "")
        if sent_away or not fields:
            continue
        if b_mode == "#":
            target = k
        elif b_mode == "$":
            target = (k + int(b_value)) % core_size
        else:
            continue
        if target < len(cells):
            written.update((target, field) for field in fields)
    return written


def _key(cells: list[tuple[str, str, str, str, str, str]], core_size: int) -> str:
    if core_size < 8 or core_size & (core_size - 1):
        raise ValueError(f"not a core size: {core_size}")
    for line in cells:
        if int(line[3]) >= core_size or int(line[5]) >= core_size:
            raise ValueError(f"a value outside a core of {core_size} cells: {''.join(line)}")
    written = _written(cells, core_size)
    out = []
    for k, (opcode, modifier, a_mode, a_value, b_mode, b_value) in enumerate(cells):
        a = "" if (k, "A") in written else a_value
        b = "" if b_mode == "#" or (k, "B") in written else b_value
        out.append(f"{opcode}.{modifier}{a_mode}{a}{b_mode}{b}")
    return " ".join(out)


def _copies(cells: list[tuple[str, str, str, str, str, str]]) -> bool:
    return any(opcode == "MOV" and modifier in COPY_MODIFIERS for opcode, modifier, *_ in cells)


def _organism(run: Run, cells: list[tuple[str, str, str, str, str, str]]) -> bool:
    if len(cells) != run.length:
        raise ValueError(f"run at {run.index}: {run.length} cells, but its text has {len(cells)} lines")
    return run.length >= MIN_LENGTH and _copies(cells)


def type_key(text: str, core_size: int) -> str:
    """The type key of a genotype text: the values the program writes left out."""
    return _key(_cells(text), core_size)


def type_id(key: str) -> str:
    """The type id of a type key."""
    return hashlib.md5(key.encode("ascii")).hexdigest()[:12]


def copies(text: str) -> bool:
    """Whether a genotype text holds a copy instruction (MOV.I with any suffix)."""
    return _copies(_cells(text))


def is_organism(run: Run, text: str) -> bool:
    """Whether a run is an organism; `text` is its genotype text."""
    return _organism(run, _cells(text))


_IMMEDIATE_B = re.compile(r"#\d+(?= |$)")  # a B-field in immediate mode: the last value of a line


def coarse_key(text: str) -> str:
    """The genotype text with the values of its immediate B-fields left out.
    Whether a run is an organism, and its type key, depend on this alone (the
    type key leaves those values out, and no target a run writes depends on
    them), so it can key a cache: copies differ mostly in those counters."""
    return _IMMEDIATE_B.sub("#", text)


def organism_type(text: str, core_size: int) -> str | None:
    """The type id of a program of this genotype text, or None when such a
    program is a fragment."""
    cells = _cells(text)
    if len(cells) < MIN_LENGTH or not _copies(cells):
        return None
    return type_id(_key(cells, core_size))


def count(runs: Iterable[Run], texts: Mapping[str, str], core_size: int) -> Counts:
    """Counts the runs of one world; `texts` maps each digest to its genotype text."""
    programs = organisms = 0
    keys: dict[str, str | None] = {}  # digest -> type key, None for a fragment
    for run in runs:
        programs += 1
        try:
            text = texts[run.digest]
        except KeyError:
            raise ValueError(f"run at {run.index}: no text for genotype {run.digest}") from None
        if run.digest not in keys:
            cells = _cells(text)
            keys[run.digest] = _key(cells, core_size) if _organism(run, cells) else None
        elif text.count(" ") + 1 != run.length:
            _organism(run, _cells(text))  # refuses it
        organisms += keys[run.digest] is not None
    kept = [key for key in keys.values() if key is not None]
    return Counts(programs, organisms, programs - organisms, len(set(kept)), len(kept))
