"""Why a replicate ended early, in words a biologist can read.

sabrel-evolve writes world-R/failed.txt when a replicate's run fails:

    epoch 222: sabrel exited with status 254:
    Out of memory
    command: …

Status 254 with "Out of memory" is the slice list's overflow: a tagged IJN.P
whose B target is its own cell adds a slice entry on every execution, so the
list doubles every few passes until the run cannot go on, and that world
cannot be continued. Which clade's program did it can often be read from the
last saved world (the run that failed wrote none): its tagged IJN.P cells
whose B operand, read as the world holds it, names the cell itself (B in
immediate mode, or direct with the value 0, or indirect through a cell that
points back to it).
"""
from __future__ import annotations

import re
from collections import Counter
from collections.abc import Mapping
from dataclasses import dataclass

from ..files.statefile import SavedWorld

_HEAD = re.compile(r"epoch (\d+): (\S+) exited with status (-?\d+):?")
OUT_OF_MEMORY = 254
OTHER_TAGS = "other tags"
IJN = 16  # opcode number
P_MODIFIERS = (28, 30)  # P and PE: the B target in the cell's own core (PD, PDE reach a neighbour)
IMMEDIATE, DIRECT = 0, 1  # mode numbers of # and $
B_INDIRECT = (2, 3, 4)  # @ < >: through the B-field of the cell named
A_INDIRECT = (5, 6, 7)  # * { }: through its A-field


@dataclass(frozen=True)
class Ending:
    """How a replicate's run failed."""

    replicate: int
    epoch: int | None  # the epoch whose run failed
    status: int | None  # the program's exit status
    said: str  # what the program said (its message's first line)
    looping: dict[str, int]  # clade name -> its cells holding a self-targeting IJN.P in the last world
    world_epoch: int | None  # the last saved world read for that, if any

    def cause(self) -> str:
        """The cause in words."""
        when = f"the run of epoch {self.epoch}" if self.epoch is not None else "its last run"
        if self.status == OUT_OF_MEMORY and "memory" in self.said.lower():
            text = (f"{when} ran out of memory (sabrel status {OUT_OF_MEMORY}): the list of "
                    "slices overflowed, which a tagged IJN.P whose B target is its own cell "
                    "does by adding a slice on every execution")
            if self.world_epoch is None:
                return text + "; no saved world before it to tell whose program that was."
            if not self.looping:
                return text + (f"; no such IJN.P stands in the last saved world (epoch "
                               f"{self.world_epoch}): it arose during the failed run.")
            whose = ", ".join(f"{n} cell{'s' if n != 1 else ''} of "
                              + (f"{name}'s clade" if name != OTHER_TAGS else "no ancestor's clade")
                              for name, n in sorted(self.looping.items(), key=lambda i: (-i[1], i[0])))
            verb = "holds" if sum(self.looping.values()) == 1 else "hold"
            return text + f"; in the last saved world (epoch {self.world_epoch}) {whose} {verb} one."
        if self.status is not None:
            return f"{when} failed: sabrel exited with status {self.status}" + (
                f" ({self.said})" if self.said else "") + "."
        return f"{when} failed" + (f": {self.said}" if self.said else "") + "."


def parse_failure(text: str) -> tuple[int | None, int | None, str]:
    """(epoch, status, the message's first line) of a failed.txt."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if not lines:
        return None, None, ""
    match = _HEAD.match(lines[0])
    if match is None:
        return None, None, lines[0]
    said = next((line for line in lines[1:] if not line.startswith("command:")), "")
    return int(match.group(1)), int(match.group(3)), said


def self_targeting(world: SavedWorld, names: Mapping[str, str]) -> dict[str, int]:
    """Clade name (names: tag -> name; other tags "other tags") -> its cells
    holding an IJN.P whose B target, as the world holds it, is the cell itself."""
    core = world.climate.core_size
    cells = {m.index: m for m in world.molecules}
    found: Counter[str] = Counter()
    for m in world.molecules:
        if m.instruction >> 8 != IJN or m.instruction & 0xFF not in P_MODIFIERS:
            continue
        base, offset = m.index - m.index % core, m.index % core
        if m.b_mode == IMMEDIATE:
            target = 0
        elif m.b_mode == DIRECT:
            target = m.b_value % core
        else:
            k = m.b_value % core
            via = cells.get(base + (offset + k) % core)
            pointer = 0 if via is None else (via.b_value if m.b_mode in B_INDIRECT else via.a_value)
            if m.b_mode in (3, 6):  # < and { decrement the pointer before using it
                pointer -= 1
            target = (k + pointer) % core
        if target == 0:
            found[names.get(m.tag, OTHER_TAGS)] += 1
    return dict(found)


def ending(replicate: int, text: str, last_world: SavedWorld | None, world_epoch: int | None,
           names: Mapping[str, str]) -> Ending:
    epoch, status, said = parse_failure(text)
    looping = self_targeting(last_world, names) if last_world is not None else {}
    return Ending(replicate, epoch, status, said, looping,
                  world_epoch if last_world is not None else None)
