"""The colour of each organism type in an experiment's pictures, decided
once: by the report's Muller plot, and taken from here by every other
picture that draws types (sabrel-analyze's phylogeny and line of descent).

The ranking that hands out a clade's distinct shades (colours.TypeColours)
is over the Muller tables of the replicates drawn one by one (the first
three that have a saved epoch, or those chosen), each type's peak its most
living organisms at once in a band of its own, the replicates' final
dominant types first. The tables alone decide it, so a picture drawn by
another program reads the same tables and gets the same colours.
"""
from __future__ import annotations

from pathlib import Path

from ..files.folder import Settings
from .colours import TypeColours
from .data import Experiment, read_shown_tables
from .dominant import core_size, stored_founders
from .muller import MullerTable, living_rows, muller_table, peaks


def muller_tables(experiment: Experiment) -> list[tuple[str, MullerTable]]:
    """The Muller table of each replicate shown, nested by its reconstructed
    phylogeny (the roots from the stored own types of the ancestors)."""
    s = experiment.settings
    names = [a.file for a in s.ancestors]
    every_type = [t for n in experiment.shown for t in experiment.replicate(n).types]
    tables = []
    for number in experiment.shown:
        r = experiment.replicate(number)
        epochs = sorted({row.epoch for row in r.organisms if row.epoch >= 1})
        founders = stored_founders(s, r.types + every_type)
        tables.append((f"Replicate {number}", muller_table(
            names, r.types, living_rows(r.abundance), epochs, founders, s.with_ancestors,
            core_size(s))))
    return tables


def type_colours(experiment: Experiment, tables: list[MullerTable]) -> TypeColours:
    """The colour of every type the report draws: each clade's own type and
    its leading types, ranked over the tables drawn."""
    s = experiment.settings
    drawn = {key for t in tables for key in t.types}
    first = [(d.clade, d.type) for n in experiment.shown
             if (d := experiment.replicate(n).dominant) is not None and (d.clade, d.type) in drawn]
    return TypeColours.ranked([a.file for a in s.ancestors], own_types(s), peaks(tables), first)


def own_types(settings: Settings) -> dict[str, str]:
    """Each clade's own type (its ancestor's, as experiment.json records it)."""
    return {a.file: a.type for a in settings.ancestors if a.type}


def report_type_colours(folder: Path, shown: list[int] | None = None) -> tuple[TypeColours, list[str]]:
    """The type colours of the report of this experiment drawn with these
    replicates shown (None: the report's own choice), from its tables; and
    the warnings of tables that could not be read. ExperimentError for a
    folder that is not an experiment, or a replicate shown that it has not."""
    experiment = read_shown_tables(folder, shown)
    if not experiment.settings.per_ancestor:  # one clade of all the ancestors: no Muller plot
        return TypeColours.ranked([a.file for a in experiment.settings.ancestors], {}, {}), \
            experiment.warnings
    return type_colours(experiment, [t for _, t in muller_tables(experiment)]), experiment.warnings
