from __future__ import annotations

import pytest

from sabreltools.files.organisms import Counts, Run, count, is_organism, type_id, type_key

CORE = 256
# A small program: a counter, a copy loop, a count kept in a "#" B-field, a jump.
PARENT = "DJN.B$0#17 MOV.I}5>5 SLT.AB#48#3 JMP.B$254$0"
COUNTERS_RUN_ON = "DJN.B$0#250 MOV.I}5>5 SLT.AB#48#90 JMP.B$254$0"
ONE_CHANGED = "DJN.B$0#17 MOV.I}5>5 SLT.AB#48#3 JMP.B$253$0"
LEFTOVER = "DJN.B$0#17"
# printf '%s' KEY | md5sum
PARENT_KEY, PARENT_TYPE = "DJN.B$0# MOV.I}5>5 SLT.AB#48# JMP.B$254$0", "d164a77e8743"
CHANGED_KEY, CHANGED_TYPE = "DJN.B$0# MOV.I}5>5 SLT.AB#48# JMP.B$253$0", "7ca4a81467f1"


def run(index: int, text: str, digest: str | None = None) -> Run:
    length = len(text.split(" "))
    return Run(index, digest or f"g{index}", length, "t" * 32, length, 0)


def test_copies_with_other_counters_share_a_type_and_a_fragment_is_not_counted():
    texts = {"p": PARENT, "c": COUNTERS_RUN_ON, "m": ONE_CHANGED, "f": LEFTOVER}
    runs = [run(1, PARENT, "p"), run(65, COUNTERS_RUN_ON, "c"),
            run(129, ONE_CHANGED, "m"), run(193, LEFTOVER, "f")]
    assert count(runs, texts, CORE) == Counts(
        programs=4, organisms=3, fragments=1, types=2, genotypes=3)
    assert [is_organism(r, texts[r.digest]) for r in runs] == [True, True, True, False]
    assert type_key(PARENT, CORE) == type_key(COUNTERS_RUN_ON, CORE) == PARENT_KEY
    assert type_key(ONE_CHANGED, CORE) == CHANGED_KEY
    assert (type_id(PARENT_KEY), type_id(CHANGED_KEY)) == (PARENT_TYPE, CHANGED_TYPE)


def test_counts_copies_of_one_genotype_once():
    runs = [run(1, PARENT, "p"), run(65, PARENT, "p")]
    assert count(runs, {"p": PARENT}, CORE) == Counts(2, 2, 0, 1, 1)
    assert count([], {}, CORE) == Counts(0, 0, 0, 0, 0)


@pytest.mark.parametrize("text, organism", [
    ("MOV.I$0$1", False),  # one cell: what is left of a copy loop
    ("MOV.I$4$4 JMP.B$255$0", False),  # two cells
    ("MOV.ID$4$4 SLT.A#58$4 JMP.B$254$0", True),  # the shortest run seen copying
    ("MOV.IE$4$4 SLT.A#58$4 JMP.B$254$0", True),
    ("MOV.IDE$4$4 SLT.A#58$4 JMP.B$254$0", True),
    ("DJN.B$0#0 DJN.B$255#4 MOV.AB#4$255 DJN.B$4#0 JMP.B$252$0", False),  # nothing copies
    ("MOV.F$5$5 MOV.AB#4$255 MOV.X$1$1 MOV.P$2$2 JMP.B$252$0", False),  # MOVs that copy no tag
    ("SEQ.I$5$5 SNE.I$5$5 CMP.I$1$1 JMP.B$253$0", False),  # I modifier, not MOV
])
def test_organism_needs_a_copy_instruction_and_three_cells(text, organism):
    assert is_organism(run(1, text), text) is organism


