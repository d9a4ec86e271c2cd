"""A world made from human-written warriors, to show that extract round-trips
whatever the census can meet.

Corpus warriors are written for other settings: they assert the core size of
their hill and do not say they are of the 2004 standard, so sabrel would refuse
them or list them without placing them. Each is adapted: its ";assert" lines
removed and a last line ";standard 2004" added (a later header line replaces
an earlier one, and some warriors have comment lines that read as one).
Nothing else changes. Those that sabrel then loads alone (at most a quarter of
a core long, no errors) go into a chain of runs, at most 36 a run, the first
from a new world with free privilege, each continuing the world the last one
saved.
"""
from __future__ import annotations

import re
import subprocess
from pathlib import Path

from ...files.programs import Programs
from ..common import redcode
from ..common.assemble import MAX_WARRIORS
from ..common.errors import AnalysisError, AnalysisFailed

ASSERT = re.compile(rb"^[ \t]*;[ \t]*assert", re.IGNORECASE)


def adapt(source: bytes) -> bytes:
    """The warrior without its assertions and of the 2004 standard."""
    lines = source.splitlines(keepends=True)
    kept = [line for line in lines if not ASSERT.match(line)]
    if kept and not kept[-1].endswith((b"\n", b"\r")):
        kept[-1] += b"\n"
    return b"".join(kept) + b";standard 2004\n"


def adapt_all(sources: list[Path], folder: Path) -> list[Path]:
    """Adapted copies in `folder`, under names sabrel takes as files."""
    folder.mkdir(parents=True, exist_ok=True)
    copies = []
    for k, path in enumerate(sources):
        name = re.sub(r"[^A-Za-z0-9._+]", "_", path.stem)
        copy = folder / f"{k:04d}-{name}.red"
        copy.write_bytes(adapt(path.read_bytes()))
        copies.append(copy)
    return copies


def loadable(programs: Programs, empty: Path, warriors: list[Path]) -> list[Path]:
    """The warriors sabrel loads alone into the empty world with status 0."""
    kept = []
    for path in warriors:
        done = subprocess.run([str(programs.sabrel), "-@", str(empty), str(path)],
                              capture_output=True)
        if done.returncode == 0 and b'(length 0)' not in done.stdout:
            kept.append(path)
    return kept


def run_to(command: list[str], output: Path) -> None:
    with open(output, "wb") as out:
        done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise AnalysisFailed(f"{Path(command[0]).name} ended with status {done.returncode}: "
                             f"{done.stderr.decode(errors='replace').strip()[-500:]}")


def chain(programs: Programs, warriors: list[Path], free: int, seed: int, folder: Path,
          per_run: int = MAX_WARRIORS) -> list[Path]:
    """The worlds of the chain: epoch 0 from sabrel-genesis, then one run per
    batch of warriors, all batches full but the first; the last world is the
    corpus world."""
    if not warriors:
        raise AnalysisError("no warrior to make a world of")
    per_run = min(per_run, MAX_WARRIORS)
    folder.mkdir(parents=True, exist_ok=True)
    worlds = [folder / "epoch-0000.state"]
    run_to([str(programs.genesis), "--free", str(free), "--seed", str(seed)], worlds[0])
    # Full batches from the end: the last run holds the last `per_run` warriors.
    ends = list(range(len(warriors), 0, -per_run))[::-1]
    for k, end in enumerate(ends, 1):
        worlds.append(folder / f"epoch-{k:04d}.state")
        run_to([str(programs.sabrel), "-@", str(worlds[-2]),
                *map(str, warriors[max(0, end - per_run):end])], worlds[-1])
    return worlds


def features(cells: "list[redcode.Cell]") -> set[str]:
    return {f for c in cells for f in (f"opcode {c.opcode}", f"modifier {c.modifier}",
                                       f"A mode {c.a_mode}", f"B mode {c.b_mode}")}


def rare_last(warriors: list[Path], listings: "list[redcode.Listed]",
              per_run: int = MAX_WARRIORS) -> list[Path]:
    """The warriors in an order whose last run holds a set that uses every
    opcode, modifier and mode any of them uses (chosen greedily, the warrior
    adding the most features not yet used first), so that the last world
    keeps as many of them as a world can."""
    left = list(range(len(warriors)))
    have: set[str] = set()
    last: list[int] = []
    while left and len(last) < per_run:
        best = max(left, key=lambda k: len(features(listings[k].cells) - have))
        new = features(listings[best].cells) - have
        if not new:
            break
        have |= new
        last.append(best)
        left.remove(best)
    return [warriors[k] for k in left + last]
