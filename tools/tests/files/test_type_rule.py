"""The type rule as the README writes it, implemented again here from that
text alone (not from organisms.py), on hand-made programs that reach every
clause of it and on real types of the main job (their ids as types.tsv
stored them): the tool's type ids must be the written rule's."""
from __future__ import annotations

import csv
import hashlib
from pathlib import Path

import pytest

from sabreltools.files.organisms import organism_type, type_id, type_key

REAL_TYPES = Path(__file__).resolve().parents[1] / "fixtures" / "files" / "main-job-types.tsv"
MODES = "#$@<>*{}"

# "MOV.A and MOV.BA write the A-field, MOV.B and MOV.AB the B-field, MOV.X and
# MOV.F both; ADD, SUB, MUL, DIV and MOD write the A-field with A and BA, the
# B-field with B and AB, both with X, F, I, P and Q; DJN likewise with A, B,
# AB, BA, X, F and I."
WRITES: dict[str, dict[str, str]] = {"MOV": {"A": "a", "BA": "a", "B": "b", "AB": "b", "X": "ab",
                                             "F": "ab"}}
for arithmetic in ("ADD", "SUB", "MUL", "DIV", "MOD"):
    WRITES[arithmetic] = {"A": "a", "BA": "a", "B": "b", "AB": "b",
                          **{m: "ab" for m in ("X", "F", "I", "P", "Q")}}
WRITES["DJN"] = {"A": "a", "BA": "a", "B": "b", "AB": "b", "X": "ab", "F": "ab", "I": "ab"}


def split_line(line: str) -> tuple[str, str, str, int, str, int]:
    """OP.MOD, A mode, A value, B mode, B value of a genotype line."""
    first = next(k for k, c in enumerate(line) if c in MODES)
    second = next(k for k in range(first + 1, len(line)) if line[k] in MODES)
    op, modifier = line[:first].split(".")
    return op, modifier, line[first], int(line[first + 1:second]), line[second], \
        int(line[second + 1:])


def written_rule_key(text: str, core: int) -> str:
    cells = [split_line(line) for line in text.split(" ")]
    n = len(cells)
    blank_a: set[int] = set()
    blank_b: set[int] = set()
    for k, (op, modifier, a_mode, a_value, b_mode, b_value) in enumerate(cells):
        if b_mode == "#":  # the B-field of every instruction with an immediate B operand
            blank_b.add(k)
        # the pointer field of every pre-decrement or post-increment operand,
        # whatever the instruction and its suffixes
        for mode, value in ((a_mode, a_value), (b_mode, b_value)):
            cell = (k + value) % core
            if cell < n and mode in "<>":
                blank_b.add(cell)
            if cell < n and mode in "{}":
                blank_a.add(cell)
        # the fields the instruction writes in its B target: immediate (its own
        # cell) or direct, in the run, with no D suffix; E changes nothing
        base = modifier[:-1] if modifier.endswith("E") else modifier
        if base.endswith("D"):
            continue
        fields = WRITES.get(op, {}).get(base, "")
        if b_mode == "#":
            target = k
        elif b_mode == "$":
            target = (k + b_value) % core
        else:
            continue
        if target < n:
            if "a" in fields:
                blank_a.add(target)
            if "b" in fields:
                blank_b.add(target)
    return " ".join(f"{op}.{modifier}{a_mode}{'' if k in blank_a else a_value}"
                    f"{b_mode}{'' if k in blank_b else b_value}"
                    for k, (op, modifier, a_mode, a_value, b_mode, b_value) in enumerate(cells))


def written_rule_id(text: str, core: int) -> str:
    return hashlib.md5(written_rule_key(text, core).encode("ascii")).hexdigest()[:12]


