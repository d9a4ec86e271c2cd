"""Neutral markers: values a program holds that nothing it does reads.

A marked strain (an organism with a changed value that no instruction uses)
competes as its unmarked self while its listing, and so its tag, differ. To
count a competitor's genotype rather than its clade, compete counts the
organisms whose type is the competitor's own type up to such markers.

The rule. The B-field of a JMP is a neutral marker when
  - the JMP has no D suffix (the D step evaluates the B target's core, and a
    B offset off the grid ends the slice) and its B operand is direct ($): a
    direct operand has no side effect, and JMP uses only its A target;
  - and no other instruction of the run may read it: none has an operand
    that lands on that cell directly ($) (jumps and SPL excepted, which go
    there without reading; MOV.I excepted, which copies the cell whole, the
    marker with it), and none uses that cell as the pointer of a B-indirect
    operand (@, <, >).
Targets reached through pointers at run time are not followed (as in the type
key): a program that reads the cell through a computed pointer defeats the
rule, which only the program's author can rule out. The shipped ancestors'
JMP that ends a copy (`JMP wait`, "the census wakes the child") passes: only
the jump before it goes there, and the copy loop copies it whole.

The marker-free key of a type key is the key with those B values left out;
two types with one marker-free key differ only in neutral markers.
"""
from __future__ import annotations

import re

from ...files.organisms import type_id, type_key

# A type key line: opcode.modifier, A mode and value, B mode and value; the
# type key leaves masked values empty.
_KEY_LINE = re.compile(r"([A-Z]{3})\.([A-Z]{1,4})([#$@<>*{}])(\d*)([#$@<>*{}])(\d*)")
_GO_THERE = frozenset({"JMP", "JMZ", "JMN", "DJN", "SPL"})  # their A operand is a jump target


def _lines(key: str) -> list[tuple[str, str, str, str, str, str]]:
    cells = []
    for line in key.split(" "):
        match = _KEY_LINE.fullmatch(line)
        if match is None:
            raise ValueError(f"not a type key line: {line!r}")
        cells.append(match.groups())
    return cells  # type: ignore[return-value]


def _read_cells(cells: list[tuple[str, str, str, str, str, str]], core_size: int) -> set[int]:
    """Cells of the run whose B-field another instruction may read."""
    read = set()
    for k, (opcode, modifier, a_mode, a_value, b_mode, b_value) in enumerate(cells):
        copies_whole = opcode == "MOV" and modifier.startswith("I")
        for operand, (mode, value) in enumerate(((a_mode, a_value), (b_mode, b_value))):
            if value == "":
                continue  # a masked value: written at run time, not a fixed place
            target = (k + int(value)) % core_size
            if target == k or target >= len(cells):
                continue
            if mode in "@<>":
                read.add(target)
            elif mode == "$" and not copies_whole and not (operand == 0 and opcode in _GO_THERE):
                read.add(target)
    return read


def marker_fields(key: str, core_size: int) -> list[int]:
    """The cells of a type key whose B-field is a neutral marker."""
    cells = _lines(key)
    read = _read_cells(cells, core_size)
    return [k for k, (opcode, modifier, _, _, b_mode, b_value) in enumerate(cells)
            if opcode == "JMP" and "D" not in modifier
            and b_mode == "$" and b_value != "" and k not in read]


def marker_free_key(key: str, core_size: int) -> str:
    """The type key with its neutral markers left out."""
    cells = _lines(key)
    markers = set(marker_fields(key, core_size))
    return " ".join(f"{op}.{mod}{am}{av}{bm}{'' if k in markers else bv}"
                    for k, (op, mod, am, av, bm, bv) in enumerate(cells))


def genotype_class(text: str, core_size: int) -> str:
    """An id shared by the types of genotype texts that differ only in values
    the program writes and in neutral markers."""
    return type_id(marker_free_key(type_key(text, core_size), core_size))
