"""world-R/checked.tsv: which stats rows were computed from which epoch file.

One line per epoch: the epoch, the key of its saved world (a digest of the
file's closing seals, `SealedWorld.world_key`) and the MD5 of the epoch's row
less its CPU time. The driver writes the line when it computes a row from a
world whose seals it has just checked; a resume then takes a row whose line
still matches both the row and the sealed world as checked, and computes
again only the others. It is a cache: without it a resume is slower, nothing
else. The first line names how rows are computed; when that changes, the
old lines count for nothing.
"""
from __future__ import annotations

import hashlib
from pathlib import Path

from .folder import write_file_atomically
from .oserrors import naming
from .statsfile import StatsRow, format_row

FILE_NAME = "checked.tsv"
HEADER = "# epoch world row (sabrel-evolve checked rows, version 1)\n"


def row_digest(row: StatsRow) -> str:
    """Of the row as stats.tsv holds it, less the CPU time (which a rebuilt row lacks)."""
    text = format_row(row).rstrip("\n").rsplit("\t", 1)[0]
    return hashlib.md5(text.encode("ascii")).hexdigest()


def entry_line(epoch: int, world_key: str, row: StatsRow) -> str:
    return f"{epoch}\t{world_key}\t{row_digest(row)}\n"


def load_checked(path: Path) -> tuple[dict[int, str], str]:
    """The lines by epoch, and the file's text as read ("" when there is none
    or it is of another version, in which case no line counts)."""
    try:
        text = path.read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError):
        return {}, ""
    if not text.startswith(HEADER):
        return {}, ""
    lines: dict[int, str] = {}
    for line in text[len(HEADER):].splitlines(keepends=True):
        fields = line.split("\t")
        if line.endswith("\n") and len(fields) == 3 and fields[0].isdigit():
            lines[int(fields[0])] = line
    return lines, text


def is_checked(lines: dict[int, str], epoch: int, world_key: str, row: StatsRow) -> bool:
    return lines.get(epoch) == entry_line(epoch, world_key, row)


def write_checked(path: Path, lines: list[str]) -> None:
    write_file_atomically(path, (HEADER + "".join(lines)).encode("ascii"))


def append_checked(path: Path, line: str) -> None:
    """Adds one line (a lost or torn one only costs a later resume its time)."""
    with naming(path), open(path, "a", encoding="ascii") as out:
        if out.tell() == 0:
            out.write(HEADER)
        out.write(line)
