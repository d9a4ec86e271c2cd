"""Stats rows: extraction worked by hand on a small world, and the file's life."""
from __future__ import annotations

import pytest

from sabreltools.files.census import parse_census
from sabreltools.files.statefile import read_world
from sabreltools.files.statsfile import (
    HEADER_LINE,
    StatsError,
    StatsRow,
    append_row,
    format_row,
    read_stats,
    stats_row,
)

A = "a" * 32  # the ancestors' tag
B = "b" * 32
D1 = "1" * 32
D2 = "2" * 32
D3 = "3" * 32


def cell(tag: str, privilege: int) -> str:
    return f"M 00180101{tag} 0 1 {privilege & (2**64 - 1):x} 0"


def census_text(genotypes: list[tuple[str, list[str], int]]) -> str:
    """A census report as sabrel writes it, for genotypes (digest, program, frequency)."""
    lines = ["$", ";META"]
    for digest, program, _ in genotypes:
        lines += [f"G MD5 {digest}"] + [f"G {p}" for p in program]
        lines.append(f";G MD5 {digest} POS 00000001 0 0 0 1")
    for digest, _, frequency in genotypes:
        lines.append(f"G MD5 {digest} FREQ {frequency} R 0 C 0 Q 0 N 1")
    total = sum(f for _, _, f in genotypes)
    lines.append(f"G SUMMARY T {total} R 0 C 0 Q 0 N {total} I 0 B 0 F 0")
    lines += [f"G B{b} 0 0" for b in range(2048)]
    return "\n".join(lines) + "\n"


@pytest.fixture
def world(make_state):
    # Default grid, 256 cells a core. Cells 1, 2 and 3 lie in core 0, cell 300
    # in core 1, cell 16382 in core 63. Privilege 5 - 2 + 7 = 10 in three
    # cells that hold some (three slices); the ancestors' tag A has three
    # cells (1, 2, 300), one of which holds privilege.
    return read_world(make_state(
        {1: cell(A, 5), 2: cell(A, 0), 3: cell(B, -2), 300: cell(A, 0), 16382: cell(B, 7)},
        climate=(14, 2, 2, 2, 1, 4321),
    ))


def test_row_worked_by_hand(world):
    census = parse_census(census_text([(D1, ["DAT.F$0$0"], 2), (D2, ["JMP.B$0$0"], 3)]))
    row = stats_row(7, world, census, A, 0.1254)
    assert row == StatsRow(epoch=7, tagged_cells=5, slices=3, cell_privilege=10,
                           free_pool=4321, cores=3, lineage_cells=3, lineage_slices=1,
                           genotypes=2, top_genotype_count=3, top_genotype=D2,
                           cpu_seconds=0.1254)
    assert format_row(row) == f"7\t5\t3\t10\t4321\t3\t3\t1\t2\t3\t{D2}\t0.125\n"


@pytest.mark.parametrize("genotypes, lineage, expected", [
    # No program in the census: no top genotype.
    ([], A, (0, 0, "-")),
    # A tie goes to the genotype the report names first.
    ([(D3, ["DAT.F$0$0"], 4), (D1, ["JMP.B$0$0"], 4)], A, (2, 4, D3)),
    # Before epoch 1 there is no lineage: its counts are 0.
    ([(D1, ["DAT.F$0$0"], 1)], None, (1, 1, D1)),
])
def test_census_columns_and_missing_lineage(world, genotypes, lineage, expected):
    row = stats_row(0, world, parse_census(census_text(genotypes)), lineage, 0.0)
    assert (row.genotypes, row.top_genotype_count, row.top_genotype) == expected
    if lineage is None:
        assert (row.lineage_cells, row.lineage_slices) == (0, 0)


def test_header_is_exactly_the_documented_one():
    assert HEADER_LINE == (
        "epoch\ttagged_cells\tslices\tcell_privilege\tfree_pool\tcores\tlineage_cells\t"
        "lineage_slices\tgenotypes\ttop_genotype_count\ttop_genotype\tcpu_seconds\n")


def row(epoch: int, cpu: float | None = 0.5) -> StatsRow:
    return StatsRow(epoch, 1, 0, 0, 5000, 1, 1, 0, 1, 1, D1, cpu)


def test_rows_read_back_and_a_torn_last_line_is_left_out(tmp_path):
    path = tmp_path / "stats.tsv"
    assert read_stats(path) == []
    for epoch in range(3):
        append_row(path, row(epoch))
    with open(path, "a") as f:
        f.write("3\t1\t0")  # a row still being written
    assert read_stats(path) == [row(0), row(1), row(2)]
    path.write_text(HEADER_LINE + "0\t1\t2\n")
    with pytest.raises(StatsError, match="line 2"):
        read_stats(path)
    path.write_text("epoch\n")
    with pytest.raises(StatsError, match="header"):
        read_stats(path)


def test_unknown_cpu_time_reads_back_as_none(tmp_path):
    path = tmp_path / "stats.tsv"
    append_row(path, row(0, None))
    assert path.read_text().endswith(f"{D1}\t-\n")
    assert read_stats(path) == [row(0, None)]