HAND_MADE = [
    # counters: an immediate B-field, a DJN counting its own field, a count kept in a cell
    "DJN.B$0#143 DJN.B$255#3 MOV.AB#4$255 SLT.AB#48#97 JMP.B$252$0 MOV.I}1>1",
    # immediate A-fields nothing writes are kept; one that its own instruction writes is not
    "SLT.AB#48$1 DAT.F#7#9 ADD.BA#1#5 MOV.I$0$1",
    # each MOV and arithmetic modifier, a direct target one cell on
    "MOV.A$2$1 NOP.F$3$3 MOV.B$2$1 NOP.F$3$3 MOV.X$2$1 NOP.F$3$3 MOV.F$2$1 NOP.F$3$3 MOV.I$0$1",
    "SUB.BA$2$1 NOP.F$3$3 MUL.X$2$1 NOP.F$3$3 DIV.I$2$1 NOP.F$3$3 MOD.P$2$1 NOP.F$3$3 "
    "ADD.Q$2$1 NOP.F$3$3 MOV.I$0$1",
    "DJN.A$2$1 NOP.F$3$3 DJN.BA$2$1 NOP.F$3$3 DJN.I$2$1 NOP.F$3$3 MOV.I$0$1",
    # no field write: MOV.I (a whole cell), the P and Q moves, IJN, comparisons, SPL, DAT
    "MOV.I$2$1 NOP.F$3$3 MOV.P$2$1 NOP.F$3$3 MOV.Q$2$1 NOP.F$3$3 DJN.P$2$1 NOP.F$3$3 "
    "DJN.Q$2$1 NOP.F$3$3 IJN.B$2$1 NOP.F$3$3 SEQ.F$2$1 NOP.F$3$3 SPL.B$2$1 NOP.F$3$3",
    # suffixes: D sends the target away, E does not, DE does
    "MOV.ABD#0$1 NOP.F$3$3 MOV.ABE#0$1 NOP.F$3$3 ADD.FDE#1$1 NOP.F$3$3 MOV.I$0$1",
    # targets outside the run, behind the run (wrapping), and through a pointer
    "MOV.AB#0$9 NOP.F$3$3 MOV.AB#0$255 MOV.AB#0@1 NOP.F$3$3 MOV.AB#0*1 NOP.F$3$3 MOV.I$0$1",
    # pointers: < and > write the B-field of the cell they name, { and } its A-field,
    # for any instruction, D suffix or not, also from the A operand
    "DAT.F<1$0 NOP.F$3$3 JMP.B{1$0 NOP.F$3$3 MOV.ID}1>1 NOP.F$3$3 SPL.B$0>254 MOV.I$0$1",
    # a pointer or target far off in a core of 256 cells lands in the run once wrapped
    "NOP.F$5$5 ADD.AB#64$255 MOV.I$0$1 JMP.B{254$0",
]


@pytest.mark.parametrize("text", HAND_MADE)
@pytest.mark.parametrize("core", [256, 512])
def test_the_written_rule_gives_the_tools_type_ids(text, core):
    assert type_key(text, core) == written_rule_key(text, core)
    assert type_id(type_key(text, core)) == written_rule_id(text, core)


def test_a_few_keys_worked_by_hand():
    # What the rule leaves of the second program: ADD.BA #1, #5 writes its own
    # A-field (the B target of an immediate B operand is its own cell), and
    # its B-field is immediate; SLT's #48 is kept.
    assert written_rule_key(HAND_MADE[1], 256) == "SLT.AB#48$1 DAT.F#7# ADD.BA## MOV.I$0$1"
    # MOV.I, the P and Q moves, IJN, SEQ and SPL write no field of the NOPs
    # after them: nothing is left out of that program.
    assert written_rule_key(HAND_MADE[5], 256) == HAND_MADE[5]


def test_the_main_jobs_stored_type_ids_follow_the_written_rule():
    with open(REAL_TYPES, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    assert len(rows) == 10
    for row in rows:
        assert written_rule_id(row["text"], 256) == row["type"]
        assert organism_type(row["text"], 256) == row["type"]
