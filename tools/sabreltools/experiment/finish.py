"""The end of an experiment: the last world of every replicate in DIR/final.meta
and its census in DIR/census.txt, both written whole or not at all."""
from __future__ import annotations

import os
import shutil

from ..files.census import parse_census
from ..files.folder import Layout, Settings, replicate_complete, sync_folder
from ..files.leftovers import temporary_name
from ..files.oserrors import naming
from ..files.programs import Programs
from .children import Children
from .replicate import ReplicateFailed, run_program


def incomplete_replicates(layout: Layout, settings: Settings) -> list[int]:
    return [r for r in range(settings.replicates)
            if not replicate_complete(layout, settings, r)]


def write_final(layout: Layout, settings: Settings, programs: Programs,
                children: Children) -> None:
    """Requires every replicate to be complete and sound (the caller checked)."""
    meta_partial = temporary_name(layout.final_meta)
    census_partial = temporary_name(layout.census)
    try:
        with naming(layout.final_meta), open(meta_partial, "wb") as meta:
            meta.write(b"$\n;META\n")
            for r in range(settings.replicates):
                with open(layout.state(r, settings.epochs), "rb") as world:
                    shutil.copyfileobj(world, meta)
            os.fsync(meta.fileno())
        with naming(layout.census), open(census_partial, "wb") as report:
            run_program(children, "the census of the final worlds",
                        [programs.sabrel, "-@", meta_partial], report, writes=layout.census)
            os.fsync(report.fileno())
        try:
            parse_census(census_partial.read_text(encoding="ascii"))
        except (ValueError, UnicodeDecodeError) as error:
            raise ReplicateFailed(f"the census of the final worlds cannot be read: {error}")
        children.check()
        os.replace(meta_partial, layout.final_meta)
        os.replace(census_partial, layout.census)
        sync_folder(layout.root)
    finally:
        meta_partial.unlink(missing_ok=True)
        census_partial.unlink(missing_ok=True)
