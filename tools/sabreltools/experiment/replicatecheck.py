"""A replicate's files against what its worlds give: the walk of walk.py,
then every row of stats.tsv and of the four tables compared with the rows
computed again (or vouched for by the cache). --verify reports what differs;
the resume writes the files again from the rows it has checked."""
from __future__ import annotations

from dataclasses import dataclass, replace
from pathlib import Path

from ..files.checked import HEADER as CHECKED_HEADER
from ..files.checked import OLD_NAME, Entry, write_checked
from ..files.epochrows import EpochRows
from ..files.statsfile import HEADER_LINE, StatsRow, format_row, write_stats
from ..files.tablelines import TableLines, read_table_lines
from ..files.tables import LINEAGES, ORGANISMS, TABLES, TYPES, Table
from ..files.folder import Layout, Settings
from .verify import (
    Problem,
    ReplicateReport,
    Sources,
    differences,
    problem_order,
    read_stats_lines,
    resume_command,
    row_problems,
    stray_row_problems,
)
from .walk import FileRows, Forms, Walked, forms_of, walk_epochs

SHOWN = 5  # epochs named one by one per table; the rest are counted


@dataclass
class Checked:
    forms: Forms
    found: FileRows
    walked: Walked


def file_rows(layout: Layout, r: int) -> FileRows:
    return FileRows(read_stats_lines(layout.stats(r)),
                    {t.name: read_table_lines(t, layout.table(r, t)) for t in TABLES})


def check_replicate(layout: Layout, settings: Settings, sources: Sources, r: int,
                    vouching: dict[int, Entry] | None = None, key: bytes | None = None,
                    repairing: bool = False, forms: Forms | None = None) -> Checked:
    forms = forms or forms_of(layout, settings, r)
    found = file_rows(layout, r)
    walked = walk_epochs(layout, settings, sources, r, forms, found, vouching, key, repairing)
    return Checked(forms, found, walked)


def part(rows: EpochRows, table: Table) -> list:
    if table is LINEAGES:
        return list(rows.lineages)
    if table is ORGANISMS:
        return [rows.organisms]
    if table is TYPES:
        return list(rows.types)
    return list(rows.abundance)


def table_text(table: Table, walked: Walked) -> str:
    return table.header + "".join(table.format(row) for e in sorted(walked.rows)
                                  for row in part(walked.rows[e], table))


def _row_differences(table: Table, have: object, want: object) -> str:
    return ", ".join(f"{f.name} is {getattr(have, f.name)}, the world gives "
                     f"{getattr(want, f.name)}" for f in table.fields
                     if not _same(getattr(have, f.name), getattr(want, f.name)))


def _same(have: object, want: object) -> bool:
    """A value as the file holds it against the world's: a column the file
    does not record (written before it existed) is no fault."""
    return have is None or have == want


def _same_rows(table: Table, have: list, want: list) -> bool:
    return len(have) == len(want) and all(
        _same(getattr(h, f.name), getattr(w, f.name)) for h, w in zip(have, want)
        for f in table.fields)


def table_problems(layout: Layout, r: int, lines: TableLines, walked: Walked) -> list[Problem]:
    table, path = lines.table, lines.path
    remedy = f"{resume_command(layout)} writes it again from the epoch files"
    known = sorted(walked.tables_known)
    complete = len(known) == walked.last + 1
    if complete and lines.text == table_text(table, walked):
        return []  # the usual case, at once
    if not lines.exists:
        return [Problem(path, "is missing", remedy, r)] if walked.last >= 0 else []
    problems = [Problem(path, f"line {n}: {why}" if n else why, remedy, r) for n, why in lines.bad]
    for epoch in sorted(e for e in lines.by_epoch if e > walked.last):
        problems.append(Problem(path, f"line {lines.first_line_of(epoch)} is a row of epoch "
                                f"{epoch}, which has no epoch file", remedy, r))
    wrong = []
    for epoch in known:
        have = lines.by_epoch.get(epoch, [])
        want = part(walked.rows[epoch], table)
        if _same_rows(table, [row for _, row in have], want):
            continue
        if len(have) == len(want):
            line, row, expected = next((n, h, w) for (n, h), w in zip(have, want)
                                       if not _same_rows(table, [h], [w]))
            wrong.append(f"line {line}, a row of epoch {epoch}, does not match "
                         f"{layout.state(r, epoch).name}: "
                         + _row_differences(table, row, expected))
        else:
            wrong.append(f"has {len(have)} row{'s' if len(have) != 1 else ''} for epoch {epoch}, "
                         f"where {layout.state(r, epoch).name} gives {len(want)}")
    problems += [Problem(path, what, remedy, r) for what in wrong[:SHOWN]]
    if len(wrong) > SHOWN:
        problems.append(Problem(path, f"the rows of {len(wrong) - SHOWN} more epochs do not "
                                "match their worlds either", remedy, r))
    in_order = [e for e in lines.by_epoch if e <= walked.last]
    if not problems and complete and in_order != sorted(in_order):
        problems.append(Problem(path, "holds its rows out of order", remedy, r))
    return problems


