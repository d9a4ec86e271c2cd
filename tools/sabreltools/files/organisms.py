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
before the copy loop) still count as organisms: they are about 1.5 % of the
runs, and telling them apart would take running them.

The rule reads the run's genotype text only. Tag purity is not used: a run
written over by a copy of another lineage mixes two tags and can live and
copy all the same. The tag most of the run's cells carry only names its clade.

Organism type. Two genotypes are of one type when they differ only in the
values of B-fields in immediate mode ("#"). Why: those are the values a
program rewrites in itself while it runs. In Redcode a "#" field is a number,
not an address, and an instruction's own B-field is where a counter lives
(DJN.B x, #n counts itself down; SLT.AB #k, #n keeps a count another
instruction adds to; NOP #1, #hop keeps a pointer). In both shipped ancestors
every field that changes while a copy sits in one place is such a field, each
changing between 10 % and 99 % of epochs, while every other field changes in
less than 0.05 % of them (and then because other code wrote into it). Copies
take the counters as they stand when they are made, so without this rule
almost every copy is a genotype of its own. A-fields in immediate mode are
kept: they hold the program's constants (thresholds, steps), which no
ancestor rewrites, and a change there is a mutation.

The type key is the genotype text with the value of every "#" B-field left
out (`SLT.AB#48#88` becomes `SLT.AB#48#`), lines joined by single spaces; the
type id is the first 12 hex digits of the MD5 of the key's ASCII text. A key
is its own key, so type_id gives the same id for a genotype text and its key.

Genotype lines are those of the census: opcode.modifier, A-mode character, A
value, B-mode character, B value, values as stored (0 ... core size - 1, never
signed: `$255`, not `$-1`), for example `MOV.I$0$4`.

Imports: the standard library only.
"""
from __future__ import annotations

import hashlib
import re
from dataclasses import dataclass
from typing import Iterable, Mapping

MIN_LENGTH = 3
COPY_MODIFIERS = frozenset({"I", "ID", "IE", "IDE"})

_LINE = re.compile(r"([A-Z]{3})\.([A-Z]{1,4})([#$@<>*{}])(\d+)([#$@<>*{}])(\d*)")


@dataclass(frozen=True)
class Run:
    """One run of non-blank cells of a saved world (a program of the census)."""

    index: int  # its first cell's index in the world
    digest: str  # its genotype digest
    length: int  # cells
    tag: str  # the tag most of its cells carry: its clade
    same: int  # cells carrying that tag
    slices: int  # cells holding privilege


@dataclass(frozen=True)
class Counts:
    """The runs of one world, counted."""

    programs: int
    organisms: int
    fragments: int
    types: int  # distinct types of the organisms
    genotypes: int  # distinct genotypes of the organisms


def _fields(line: str) -> tuple[str, str, str, str, str, str]:
    match = _LINE.fullmatch(line)
    if match is None:
        raise ValueError(f"not a genotype line: {line!r}")
    return match.groups()  # type: ignore[return-value]


def _lines(text: str) -> list[str]:
    lines = text.split(" ")
    if text == "" or "" in lines:
        raise ValueError(f"not a genotype text (lines joined by single spaces): {text!r}")
    return lines


def type_key(text: str) -> str:
    """The type key of a genotype text: "#" B-field values left out."""
    out = []
    for line in _lines(text):
        opcode, modifier, a_mode, a_value, b_mode, b_value = _fields(line)
        if b_mode != "#" and b_value == "":
            raise ValueError(f"not a genotype line: {line!r}")
        kept = "" if b_mode == "#" else b_value
        out.append(f"{opcode}.{modifier}{a_mode}{a_value}{b_mode}{kept}")
    return " ".join(out)


def type_id(text: str) -> str:
    """The type id of a genotype text or of a type key."""
    return hashlib.md5(type_key(text).encode("ascii")).hexdigest()[:12]


def copies(text: str) -> bool:
    """Whether a genotype text holds a copy instruction (MOV.I with any suffix)."""
    for line in _lines(text):
        opcode, modifier = _fields(line)[:2]
        if opcode == "MOV" and modifier in COPY_MODIFIERS:
            return True
    return False


def is_organism(run: Run, text: str) -> bool:
    """Whether a run is an organism; `text` is its genotype text."""
    if len(_lines(text)) != run.length:
        raise ValueError(f"run at {run.index}: {run.length} cells, but its text has "
                         f"{len(_lines(text))} lines")
    return run.length >= MIN_LENGTH and copies(text)


def count(runs: Iterable[Run], texts: Mapping[str, str]) -> Counts:
    """Counts the runs of one world; `texts` maps each digest to its genotype text."""
    programs = organisms = 0
    types: set[str] = set()
    genotypes: set[str] = set()
    for run in runs:
        programs += 1
        try:
            text = texts[run.digest]
        except KeyError:
            raise ValueError(f"run at {run.index}: no text for genotype {run.digest}") from None
        if is_organism(run, text):
            organisms += 1
            genotypes.add(run.digest)
            types.add(type_id(text))
    return Counts(programs, organisms, programs - organisms, len(types), len(genotypes))
