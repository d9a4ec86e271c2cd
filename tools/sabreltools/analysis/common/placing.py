"""The program that placement should copy for an organism file.

Placement copies a warrior to the first cell of a quarter, and the end of every
run clears the first and the last cell of each quarter; so the organisms of a
world start at cell 1 or later, and their code counts on that place (the
shipped ancestors keep a pad cell before their code, and scratch cells at the
end of the quarter). An organism file with an ";offset K" line (extract writes
one: the cell of a quarter where its runs started) is therefore placed as its
cells after a pad of K cells that is gone once the first run has ended
(experiment/padding.py), so that the world holds exactly the organism, K cells
into its quarter. A file already laid out so (";padded K") and any other
warrior are placed as they are.
"""
from __future__ import annotations

import re
import shutil
from pathlib import Path

from ...experiment.padding import padded_cells
from ...files.programs import Programs
from .assemble import Assembler
from .errors import AnalysisError
from .redcode import Listed, offset_of, placing_source


def safe_name(path: Path) -> str:
    """The file's name made safe to hand to sabrel (a word ending in '-' is
    standard input to it)."""
    name = re.sub(r"[^A-Za-z0-9._+-]", "_", path.name).lstrip(".") or "organism.red"
    return name + "_" if name.endswith("-") else name


def placed_warrior(programs: Programs, warrior: Path, grid: tuple[int, int, int],
                   folder: Path) -> tuple[Path, str, Listed]:
    """The file to place for `warrior`, written into `folder` under the
    warrior's own (safe) name; a sentence when it was shifted; its listing."""
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / safe_name(warrior)
    try:
        shutil.copyfile(warrior, copy)
        text = warrior.read_bytes().decode("latin-1")
    except OSError as error:
        raise AnalysisError(f"{warrior}: cannot read: {error.strerror or error}") from None
    with Assembler(programs, grid) as assembler:
        listed = assembler.listings([copy])[0]
        if not listed.cells:
            raise AnalysisError(f"{warrior}: holds no instructions")
        offset = offset_of(text)
        if not offset or padded_cells(text):
            return copy, "", listed
        quarter = assembler.core_size // 4
        if offset + len(listed.cells) > quarter - 1:
            raise AnalysisError(f"{warrior}: ;offset {offset} and {len(listed.cells)} cells do not "
                                f"fit in a quarter of {quarter} cells before its last cell")
        try:
            laid_out = placing_source(listed, offset, assembler.core_size)
        except ValueError as error:
            raise AnalysisError(f"{warrior}: {error}") from None
        copy.write_text(laid_out, encoding="ascii")
        placed = assembler.listings([copy])[0]  # it must load
    return copy, (f"{warrior.name}: placed {offset} cells into a quarter (its ;offset line), "
                  f"where its organisms lived, after a pad of {offset} cells that is gone once "
                  "the first run has ended"), placed
