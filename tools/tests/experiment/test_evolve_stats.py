"""Stats rows: the file's life. (A row's figures are worked by hand on a
survey in tests/files/test_epochrows.py.)"""
from __future__ import annotations

import pytest

from sabreltools.files.statsfile import (
    HEADER_LINE,
    StatsError,
    StatsRow,
    append_row,
    read_stats,
)

D1 = "1" * 32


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
