"""Each ancestor's own organism type: the root of its clade.

An ancestor's type is the type of its code as it stands in a saved world
right after placement: the assembled instructions (its listing, values taken
modulo the core size, as a world stores them) written from the first cell of
a quarter on, with the first and last cell of every quarter blanked, as the
end of every run blanks them. What is left is one run of cells or a few; the
longest (the first of equals) is the organism the ancestor founds. For the
shipped ancestors that is the code without its first cell (a DAT kept as the
cell the end of a run clears).

The listing comes from sabrel itself: each ancestor is assembled by a run on
an empty world of the experiment's grid (nothing is placed in a world with no
free privilege), so its values are those of the experiment's core size.
"""
from __future__ import annotations

import subprocess
import tempfile
from pathlib import Path

from ...ancestry.tree import Founder
from ...experiment.padding import padded_cells
from ...files import organisms
from ...files.folder import Layout, Settings
from ...files.listing import genotype_lines, listing_blocks
from ...files.listing import placed_text as listing_placed_text
from ...files.programs import Programs

class FounderError(Exception):
    """An ancestor that cannot be assembled, or programs that cannot run."""


def core_size(grid: tuple[int, int, int]) -> int:
    return 16384 >> sum(grid)


def listing(output: str, core: int) -> list[str]:
    """The genotype lines (census form, values modulo the core size) of the
    first warrior a run's output lists."""
    blocks = listing_blocks(output)
    try:
        return genotype_lines(blocks[0], core) if blocks else []
    except ValueError as error:
        raise FounderError(str(error)) from None


def placed_text(lines: list[str], core: int, pad: int = 0) -> str:
    """The genotype text of the organism the code founds once placed (see
    files/listing.py); refused when nothing is left."""
    text = listing_placed_text(lines, core, pad)
    if not text:
        raise FounderError("its code leaves no cell once the quarter ends are cleared")
    return text


def founder(file: str, output: str, core: int, pad: int = 0) -> Founder:
    """The founder of an ancestor, from the output of a run that listed it
    alone; `pad`: the cells of a pad that erases itself (";padded K")."""
    try:
        lines = listing(output, core)
        if not lines:
            raise FounderError("it holds no instructions")
        text = placed_text(lines, core, pad)
    except FounderError as error:
        raise FounderError(f"{file}: {error}") from None
    key = organisms.type_key(text, core)
    return Founder(file, text, key, organisms.type_id(key))


def _run(argv: list, out, what: str) -> None:
    """Runs a program; `what` names what it was asked to do, in a failure's message."""
    try:
        done = subprocess.run([str(a) for a in argv], stdout=out, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise FounderError(f"cannot run {argv[0]}: {error}") from None
    if done.returncode != 0:
        said = done.stderr.decode("utf-8", "replace").strip()
        raise FounderError(f"{what}: {Path(str(argv[0])).name} failed with status "
                           f"{done.returncode}:\n{said}")


def founders(layout: Layout, settings: Settings, programs: Programs) -> list[Founder]:
    """Each ancestor's founder, in the experiment's order."""
    core = core_size(settings.grid)
    found = []
    with tempfile.TemporaryDirectory(prefix="sabrel-analyze-") as folder:
        world = Path(folder) / "empty.state"
        with open(world, "wb") as out:
            _run([programs.genesis, "--free", 0, "--seed", 1, "--grid",
                  ",".join(map(str, settings.grid))], out, "an empty world to assemble the ancestors in")
        for ancestor in settings.ancestors:
            source = layout.ancestors / ancestor.file
            if not source.is_file():
                raise FounderError(f"{source}: the experiment's copy of the ancestor is missing")
            # A name of our own: sabrel reads a word ending in '-' as standard input.
            copy = Path(folder) / "ancestor.red"
            copy.write_bytes(source.read_bytes())
            with tempfile.TemporaryFile() as out:
                _run([programs.sabrel, "-@", world, copy], out, f"{source} cannot be assembled")
                out.seek(0)
                output = out.read().decode("ascii", "replace")
            pad = padded_cells(source.read_bytes().decode("latin-1"))
            found.append(founder(ancestor.file, output, core, pad))
    return found
