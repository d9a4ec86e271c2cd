"""A replicate's tables read line by line, for checking them: the rows of
each epoch with their line numbers, and the lines that are not rows. A
damaged file is read as far as it goes, never refused (tables.py's readers
are the strict ones)."""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from .tables import Table, TableError


@dataclass
class TableLines:
    table: Table
    path: Path
    exists: bool = False
    text: str = ""
    # epoch -> (line number, row), in file order
    by_epoch: dict[int, list[tuple[int, object]]] = field(default_factory=dict)
    bad: list[tuple[int, str]] = field(default_factory=list)  # (line number, why)
    older: bool = False  # written before the living columns (they read as not recorded)

    def rows_of(self, epoch: int) -> list:
        return [row for _, row in self.by_epoch.get(epoch, [])]

    def first_line_of(self, epoch: int) -> int | None:
        found = self.by_epoch.get(epoch)
        return found[0][0] if found else None


def read_table_lines(table: Table, path: Path) -> TableLines:
    found = TableLines(table, path)
    try:
        found.text = path.read_text(encoding="utf-8", errors="replace")
        found.exists = True
    except FileNotFoundError:
        return found
    except IsADirectoryError:
        found.exists = True
        found.bad.append((0, "is a folder, not a file"))
        return found
    except OSError as error:
        found.exists = True
        found.bad.append((0, f"cannot be read ({error.strerror})"))
        return found
    lines = found.text.split("\n")
    tail = lines.pop()
    if tail:
        found.bad.append((len(lines) + 1, "cut short (no newline at its end)"))
    width = table.width(lines[0] + "\n") if lines else None
    if width is None:  # read as the current header says, to name what it can
        found.bad.append((1, "not the header line"))
    found.older = width is not None and width < len(table.fields)
    for number, line in enumerate(lines[1:], 2):
        try:
            row = table.parse(line, width)
        except TableError as error:
            found.bad.append((number, f"cannot be read ({error})"))
            continue
        found.by_epoch.setdefault(table.epoch_of(row), []).append((number, row))
    return found
