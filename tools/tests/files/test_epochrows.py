"""The rows an epoch adds to the tables, on a survey worked by hand."""
from __future__ import annotations

from sabreltools.files.epochrows import Clades, History, epoch_rows, top_genotype
from sabreltools.files.organisms import organism_type
from sabreltools.files.statsfile import StatsRow
from sabreltools.files.survey import Run, Survey, TagFigures, parse_surveys
from sabreltools.files.tables import AbundanceRow, LineageRow, OrganismsRow

A, B = "a" * 32, "b" * 32
SETTLER = " ".join(["MOV.I$0$1"] * 9 + ["DJN.B$4#245"])  # ten instructions
VOYAGER = " ".join(["SPL.B$0$0"] * 11 + ["MOV.I$0$1"])
CRUMB = "DJN.B$0#0"
VARIANT = SETTLER.replace("MOV.I$0$1", "MOV.I$0$2", 1)  # a Settler of another type
# Settler's clade knows its ancestor's type; Voyager's ancestor was of another.
CLADES = Clades({A: "settler.red", B: "voyager.red"},
                {A: frozenset([organism_type(SETTLER, 256)]), B: frozenset(["0" * 12])})


def survey(runs: list[Run]) -> Survey:
    s = Survey("world.state", tagged_cells=33, slices=3, cell_privilege=100, free_pool=5000,
               cores=4, core_size=256)
    s.tags = {A: TagFigures(A, 21, 2, 3), B: TagFigures(B, 12, 1, 1)}
    s.genotypes = {"d1": SETTLER, "d2": VOYAGER, "d3": CRUMB, "d4": VARIANT}
    s.runs = runs
    return s


def test_an_epoch_worked_by_hand():
    history = History()
    # Cores of 256 cells: 65 in core 0, 321 in 1, 600 and 700 in 2, 800 and 840 in 3.
    # The copies at 321 and 800 hold cells of another clade: chimeras, Settler's by
    # their majority. Living: the runs holding a slice (65, 600, 800); 321 and 840
    # are bodies.
    first = survey([Run(65, "d1", 10, A, 10, 2), Run(321, "d1", 10, A, 7, 0),
                    Run(600, "d2", 12, B, 12, 1), Run(700, "d3", 1, A, 1, 0),
                    Run(800, "d4", 10, A, 6, 1), Run(840, "d2", 12, B, 12, 0)])
    rows = epoch_rows(1, first, CLADES, history, 0.25)
    assert rows.stats == StatsRow(1, 33, 3, 100, 5000, 4, 33, 3, 4, 2, "d1", 0.25)
    #                                          cells slices cores organisms unchanged chimeras
    #                                          types births living bodies living_own
    #                                          living_chimeras living_types living_cores
    assert rows.lineages == [
        LineageRow(1, "settler.red", A, 21, 2, 3, 3, 2, 2, 2, 3, 2, 1, 1, 1, 2, 2),
        LineageRow(1, "voyager.red", B, 12, 1, 1, 2, 0, 0, 1, 2, 1, 1, 0, 0, 1, 1)]
    assert rows.organisms == OrganismsRow(1, 6, 5, 1, 3, 3, 3, 2, 3)
    settler, voyager, variant = (t.type for t in rows.types)
    assert [(t.ancestor, t.length, t.first_epoch, t.genotype, t.text) for t in rows.types] == [
        ("settler.red", 10, 1, "d1", SETTLER), ("voyager.red", 12, 1, "d2", VOYAGER),
        ("settler.red", 10, 1, "d4", VARIANT)]
    assert rows.abundance == [AbundanceRow(1, settler, 2, 1), AbundanceRow(1, voyager, 2, 1),
                              AbundanceRow(1, variant, 1, 1)]

    # The next epoch: one organism stays where it was, one is gone, a copy is
    # born at a new place; no type is new.
    second = survey([Run(65, "d1", 10, A, 10, 2), Run(600, "d2", 12, B, 12, 1),
                     Run(900, "d1", 10, A, 10, 0)])
    rows = epoch_rows(2, second, CLADES, history, None)
    assert [(r.organisms, r.births, r.living, r.bodies) for r in rows.lineages] == [
        (2, 1, 1, 1), (1, 0, 1, 0)]
    assert rows.types == []
    assert rows.stats.cpu_seconds is None


def test_the_genesis_world_has_no_lineage_and_no_program():
    empty = Survey("epoch-0000.state", free_pool=5000, core_size=256)
    rows = epoch_rows(0, empty, CLADES, History(), 0.01)
    assert rows.stats == StatsRow(0, 0, 0, 0, 5000, 0, 0, 0, 0, 0, "-", 0.01)
    assert [(r.cells, r.organisms, r.births, r.living, r.living_cores) for r in rows.lineages] \
        == [(0, 0, 0, 0, 0), (0, 0, 0, 0, 0)]
    assert rows.organisms == OrganismsRow(0, 0, 0, 0, 0, 0, 0, 0, 0)


def test_the_top_genotype_is_the_first_seen_among_equals():
    runs = [Run(1, "x", 3, A, 3, 0), Run(9, "y", 3, A, 3, 0), Run(20, "y", 3, A, 3, 0),
            Run(30, "x", 3, A, 3, 0)]
    assert top_genotype(runs) == (2, "x")
    assert top_genotype(runs[1:]) == (2, "y")
    assert top_genotype([]) == (0, "-")


def test_sabrel_stats_output_is_read():
    text = ("file\tw.state\nworld\t3\t1\t-5\t70\t2\t256\ntag\t" + A + "\t3\t1\t2\n"
            "genotype\td1\t2\tMOV.I$0$1 DAT.F$0$0\nrun\t1\td1\t2\t" + A + "\t2\t1\n"
            "run\t70\td9\t1\t" + A + "\t1\t0\nend\n")
    [s] = parse_surveys(text)
    assert (s.path, s.tagged_cells, s.slices, s.cell_privilege, s.free_pool, s.cores,
            s.core_size) == \
        ("w.state", 3, 1, -5, 70, 2, 256)
    assert s.tags == {A: TagFigures(A, 3, 1, 2)}
    assert s.genotypes == {"d1": "MOV.I$0$1 DAT.F$0$0"}
    assert s.runs == [Run(1, "d1", 2, A, 2, 1), Run(70, "d9", 1, A, 1, 0)]
