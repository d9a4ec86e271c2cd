"""The tables beside stats.tsv: written, read back, and cut back to the
complete epochs after a kill."""
from __future__ import annotations

from pathlib import Path

import pytest

from sabreltools.files.tables import (ABUNDANCE, LINEAGES, ORGANISMS, TYPES, AbundanceRow,
                                      LineageRow, OrganismsRow, TableError, TypeRow)


def lineage(epoch: int, ancestor: str = "a.red") -> LineageRow:
    return LineageRow(epoch, ancestor, "f" * 32, 10 * epoch, epoch, 1, epoch, 1, 0, 1, 0,
                      1, epoch - 1, 1, 0, 1, 1)


def test_rows_come_back_as_written(tmp_path: Path):
    path = tmp_path / "lineages.tsv"
    rows = [lineage(0), lineage(0, "b.red"), lineage(1)]
    LINEAGES.append(path, rows[:2])
    LINEAGES.append(path, rows[2:])
    assert LINEAGES.read(path) == rows
    header = path.read_text().splitlines()[0].split("\t")
    assert header == ["epoch", "ancestor", "tag", "cells", "slices", "cores", "organisms",
                      "unchanged", "chimeras", "types", "births", "living", "bodies",
                      "living_own", "living_chimeras", "living_types", "living_cores"]
    # A text with spaces survives: the instructions of a type.
    types = tmp_path / "types.tsv"
    row = TypeRow("0123456789ab", "a.red", 2, 3, "e" * 32, "MOV.I$0$1 DJN.B$4#245")
    TYPES.append(types, [row])
    assert TYPES.read(types) == [row]


def test_a_line_still_being_written_is_left_out(tmp_path: Path):
    path = tmp_path / "abundance.tsv"
    ABUNDANCE.append(path, [AbundanceRow(1, "t1", 3, 2)])
    with open(path, "a") as f:
        f.write("2\tt1\t")
    assert ABUNDANCE.read(path) == [AbundanceRow(1, "t1", 3, 2)]
    assert ABUNDANCE.read(tmp_path / "missing.tsv") == []


@pytest.mark.parametrize("text, problem", [
    ("epoch\ttype\n1\tt\t3\n", "not a abundance.tsv file"),
    ("epoch\ttype\torganisms\n1\tt\tthree\n", "line 2"),
    ("epoch\ttype\torganisms\n1\tt\n", "line 2: 2 fields, not 3"),
    # Under the older header a row has the older width, and the reverse.
    ("epoch\ttype\torganisms\n1\tt\t3\t2\n", "line 2: 4 fields, not 3"),
    ("epoch\ttype\torganisms\tliving\n1\tt\t3\n", "line 2: 3 fields, not 4"),
    ("epoch\ttype\torganisms\tliving\n1\tt\t-\t2\n", "line 2: organisms: not a number"),
    ("epoch\ttype\torganisms\tliving\n1\tt\t3\tx\n", "line 2: living: not a number"),
    ("epoch\ttype\tliving\n1\tt\t3\n", "not a abundance.tsv file"),
])
def test_damaged_files_are_named(tmp_path: Path, text: str, problem: str):
    path = tmp_path / "abundance.tsv"
    path.write_text(text)
    with pytest.raises(TableError, match=problem) as caught:
        ABUNDANCE.read(path)
    assert str(path) in str(caught.value)


def test_kept_rows_stop_at_the_last_complete_epoch(tmp_path: Path):
    path = tmp_path / "lineages.tsv"
    LINEAGES.append(path, [lineage(e) for e in range(4)])
    assert LINEAGES.kept(path, 3) == ([lineage(e) for e in range(4)], False)
    assert LINEAGES.kept(path, 1) == ([lineage(0), lineage(1)], True)
    with open(path, "a") as f:
        f.write("4\ta.red\t")  # torn by a kill
    assert LINEAGES.kept(path, 3) == ([lineage(e) for e in range(4)], True)
    # A row out of order (a hand edit) is not kept, and the file is to be rewritten.
    path.write_text(LINEAGES.header + LINEAGES.format(lineage(1)) + LINEAGES.format(lineage(0)))
    assert LINEAGES.kept(path, 3) == ([lineage(1)], True)


# Tables written before the living columns existed, as the driver wrote them.
OLDER = {
    "lineages.tsv": ("epoch\tancestor\ttag\tcells\tslices\tcores\torganisms\tunchanged\t"
                     "chimeras\ttypes\tbirths\n1\ta.red\t" + "f" * 32 + "\t40\t3\t2\t5\t4\t1\t2\t5\n"),
    "organisms.tsv": "epoch\tprograms\torganisms\tfragments\ttypes\tgenotypes\n1\t9\t5\t4\t2\t3\n",
    "abundance.tsv": "epoch\ttype\torganisms\n1\tt1\t5\n",
}


@pytest.mark.parametrize("table, row", [
    (LINEAGES, LineageRow(1, "a.red", "f" * 32, 40, 3, 2, 5, 4, 1, 2, 5)),
    (ORGANISMS, OrganismsRow(1, 9, 5, 4, 2, 3)),
    (ABUNDANCE, AbundanceRow(1, "t1", 5)),
])
def test_an_older_table_reads_with_its_living_counts_not_recorded(tmp_path: Path, table, row):
    path = tmp_path / table.name
    path.write_text(OLDER[table.name])
    [read] = table.read(path)
    assert read == row and read.living is None and not table.is_current(read)
    # A resume must rewrite it: its rows are kept, the file is not current.
    assert table.kept(path, 1) == ([row], True)


def test_a_count_not_recorded_is_written_and_read_as_a_dash(tmp_path: Path):
    path = tmp_path / "organisms.tsv"
    rows = [OrganismsRow(1, 9, 5, 4, 2, 3), OrganismsRow(2, 9, 5, 4, 2, 3, 3, 2, 1)]
    ORGANISMS.write(path, rows)
    assert path.read_text().splitlines()[1:] == ["1\t9\t5\t4\t2\t3\t-\t-\t-",
                                                 "2\t9\t5\t4\t2\t3\t3\t2\t1"]
    assert ORGANISMS.read(path) == rows
    assert ORGANISMS.kept(path, 2) == (rows, False)