@pytest.mark.parametrize("text, key", [
    # "#" B-fields lose their value whatever it is; "#" A-fields nothing writes keep theirs.
    ("SLT.AB#48#88", "SLT.AB#48#"),
    ("SLT.AB#48#0 SLT.AB#48#255", "SLT.AB#48# SLT.AB#48#"),
    ("NOP.F#1#65 JMP.BD$225#0", "NOP.F#1# JMP.BD$225#"),
    ("DJN.A$0#0", "DJN.A$#"),  # DJN.A with an immediate B operand counts its own A-field down
    # a direct B operand writes the fields its opcode and modifier change, in a cell of the run
    ("MOV.AB#0$1 SLT.AB#48$0", "MOV.AB#0$1 SLT.AB#48$"),
    ("MOV.BA#0$1 JMP.B$5$5", "MOV.BA#0$1 JMP.B$$5"),
    ("ADD.F#1$1 JMP.B$5$5", "ADD.F#1$1 JMP.B$$"),
    ("MUL.Q#1$1 JMP.B$5$5", "MUL.Q#1$1 JMP.B$$"),
    ("DJN.I$0$1 JMP.B$5$5", "DJN.I$0$1 JMP.B$$"),
    ("MOV.ABE#0$1 JMP.B$5$5", "MOV.ABE#0$1 JMP.B$5$"),
    ("NOP.F#1$7 MOV.AB#4$255", "NOP.F#1$ MOV.AB#4$255"),  # 255 is one cell back
    # pre-decrement and post-increment write their pointer fields
    ("MOV.I}1>1 DAT.F$3$4", "MOV.I}1>1 DAT.F$$"),
    ("DJN.P$0<1 DAT.F$3$4 JMP.B$0{254", "DJN.P$<1 DAT.F$3$ JMP.B$0{254"),
    # no write into the run: D sends the target away, the target lies outside the run,
    # is reached through a pointer, or the instruction writes no field
    ("MOV.ABD#0$1 JMP.B$5$5", "MOV.ABD#0$1 JMP.B$5$5"),
    ("MOV.AB#0$2 JMP.B$5$5", "MOV.AB#0$2 JMP.B$5$5"),
    ("MOV.AB#0@1 JMP.B$5$5", "MOV.AB#0@1 JMP.B$5$5"),
    ("MOV.AB#0*1 JMP.B$5$5", "MOV.AB#0*1 JMP.B$5$5"),
    ("SLT.AB#0$1 DJN.P$0$255 MOV.P#0$255 MOV.I$0$254", "SLT.AB#0$1 DJN.P$0$255 MOV.P#0$255 MOV.I$0$254"),
    ("MOV.AB#4$255", "MOV.AB#4$255"),
])
def test_type_key_leaves_out_what_the_program_writes(text, key):
    assert type_key(text, CORE) == key


def test_offsets_wrap_around_the_core():
    # 255 is one cell back in a core of 256 cells, 255 cells on in one of 512.
    assert type_key("NOP.F#1$7 MOV.AB#4$255", 512) == "NOP.F#1$7 MOV.AB#4$255"


@pytest.mark.parametrize("text", [
    "",
    "MOV.I$0$1  JMP.B$0$0",  # two spaces
    " MOV.I$0$1",
    "MOV.I$0$1\nJMP.B$0$0",
    "G MOV.I$0$1",  # the census's prefix left on
    "MOV.I$0",
    "MOV.I$0$",
    "SLT.AB#48#",  # a key is no genotype text
    "MOV.I$0$-1",  # signed values are not the census's
    "mov.i$0$1",
    "MOV.I%0$1",
])
def test_texts_that_are_not_genotype_texts_are_refused(text):
    with pytest.raises(ValueError):
        type_key(text, CORE)
    with pytest.raises(ValueError):
        is_organism(run(1, "X"), text)


def test_values_outside_the_core_are_refused():
    with pytest.raises(ValueError, match="outside a core of 256 cells"):
        type_key("MOV.I$0$256", CORE)
    assert type_key("MOV.I$0$256", 512) == "MOV.I$0$256"


@pytest.mark.parametrize("core_size", [0, 4, 255, 300])
def test_a_core_size_that_is_no_power_of_two_of_eight_or_more_is_refused(core_size):
    with pytest.raises(ValueError, match="not a core size"):
        type_key(PARENT, core_size)


def test_a_run_and_a_text_that_do_not_belong_together_are_refused():
    with pytest.raises(ValueError, match="run at 1: 3 cells"):
        is_organism(Run(1, "p", 3, "t" * 32, 3, 0), PARENT)
    with pytest.raises(ValueError, match="no text for genotype p"):
        count([run(1, PARENT, "p")], {}, CORE)
    with pytest.raises(ValueError, match="run at 65: 3 cells"):
        count([run(1, PARENT, "p"), Run(65, "p", 3, "t" * 32, 3, 0)], {"p": PARENT}, CORE)