def stats_problems(layout: Layout, r: int, found: FileRows, walked: Walked) -> list[Problem]:
    problems = []
    for epoch in sorted(walked.rows):
        problems += row_problems(layout, r, epoch, found.stats.rows.get(epoch),
                                 found.stats.line_of.get(epoch), walked.rows[epoch].stats)
    return problems + stray_row_problems(layout, r, found.stats, set(range(walked.last + 1)))


def verify_replicate(layout: Layout, settings: Settings, sources: Sources, r: int,
                     vouching: dict[int, Entry] | None = None, key: bytes | None = None
                     ) -> ReplicateReport:
    """Every file of the replicate, every row computed again but those the
    cache vouches for (none for --verify); nothing written."""
    checked = check_replicate(layout, settings, sources, r, vouching, key)
    walked = checked.walked
    problems = checked.forms.problems + walked.problems
    problems += stats_problems(layout, r, checked.found, walked)
    for table in TABLES:
        problems += table_problems(layout, r, checked.found.tables[table.name], walked)
    return ReplicateReport(r, walked.last, sorted(problems, key=problem_order))


# ---- the resume's rewrite -------------------------------------------------

def checked_rows(found: FileRows, walked: Walked) -> tuple[list[StatsRow], list[int], list[str]]:
    """The stats rows to keep: each as the world gives it, with the CPU time
    of the row on file when there is one. Also the epochs whose row was
    missing, and what was wrong with the rows that differed."""
    rows, missing, wrong = [], [], []
    for epoch in sorted(walked.rows):
        expected = walked.rows[epoch].stats
        row = found.stats.rows.get(epoch)
        if row is None:
            missing.append(epoch)
            rows.append(replace(expected, cpu_seconds=None))
            continue
        differ = differences(row, expected)
        if differ:
            wrong.append(f"epoch {epoch} ({', '.join(differ)})")
        rows.append(replace(expected, cpu_seconds=row.cpu_seconds))
    return rows, missing, wrong


def rewrite_files(layout: Layout, r: int, checked: Checked, note) -> list[StatsRow]:
    """Writes stats.tsv, the tables and the cache again where they differ from
    the rows the walk checked; says what was wrong. The stats rows."""
    found, walked = checked.found, checked.walked
    rows, missing, wrong = checked_rows(found, walked)
    stats = layout.stats(r)
    if missing:
        note(f"{stats}: rows of epochs {span(missing)} made again from their files (CPU time "
             "unknown)")
    if wrong:
        note(f"{stats}: rows that did not match their files written again: " + "; ".join(wrong))
    if HEADER_LINE + "".join(map(format_row, rows)) != found.stats.text:
        write_stats(stats, rows)
    for table in TABLES:
        lines = found.tables[table.name]
        text = table_text(table, walked)
        if walked.last < 0:
            layout.table(r, table).unlink(missing_ok=True)
        elif lines.text != text:
            if lines.older:
                note(f"{lines.path}: written again with the living columns, from the epoch "
                     "files")
            elif lines.exists:
                note(f"{lines.path}: written again from the epoch files (its rows did not all "
                     "match them)")
            table.write(layout.table(r, table), [row for e in sorted(walked.rows)
                                                 for row in part(walked.rows[e], table)])
    cache = [walked.cache_lines[e] for e in sorted(walked.cache_lines)]
    path = layout.checked(r)
    try:
        old = path.read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError):
        old = None
    if any(cache) and CHECKED_HEADER + "".join(cache) != old:
        write_checked(path, cache)
    return rows


def span(epochs: list[int]) -> str:
    return str(epochs[0]) if len(epochs) == 1 else f"{epochs[0]}-{epochs[-1]}" \
        if epochs == list(range(epochs[0], epochs[-1] + 1)) else ", ".join(map(str, epochs))


def old_cache(layout: Layout, r: int) -> Path:
    """The unkeyed cache of older versions, which the resume removes."""
    return layout.world(r) / OLD_NAME
