"""Neutral markers: which B-fields of a JMP two types may differ in, on type
keys written by hand."""
from __future__ import annotations

import subprocess

import pytest

from analysis_helpers import SETTLER
from sabreltools.analysis.competition.markers import genotype_class, marker_fields, marker_free_key
from sabreltools.files.listing import genotype_lines, listing_blocks, placed_text
from sabreltools.files.organisms import organism_type, type_key

END_OF_COPY = "JMP   wait                       ; the census wakes the child"


# Cell 0 is a JMP with a direct B operand in each case; the other cells
# decide whether anything reads that B-field.
@pytest.mark.parametrize("key, markers", [
    ("JMP.B$2$7 MOV.I$0$1 DAT.F$0$0", [0]),             # nothing reads it
    ("JMP.B$2$7 JMP.B$255$0 MOV.I$255$1", [0, 1]),       # jumping there does not read it
    ("JMP.B$2$7 MOV.I$255$2 DAT.F$0$0", [0]),            # MOV.I copies it whole
    ("JMP.BE$2$7 MOV.I$0$1 DAT.F$0$0", [0]),             # E suffix: a cost, no read
    ("JMP.BD$2$7 MOV.I$0$1 DAT.F$0$0", []),              # D suffix: the B offset picks a core
    ("JMP.B$2#7 MOV.I$0$1 DAT.F$0$0", []),               # immediate: masked by the type key anyway
    ("JMP.B$2@7 MOV.I$0$1 DAT.F$0$0", []),               # indirect: it is an address
    ("JMP.B$2$7 MOV.I$0@255 DAT.F$0$0", []),             # another's B-indirect pointer
    ("JMP.B$2$7 SEQ.B$255$1 DAT.F$0$0", []),             # compared
    ("JMP.B$2$7 ADD.AB#1$255 MOV.I$0$1", []),            # written and read by arithmetic
    ("JMP.B$2$ MOV.I$0$1 DAT.F$0$0", []),                # a value the run writes: not a marker
    ("SPL.B$2$7 MOV.I$0$1 DAT.F$0$0", []),               # only JMP
])
def test_marker_fields(key, markers):
    assert marker_fields(key, 256) == markers


def test_a_marked_copy_shares_the_class_of_its_original_and_a_mutant_does_not():
    text = "JMP.B$2$0 MOV.I$0$1 SLT.AB#48#3"
    marked = "JMP.B$2$1 MOV.I$0$1 SLT.AB#48#3"
    mutant = "JMP.B$2$0 MOV.I$0$1 SLT.AB#96#3"
    assert marker_free_key("JMP.B$2$0 MOV.I$0$1 SLT.AB#48#", 256) == "JMP.B$2$ MOV.I$0$1 SLT.AB#48#"
    assert genotype_class(text, 256) == genotype_class(marked, 256) != genotype_class(mutant, 256)


def test_the_shipped_marker_is_neutral_by_the_rule(sabrel, genesis, tmp_path):
    # The marked-copy protocol: the B-field of the JMP that ends Settler's copy set to 1.
    text = SETTLER.read_text()
    assert text.count(END_OF_COPY) == 1
    marked = tmp_path / "marked.red"
    marked.write_text(text.replace(END_OF_COPY, "JMP   wait, $1"))
    empty = tmp_path / "empty.state"
    empty.write_bytes(subprocess.run([genesis, "--free", "0"], capture_output=True, check=True).stdout)
    placed = []
    for warrior in (SETTLER, marked):
        out = subprocess.run([sabrel, "-@", empty, warrior], capture_output=True, text=True, check=True).stdout
        placed.append(placed_text(genotype_lines(listing_blocks(out)[0], 256), 256))
    original, copy = (t.split(" ") for t in placed)
    [differs] = [k for k, (x, y) in enumerate(zip(original, copy)) if x != y]
    # `wake` is Settler's cell 38 and jumps to `wait`, its cell 1: 1 - 38 = -37, stored as 219.
    assert (differs, original[differs], copy[differs]) == (37, "JMP.B$219$0", "JMP.B$219$1")
    assert differs in marker_fields(type_key(placed[0], 256), 256)
    assert organism_type(placed[0], 256) != organism_type(placed[1], 256)
    assert genotype_class(placed[0], 256) == genotype_class(placed[1], 256)
