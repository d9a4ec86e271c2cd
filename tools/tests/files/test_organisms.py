from __future__ import annotations

import pytest

from sabreltools.files.organisms import Counts, Run, count, is_organism, type_id, type_key

# A small program: a counter, a copy loop, a count kept in a "#" B-field, a jump.
PARENT = "DJN.B$0#17 MOV.I}5>5 SLT.AB#48#3 JMP.B$254$0"
COUNTERS_RUN_ON = "DJN.B$0#250 MOV.I}5>5 SLT.AB#48#90 JMP.B$254$0"
ONE_CHANGED = "DJN.B$0#17 MOV.I}5>5 SLT.AB#48#3 JMP.B$253$0"
LEFTOVER = "DJN.B$0#17"
# md5sum of the keys, computed with printf '%s' KEY | md5sum.
PARENT_TYPE = "d164a77e8743"  # DJN.B$0# MOV.I}5>5 SLT.AB#48# JMP.B$254$0
CHANGED_TYPE = "7ca4a81467f1"  # DJN.B$0# MOV.I}5>5 SLT.AB#48# JMP.B$253$0


def run(index: int, text: str, digest: str | None = None) -> Run:
    length = len(text.split(" "))
    return Run(index, digest or f"g{index}", length, "t" * 32, length, 0)


def test_copies_with_other_counters_share_a_type_and_a_fragment_is_not_counted():
    texts = {"p": PARENT, "c": COUNTERS_RUN_ON, "m": ONE_CHANGED, "f": LEFTOVER}
    runs = [run(1, PARENT, "p"), run(65, COUNTERS_RUN_ON, "c"),
            run(129, ONE_CHANGED, "m"), run(193, LEFTOVER, "f")]
    assert count(runs, texts) == Counts(programs=4, organisms=3, fragments=1, types=2, genotypes=3)
    assert [is_organism(r, texts[r.digest]) for r in runs] == [True, True, True, False]
    assert type_id(PARENT) == type_id(COUNTERS_RUN_ON) == PARENT_TYPE
    assert type_id(ONE_CHANGED) == CHANGED_TYPE


def test_counts_copies_of_one_genotype_once():
    runs = [run(1, PARENT, "p"), run(65, PARENT, "p")]
    assert count(runs, {"p": PARENT}) == Counts(2, 2, 0, 1, 1)
    assert count([], {}) == Counts(0, 0, 0, 0, 0)


@pytest.mark.parametrize("text, organism", [
    ("MOV.I$0$1", False),  # one cell: what is left of a copy loop
    ("MOV.I}5>5 JMP.B$255$0", False),  # two cells
    ("MOV.ID}5>5 SLT.A#58$4 JMP.B$254$0", True),  # the shortest run seen copying
    ("MOV.IE}5>5 SLT.A#58$4 JMP.B$254$0", True),
    ("MOV.IDE}5>5 SLT.A#58$4 JMP.B$254$0", True),
    ("DJN.B$0#0 DJN.B$255#4 MOV.AB#4$255 DJN.B$4#0 JMP.B$252$0", False),  # nothing copies
    ("MOV.F$5$5 MOV.AB#4$255 MOV.X$1$1 MOV.P$2$2 JMP.B$252$0", False),  # MOVs that copy no tag
    ("SEQ.I$5$5 SNE.I$5$5 CMP.I$1$1 JMP.B$253$0", False),  # I modifier, not MOV
])
def test_organism_needs_a_copy_instruction_and_three_cells(text, organism):
    assert is_organism(run(1, text), text) is organism


@pytest.mark.parametrize("text, key", [
    # "#" B-fields lose their value whatever it is; "#" A-fields keep theirs.
    ("SLT.AB#48#88", "SLT.AB#48#"),
    ("SLT.AB#48#0 SLT.AB#48#255", "SLT.AB#48# SLT.AB#48#"),
    ("MOV.AB#4$255 NOP.F#1#65", "MOV.AB#4$255 NOP.F#1#"),
    # every other B mode keeps its value
    ("MOV.I$1$2 MOV.I@3@4 MOV.I<5<6 MOV.I>7>8 MOV.I*9*10 MOV.I{11{12 MOV.I}13}14",
     "MOV.I$1$2 MOV.I@3@4 MOV.I<5<6 MOV.I>7>8 MOV.I*9*10 MOV.I{11{12 MOV.I}13}14"),
    ("JMP.BD$225#0", "JMP.BD$225#"),
    ("DJN.B$0#", "DJN.B$0#"),  # a key is its own key
])
def test_type_key(text, key):
    assert type_key(text) == key
    assert type_id(text) == type_id(key)


@pytest.mark.parametrize("text", [
    "",
    "MOV.I$0$1  JMP.B$0$0",  # two spaces
    " MOV.I$0$1",
    "MOV.I$0$1\nJMP.B$0$0",
    "G MOV.I$0$1",  # the census's prefix left on
    "MOV.I$0",
    "MOV.I$0$",  # only a "#" B-field may go without its value
    "MOV.I$0$-1",  # signed values are not the census's
    "mov.i$0$1",
    "MOV.I%0$1",
])
def test_texts_that_are_not_genotype_texts_are_refused(text):
    with pytest.raises(ValueError):
        type_key(text)
    with pytest.raises(ValueError):
        type_id(text)


def test_a_run_and_a_text_that_do_not_belong_together_are_refused():
    with pytest.raises(ValueError, match="run at 1: 3 cells"):
        is_organism(Run(1, "p", 3, "t" * 32, 3, 0), PARENT)
    with pytest.raises(ValueError, match="no text for genotype p"):
        count([run(1, PARENT, "p")], {})
