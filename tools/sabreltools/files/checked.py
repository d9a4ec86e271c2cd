"""world-R/.checked.tsv: which rows were computed from which saved world.

One line per epoch: the epoch, the key of the world it was made from (the
digest of its (0) seals; "-" for epoch 0), the key of its own world (the
digest of its closing seals, `SealedWorld.world_key`), the MD5 of every row
the epoch gave stats.tsv (less the CPU time) and the four tables, and a
keyed MAC of the four. The driver writes the line when it computes the rows
from a world whose seals it has just checked. A resume takes the rows of an
epoch as they are only when the line's MAC holds, its world key is that of
the world the resume has just read (or, for an epoch whose world is not
kept, chains from the epoch before into the next kept one) and its row
digest is that of the rows in the files now; every other epoch's rows are
computed again from the world.

Why this suffices: the MAC's key lives outside the experiment folder (see
cachekey.py), so no edit of the folder's files makes a line that holds. A
line that holds was written by this program right after it computed those
rows from that world; the world is the one on disk (its seals are checked on
every read) and the rows are the ones in the files (their digest is taken
again). So a row the cache vouches for is the row the world gives, and the
resume's answer is the one --verify, which trusts no cache, gives. Without
the key (another machine, a home folder that cannot be written) no line
holds: the resume is slower, nothing else.

It is a cache, not a data table: a hidden name, so that a glob of *.tsv
finds only the tables. The `checked.tsv` of older versions (unkeyed) counts
for nothing; a resume removes it.
"""
from __future__ import annotations

import hashlib
import hmac
from dataclasses import dataclass
from pathlib import Path

from .cachekey import cache_key
from .epochrows import EpochRows
from .folder import write_file_atomically
from .oserrors import naming
from .sealed import SealedWorld
from .statsfile import format_row
from .tables import ABUNDANCE, LINEAGES, ORGANISMS, TYPES

FILE_NAME = ".checked.tsv"
OLD_NAME = "checked.tsv"  # of older versions: never trusted
HEADER = "# epoch made_from world rows mac (sabrel-evolve checked rows, version 2)\n"


@dataclass(frozen=True)
class Entry:
    epoch: int
    made_from: str  # the world key of the epoch before ("-" for epoch 0)
    world: str  # this epoch's world key
    rows: str  # rows_digest of its rows


def rows_text(rows: EpochRows) -> str:
    """Every row of an epoch as the files hold it, the stats row less its CPU time."""
    stats = format_row(rows.stats).rstrip("\n").rsplit("\t", 1)[0] + "\n"
    return (stats + "".join(LINEAGES.format(r) for r in rows.lineages)
            + ORGANISMS.format(rows.organisms) + "".join(TYPES.format(r) for r in rows.types)
            + "".join(ABUNDANCE.format(r) for r in rows.abundance))


def rows_digest(rows: EpochRows) -> str:
    return hashlib.md5(rows_text(rows).encode("utf-8")).hexdigest()


def _mac(key: bytes, entry: Entry) -> str:
    text = f"{entry.epoch}\t{entry.made_from}\t{entry.world}\t{entry.rows}"
    return hmac.new(key, text.encode("ascii"), hashlib.sha256).hexdigest()


def entry_of(epoch: int, world: SealedWorld, rows: EpochRows) -> Entry:
    return Entry(epoch, world.opening_key(), world.world_key(), rows_digest(rows))


def line_of(entry: Entry, key: bytes | None) -> str:
    """The entry's cache line, signed; "" when there is no key (then nothing is cached)."""
    if not key:
        return ""
    return (f"{entry.epoch}\t{entry.made_from}\t{entry.world}\t{entry.rows}\t"
            f"{_mac(key, entry)}\n")


def entry_line(epoch: int, world: SealedWorld, rows: EpochRows, key: bytes | None = None
               ) -> str:
    """The cache line of an epoch's rows computed from this world."""
    return line_of(entry_of(epoch, world, rows), cache_key() if key is None else key)


def load_checked(path: Path, key: bytes | None = None) -> dict[int, Entry]:
    """The entries whose MAC holds, by epoch (none without a key)."""
    key = cache_key() if key is None else key
    if not key:
        return {}
    try:
        text = path.read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError):
        return {}
    if not text.startswith(HEADER):
        return {}
    found: dict[int, Entry] = {}
    for line in text[len(HEADER):].split("\n")[:-1]:
        fields = line.split("\t")
        if len(fields) != 5 or not fields[0].isascii() or not fields[0].isdigit():
            continue
        entry = Entry(int(fields[0]), fields[1], fields[2], fields[3])
        if hmac.compare_digest(_mac(key, entry), fields[4]):
            found[entry.epoch] = entry
    return found


def write_checked(path: Path, lines: list[str]) -> None:
    write_file_atomically(path, (HEADER + "".join(lines)).encode("ascii"))


def append_checked(path: Path, line: str) -> None:
    """Adds one line (a lost or torn one only costs a later resume its time)."""
    if not line:
        return
    with naming(path), open(path, "a", encoding="ascii") as out:
        if out.tell() == 0:
            out.write(HEADER)
        out.write(line)
