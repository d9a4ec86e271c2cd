"""The cells of a saved world as the page needs them: which cells are not
blank, each one's tag, the few that hold privilege or a qubit, and the free
pool.

files/statefile.py parses every field of every cell into an object: some
25 ms of CPU a world of the shipped ancestors' experiments, most of the
time the view took to read a world, while the page needs only the tag of
each cell (its instruction comes from sabrel-stats) and the cells whose
privilege or qubit is not zero. A world whose sections all match their seal
lines as they stand (files/sealed.py, the project's check that a file is
whole) holds exactly the text sabrel writes, since a seal is the digest of
that text: one line per cell, "M" for a blank cell, else

    M iiiiaabb<tag: 32 hex digits> aValue bValue privilege qubit

with the tag at the same place on every line and "... 0 0" at the end of a
cell holding neither privilege nor a qubit. So the lines are cut at their
newlines, the tags sliced out and the rare other lines split, all on arrays
(numpy): about 1 ms a world.

sabrel's own reader also takes lines in other forms (any spacing, leading
zeros, capitals: it digests the text it would write), and such a world does
not match its seals as it stands; it, and anything else, goes to
statefile.py whole, so every world gives what statefile.py gives and a file
that is not a saved world is refused with statefile.py's StateFileError.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from ..files.sealed import SealedWorld
from ..files.statefile import CELL_COUNT, StateFileError, parse_world

_TAG = np.arange(10, 42)  # where the tag is on a line: after "M iiiiaabb"
_PLAIN_END = np.frombuffer(b" 0 0", np.uint8)  # no privilege, qubit 0: most cells


@dataclass(frozen=True)
class Cells:
    """The non-blank cells of a world, in index order."""

    indices: np.ndarray  # their indices
    tag_names: list[str]  # the distinct tags (32 hex digits), as they first appear
    tags: np.ndarray  # per non-blank cell, its tag's place in tag_names
    privilege: dict[int, int]  # cells whose privilege is not 0 (signed 64-bit)
    qubits: dict[int, int]  # cells whose qubit is not 0
    free_pool: int


def read_cells(data: bytes, sealed: SealedWorld, name: str) -> Cells:
    """The cells of a saved world's bytes, `sealed` being read_sealed(data);
    StateFileError (or UnicodeDecodeError) when it is not a saved world."""
    if sealed.sound:
        return _as_written(data, sealed.climate["F"])
    world = parse_world(data.decode("ascii"), name)
    names: dict[str, int] = {}
    tags = [names.setdefault(m.tag, len(names)) for m in world.molecules]
    return Cells(np.array([m.index for m in world.molecules], dtype=np.int64), list(names),
                 np.array(tags, dtype=np.int64),
                 {m.index: m.privilege for m in world.molecules if m.privilege},
                 {m.index: m.qubit for m in world.molecules if m.qubit}, world.climate.F)


def _as_written(data: bytes, free_pool: int) -> Cells:
    """The cells of a world known to hold the text sabrel writes."""
    climate = data.find(b"\nC W ")
    start = data.find(b" R(1)\n", climate) + len(b" R(1)\n")  # the Molecules section's first line
    stop = data.rfind(b"\n", 0, len(data) - 1) + 1  # its seal line
    section = np.frombuffer(data, np.uint8, stop - start, start)
    ends = np.flatnonzero(section == ord("\n"))
    if climate < 0 or len(ends) != CELL_COUNT:
        raise StateFileError("a sealed world whose Molecules section cannot be found")
    starts = np.concatenate(([0], ends[:-1] + 1))
    indices = np.flatnonzero(ends - starts > 1)
    tag_bytes = section[starts[indices, None] + _TAG].view("S32").ravel()
    distinct, first, tags = np.unique(tag_bytes, return_index=True, return_inverse=True)
    order = np.argsort(first)  # the distinct tags in the order they first appear
    place = np.empty(len(order), dtype=np.int64)
    place[order] = np.arange(len(order))
    line_ends = ends[indices]
    plain = np.all(section[line_ends[:, None] + np.arange(-4, 0)] == _PLAIN_END, axis=1)
    privilege, qubits = {}, {}
    for i in indices[~plain].tolist():
        *_, value, qubit = data[start + starts[i]:start + ends[i]].split(b" ")
        number = int(value, 16)
        if number:
            privilege[i] = number - (1 << 64) if number >= 1 << 63 else number
        if qubit != b"0":
            qubits[i] = int(qubit)
    return Cells(indices, [distinct[k].decode("ascii") for k in order], place[tags], privilege,
                 qubits, free_pool)
