"""What a comparison can compare: each measure, the table column it comes
from, and how a sentence names it.

A measure is read per clade (an ancestor's clade, from lineages.tsv, or from
DIR/analysis/phylodiversity.tsv) and, where the world as a whole has it, for
the whole world (clade "all", from organisms.tsv or stats.tsv). A column a
folder's tables lack (tables written before it existed) leaves the measure
absent in that folder; nothing is guessed.
"""
from __future__ import annotations

from dataclasses import dataclass

ALL = "all"  # the clade name of whole-world figures

LINEAGES, ORGANISMS, STATS, DIVERSITY = "lineages.tsv", "organisms.tsv", "stats.tsv", \
    "phylodiversity.tsv"


@dataclass(frozen=True)
class Measure:
    name: str  # in comparison.tsv and combined.tsv
    label: str  # in sentences: "<label> of <clade> at epoch N"
    clade_column: str | None  # the column of lineages.tsv (or of phylodiversity.tsv)
    world: tuple[str, str] | None  # (table, column) of the whole world's figure
    diversity: bool = False  # per clade from DIR/analysis/phylodiversity.tsv
    whole: bool = True  # a count of individuals or cells (drawn and said as whole numbers)


MEASURES = (
    Measure("living", "living organisms", "living", (ORGANISMS, "living")),
    Measure("organisms", "organisms", "organisms", (ORGANISMS, "organisms")),
    Measure("bodies", "bodies (organisms holding no privilege)", "bodies",
            (ORGANISMS, "bodies")),
    Measure("own_type", "organisms of its own type", "unchanged", None),
    Measure("living_own", "living organisms of its own type", "living_own", None),
    Measure("chimeras", "chimeras", "chimeras", None),
    Measure("living_chimeras", "living chimeras", "living_chimeras", None),
    Measure("types", "types", "types", (ORGANISMS, "types")),
    Measure("living_types", "types among the living", "living_types",
            (ORGANISMS, "living_types")),
    Measure("cells", "cells", "cells", (STATS, "tagged_cells")),
    Measure("slices", "cells holding privilege", "slices", (STATS, "slices")),
    Measure("cores", "cores", "cores", None),
    Measure("living_cores", "cores holding a living organism", "living_cores", None),
    Measure("births", "births", "births", None),
    Measure("fragments", "fragments", None, (ORGANISMS, "fragments")),
    Measure("genotypes", "genotypes", None, (STATS, "genotypes")),
    Measure("phylodiversity", "phylogenetic diversity (edit steps)", "pd", None,
            diversity=True),
    Measure("mpd", "mean pairwise distance of living types", "mpd", None, diversity=True,
            whole=False),
)
BY_NAME = {m.name: m for m in MEASURES}
# Compared unless --measures says otherwise: the living, the ancestors' own
# forms, diversity and extent. Each more is one more test per clade and pair
# in the family that Holm's adjustment covers.
DEFAULT = ("living", "organisms", "own_type", "living_own", "types", "cells", "phylodiversity")


def choose(text: str | None) -> tuple[Measure, ...]:
    """The measures named in a comma-separated list ("all": every one);
    a ValueError names one that does not exist."""
    if text is None:
        return tuple(BY_NAME[n] for n in DEFAULT)
    if text.strip() == "all":
        return MEASURES
    names = [n.strip() for n in text.split(",") if n.strip()]
    unknown = [n for n in names if n not in BY_NAME]
    if unknown or not names:
        raise ValueError(f"unknown measure {', '.join(unknown) or repr(text)}; the measures are "
                         + ", ".join(m.name for m in MEASURES) + " (or all)")
    return tuple(BY_NAME[n] for n in dict.fromkeys(names))
